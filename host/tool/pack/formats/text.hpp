// Text helpers the writers share: names made safe for each kind of file, and
// numbers written exactly and briefly.
#pragma once

#include <string>
#include <string_view>

namespace quench::tool::pack::formats {

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so
// that a file name from any file system gives a valid data file.
std::string valid_utf8(std::string_view text);

// Valid UTF-8 for an XML attribute or element: markup characters, tab, line
// feed and carriage return escaped. Throws FormatError naming the text when it
// holds another control character, which XML cannot carry.
std::string xml_text(std::string_view text);

// `text` for a message: valid UTF-8 with each control character as \xHH.
std::string printable(std::string_view text);

// The shortest decimal that reads back as `value` ("0.5", "1", "-0.25").
std::string decimal(double value);

// True when `text` holds a byte below 0x20 or DEL.
bool has_control(std::string_view text) noexcept;

}  // namespace quench::tool::pack::formats
