/*
 * Turns names and numbers into text that can go into output files and messages. Escaping for XML
 * and for messages both start from the UTF-8 repair, so their byte loops meet only well-formed
 * sequences and can copy bytes from 0x80 up unchanged. Number formatting and the control character
 * test stand alone, and nothing here keeps state between calls.
 */
#include "pack/formats/text.hpp"

#include <charconv>
#include <cstdint>

#include "pack/formats/exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t sequence_length(std::string_view s) noexcept {
    // `s` must not be empty; the loop in valid_utf8 ensures that.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    // `min` is the smallest code point that needs `n` bytes: C0 AF decodes to 0x2F, below 0x80,
    // and is refused.
    uint32_t min = 0, cp = 0;
    if ((b0 & 0xE0) == 0xC0)
        n = 2, min = 0x80, cp = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0)
        n = 3, min = 0x800, cp = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0)
        n = 4, min = 0x10000, cp = b0 & 0x07;
    else
        return 0;
    if (s.size() < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t n = sequence_length(text);
        if (n == 0) {
            out += kReplacement;
            // Skipping one byte lets decoding resume at the next valid start: E2 82 41 gives two
            // replacements, then "A".
            text.remove_prefix(1);
        } else {
            out += text.substr(0, n);
            text.remove_prefix(n);
        }
    }
    return out;
}

std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : valid_utf8(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Written raw in an attribute, these three would be read back as spaces.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // XML 1.0 has no way to write these, not even as references;
            // replacing them would make two names one.
            if (static_cast<unsigned char>(c) < 0x20)
                throw FormatError("'" + printable(text) +
                                  "' cannot be written in XML (a control character other than tab, line feed or "
                                  "carriage return)");
            out += c;
        }
    }
    return out;
}

std::string printable(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : valid_utf8(text)) {
        // Where char is signed, bytes from 0x80 up would otherwise compare below 0x20 and be
        // escaped.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::string decimal(double value) {
    if (value == 0) return "0";  // and never "-0"
    char buffer[32];
    // 32 bytes hold the longest shortest form of a double (24 characters). No terminator is
    // written, so the length comes from `result.ptr`.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool has_control(std::string_view text) noexcept {
    for (const char c : text) {
        // Bytes of multi-byte sequences are all 0x80 or above, so none is mistaken for a control
        // character.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace quench::tool::pack::formats
