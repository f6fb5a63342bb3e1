#include "util/options.hpp"

#include <algorithm>
#include <cstdio>

#include "util/diagnostics.hpp"
#include "util/text.hpp"

namespace quench::tool {

namespace {

constexpr std::size_t kHelpWidth = 79;
// A help column further right than this leaves too little room for the text:
// longer names then get the text on their next line.
constexpr std::size_t kMaxHelpColumn = 24;

// `text` broken at spaces into lines of at most `width` characters.
std::vector<std::string_view> wrap(std::string_view text, std::size_t width) {
    std::vector<std::string_view> lines;
    while (text.size() > width) {
        std::size_t cut = text.rfind(' ', width);
        if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
        if (cut == std::string_view::npos) break;
        lines.push_back(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    if (!text.empty()) lines.push_back(text);
    return lines;
}

std::string label(const OptionText& row) { return row.value.empty() ? row.names : row.names + " " + row.value; }

}  // namespace

std::vector<std::string_view> option_spellings(std::string_view names) {
    std::vector<std::string_view> spellings;
    while (!names.empty()) {
        const std::size_t comma = names.find(',');
        std::string_view one = names.substr(0, comma);
        while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
        while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
        if (!one.empty()) spellings.push_back(one);
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
    return spellings;
}

std::string_view option_key(const OptionText& text) {
    const std::vector<std::string_view> spellings = option_spellings(text.names);
    std::string_view key = spellings.empty() ? std::string_view() : spellings.back();
    while (key.starts_with('-')) key.remove_prefix(1);
    return key;
}

bool option_named(const OptionText& text, std::string_view name) {
    if (name == option_key(text)) return true;
    const std::vector<std::string_view> spellings = option_spellings(text.names);
    return std::find(spellings.begin(), spellings.end(), name) != spellings.end();
}

std::string unknown_option_message(std::string_view arg, std::span<const OptionText> rows) {
    const std::string_view name = arg.substr(0, arg.find('='));
    std::vector<std::string_view> spellings;
    for (const OptionText& row : rows)
        for (const std::string_view s : option_spellings(row.names))
            if (s.size() > 2) spellings.push_back(s);  // long names: a one-letter one is never "close"
    std::string message = "unknown option '" + std::string(arg) + "'";
    if (const std::string best = closest_spelling(name, spellings); !best.empty())
        message += " (did you mean '" + best + "'?)";
    return message;
}

int report_usage_error(const UsageError& error, std::string_view shortUsage) {
    print_error(error.what());
    std::fwrite(shortUsage.data(), 1, shortUsage.size(), stderr);
    return 2;
}

bool parse_flag(std::string_view value, std::string_view option) {
    if (value == "true") return true;
    if (value == "false") return false;
    throw UsageError(std::string(option) + " expects true or false, not '" + std::string(value) + "'");
}

std::string format_options_help(std::span<const HelpGroup> groups, std::span<const OptionText> rows) {
    std::size_t column = 0;
    for (const OptionText& row : rows) {
        const std::size_t width = 2 + label(row).size() + 2;
        if (width <= kMaxHelpColumn) column = std::max(column, width);
    }
    std::string out;
    for (const HelpGroup& group : groups) {
        if (!out.empty()) out += '\n';
        out += group.heading;
        out += '\n';
        for (const OptionText& row : rows) {
            if (row.group != group.name) continue;
            std::string line = "  " + label(row);
            const std::vector<std::string_view> lines = wrap(row.help, kHelpWidth - column);
            std::size_t first = 0;
            if (line.size() + 1 > column) {
                // Too long for the column: the help starts on the next line.
                if (line.size() + 1 + (lines.empty() ? 0 : lines[0].size()) <= kHelpWidth && !lines.empty()) {
                    line += ' ';
                    line += lines[0];
                    first = 1;
                }
                out += line + '\n';
            } else {
                line.resize(column, ' ');
                if (!lines.empty()) line += lines[0];
                first = 1;
                out += line + '\n';
            }
            for (std::size_t i = first; i < lines.size(); ++i)
                out += std::string(column, ' ') + std::string(lines[i]) + '\n';
        }
    }
    return out;
}

}  // namespace quench::tool
