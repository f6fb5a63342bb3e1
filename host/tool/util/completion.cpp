#include "util/completion.hpp"

namespace quench::tool {

std::string completion_line(const OptionText& text, const ValueSpec& spec) {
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
    for (const std::string& c : spec.choices) add(c);
    for (const std::string& w : spec.words) add(w);
    const char* kind = "value";
    if (spec.type == ValueType::Flag)
        kind = "flag";
    else if (!spec.choices.empty())
        kind = "choice";
    else if (spec.takes == ValueTakes::Folder)
        kind = "folder";
    else if (spec.takes == ValueTakes::File)
        kind = "file";
    return line + '\t' + kind + '\t' + words + '\n';
}

}  // namespace quench::tool
