#include "project/toml_limits.hpp"

#include <vector>

namespace quench::tool::project {

std::optional<TomlLimitProblem> toml_limit_problem(std::string_view text) {
    uint32_t line = 1;
    std::size_t lineStart = 0;
    std::vector<char> open;   // '[' of an array, '{' of an inline table
    bool inKey = true;        // between the start of a key and its '=' (or a header's end)
    bool inHeader = false;    // inside [table] or [[table]]
    bool atLineStart = true;  // nothing but white space so far on this line
    std::size_t parts = 1;
    auto place = [&](std::size_t at) { return Place{line, static_cast<uint32_t>(at - lineStart + 1)}; };
    auto newline = [&](std::size_t at) {
        ++line;
        lineStart = at + 1;
    };
    auto start_key = [&] {
        inKey = true;
        parts = 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            newline(i);
            atLineStart = true;
            // A new line at the top level starts a key; inside an array it does not.
            if (open.empty() && !inHeader) start_key();
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const bool first = atLineStart;
        atLineStart = false;
        if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Strings: basic ("..." with escapes), literal ('...'), and the
            // multi-line forms of both; dots and brackets inside mean nothing.
            const bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
            const std::size_t quote = multi ? 3 : 1;
            std::size_t j = i + quote;
            for (; j < text.size(); ++j) {
                if (c == '"' && text[j] == '\\') {
                    if (j + 1 < text.size() && text[j + 1] == '\n') newline(j + 1);
                    ++j;
                    continue;
                }
                if (text[j] == '\n') {
                    if (!multi) break;
                    newline(j);
                    continue;
                }
                if (text[j] == c && (!multi || text.substr(j, 3) == text.substr(i, 3))) break;
            }
            if (j >= text.size()) return std::nullopt;  // unterminated: the parser says so
            if (text[j] == '\n') {
                newline(j);
                atLineStart = true;
                if (open.empty() && !inHeader) start_key();
                i = j;
                continue;
            }
            i = j + quote - 1;
            // A multi-line string may end with up to two more quotes of its own.
            while (multi && i + 1 < text.size() && text[i + 1] == c) ++i;
            continue;
        }
        if (first && open.empty() && c == '[') {
            // A table header: its key runs to the closing bracket.
            inHeader = true;
            start_key();
            if (i + 1 < text.size() && text[i + 1] == '[') ++i;
            continue;
        }
        if (inHeader && c == ']') {
            inHeader = false;
            inKey = false;
            if (i + 1 < text.size() && text[i + 1] == ']') ++i;
            continue;
        }
        if (inKey) {
            if (c == '.' && ++parts > kMaxTomlKeyParts)
                return TomlLimitProblem{place(i), "a key of more than " + std::to_string(kMaxTomlKeyParts) + " parts"};
            if (c == '=') inKey = false;
            continue;
        }
        if (c == '[' || c == '{') {
            open.push_back(c);
            if (open.size() > kMaxTomlNesting)
                return TomlLimitProblem{place(i),
                                        "values nested more than " + std::to_string(kMaxTomlNesting) + " deep"};
            if (c == '{') start_key();
            continue;
        }
        if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
            continue;
        }
        if (c == ',' && !open.empty() && open.back() == '{') start_key();
    }
    return std::nullopt;
}

}  // namespace quench::tool::project
