/*
 * Writes dependency rules as Make text, making each path relative to one folder and escaping it as
 * a single word; a path that depfile_word cannot express becomes an exception in depfile_text.
 */
#include "project/depfile.hpp"

#include <stdexcept>

namespace quench::tool::project {

namespace fs = std::filesystem;

std::optional<std::string> depfile_word(const fs::path& path, const fs::path& from) {
    const fs::path absolute = fs::absolute(path).lexically_normal();
    const fs::path base = fs::absolute(from).lexically_normal();
    fs::path relative = absolute.lexically_relative(base);
    // lexically_relative gives an empty path when there is no relative form, as with different
    // roots; the absolute path is written then.
    if (relative.empty()) relative = absolute;
    const std::string text = relative.generic_string();
    std::string word;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (c == ' ' || c == '\t' || c == '#') {
            // A backslash run before an escaped character is itself escaped.
            for (std::size_t j = i; j > 0 && text[j - 1] == '\\'; --j) word += '\\';
            word += '\\';
        }
        if (c == '$') word += '$';
        word += c;
    }
    return word;
}

std::string depfile_text(std::span<const DepRule> rules, const fs::path& from) {
    auto word = [&](const fs::path& p) {
        auto w = depfile_word(p, from);
        if (!w) throw std::runtime_error(p.string() + ": a file name with a line break cannot be written in a depfile");
        return *w;
    };
    std::string text;
    for (const DepRule& rule : rules) {
        for (std::size_t i = 0; i < rule.outputs.size(); ++i) {
            if (i > 0) text += ' ';
            text += word(rule.outputs[i]);
        }
        text += ":";
        for (const fs::path& in : rule.inputs) {
            // The continuation comes before each input, so a rule without inputs ends right after
            // its colon.
            text += " \\\n  ";
            text += word(in);
        }
        text += "\n";
    }
    return text;
}

}  // namespace quench::tool::project
