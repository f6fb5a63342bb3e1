/*
 * Builds JSON by appending to one string, with a stack of open objects and arrays that decides
 * where commas and line breaks go. Keys, values and opening brackets pass through before_value(),
 * which writes the separator that the current level needs. A key raises after_key_, so the value
 * after it stays on the same line. Callers must pair each begin with its end and call finish()
 * last, which hands over the text and resets the state.
 */
#include "pack/formats/json_writer.hpp"

#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

void JsonWriter::newline_indent(std::size_t depth) {
    text_ += '\n';
    text_.append(2 * depth, ' ');
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.empty) text_ += ',';
    level.empty = false;
    newline_indent(levels_.size());
}

void JsonWriter::open(char bracket, bool array) {
    // Must run before the push, so that the comma and indent belong to the parent level.
    before_value();
    text_ += bracket;
    levels_.push_back({array, true});
}

void JsonWriter::close(char bracket) {
    const bool empty = levels_.back().empty;
    levels_.pop_back();
    // An empty object or array stays on one line: {} and [].
    if (!empty) newline_indent(levels_.size());
    text_ += bracket;
}

void JsonWriter::key(std::string_view name) {
    before_value();
    string(name);
    text_ += ": ";
    after_key_ = true;
}

void JsonWriter::string(std::string_view raw) {
    static constexpr char kHex[] = "0123456789abcdef";
    text_ += '"';
    for (const char c : valid_utf8(raw)) {
        switch (c) {
        case '"': text_ += "\\\""; break;
        case '\\': text_ += "\\\\"; break;
        case '\b': text_ += "\\b"; break;
        case '\f': text_ += "\\f"; break;
        case '\n': text_ += "\\n"; break;
        case '\r': text_ += "\\r"; break;
        case '\t': text_ += "\\t"; break;
        default:
            // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
            // and be escaped as a control character.
            if (static_cast<unsigned char>(c) < 0x20) {
                text_ += "\\u00";
                text_ += kHex[(c >> 4) & 0xF];
                text_ += kHex[c & 0xF];
            } else {
                text_ += c;
            }
        }
    }
    text_ += '"';
}

void JsonWriter::value(std::string_view text) {
    before_value();
    string(text);
}

void JsonWriter::value(int64_t number) {
    before_value();
    text_ += std::to_string(number);
}

void JsonWriter::value(double number) {
    before_value();
    const std::string d = decimal(number);
    // So 2 becomes 2.0, while 0.5 stays as it is.
    text_ += d;
    // A whole number keeps a fraction so that readers see a floating-point value.
    if (d.find_first_of(".e") == std::string::npos) text_ += ".0";
}

void JsonWriter::value(bool flag) {
    before_value();
    text_ += flag ? "true" : "false";
}

std::string JsonWriter::finish() {
    std::string out = std::move(text_);
    out += '\n';
    // A moved-from string has unspecified contents, so it is cleared explicitly.
    text_.clear();
    levels_.clear();
    after_key_ = false;
    return out;
}

}  // namespace quench::tool::pack::formats
