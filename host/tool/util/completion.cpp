/*
 * Flattens an option's table row into one tab-separated line, from which a shell can offer
 * spellings and words.
 */
#include "util/completion.hpp"

namespace quench::tool {

std::string completion_line(const OptionText& text, const ValueShape& shape) {
    std::string line;
    for (const std::string_view spelling : option_spellings(text.names)) {
        if (!line.empty()) line += ' ';
        line += spelling;
    }
    std::string words;
    auto add = [&](const std::string& word) {
        if (word.empty()) return;
        if (!words.empty()) words += ' ';
        words += word;
    };
    for (const std::string& c : shape.choices) add(c);
    for (const std::string& w : shape.words) add(w);
    // The first match wins: a text option with choices is a "choice" even if it also takes a file,
    // and one that matches nothing stays "value".
    const char* kind = "value";
    if (shape.type == ValueType::Flag)
        kind = "flag";
    else if (!shape.choices.empty())
        kind = "choice";
    else if (shape.takes == ValueTakes::Folder)
        kind = "folder";
    else if (shape.takes == ValueTakes::File)
        kind = "file";
    return line + '\t' + kind + '\t' + words + '\n';
}

}  // namespace quench::tool
