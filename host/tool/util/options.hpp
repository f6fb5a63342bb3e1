// Command options as declarative tables: each row names the option, its value
// syntax, its help (with default and range) and the setter that parses a value
// into the command's settings. Parsing and -h are generated from the rows, so
// an option exists in exactly one place.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/args.hpp"

namespace quench::tool {

// What -h shows of an option.
struct OptionText {
    std::string group;  // help section; rows of one section are shown together
    std::string names;  // every spelling, comma-separated, long name last: "-o, --output"
    std::string value;  // value syntax ("N", "W[xH]"); empty for a flag
    std::string help;   // meaning, range and default, as one paragraph
};

// One option of a command whose settings are a `Target`.
template <typename Target>
struct Option {
    OptionText text;
    // Parses `value` into the target; flags get "true" from the command line
    // (and "true" or "false" from elsewhere). Throws UsageError naming the option.
    std::function<void(Target&, std::string_view value)> set;
};

// The spellings in `names` ("-o, --output" gives "-o" and "--output").
std::vector<std::string_view> option_spellings(std::string_view names);
// The name a settings file uses for the option: its long spelling without
// the dashes ("--max-size" gives "max-size").
std::string_view option_key(const OptionText& text);
// Whether `name` is one of the option's spellings or its key.
bool option_named(const OptionText& text, std::string_view name);

// A flag's value: "true" or "false". Throws UsageError naming `option`.
bool parse_flag(std::string_view value, std::string_view option);

// "unknown option '--paddin' (did you mean '--padding'?)": `arg` (up to any
// '=') against every spelling of the rows.
std::string unknown_option_message(std::string_view arg, std::span<const OptionText> rows);

// If the cursor is at one of the rows' options, consumes it with its value,
// applies it to `target` and returns true.
template <typename Target>
bool consume_option(ArgCursor& cursor, std::span<const Option<Target>> rows, Target& target) {
    for (const Option<Target>& row : rows) {
        for (std::string_view spelling : option_spellings(row.text.names)) {
            if (row.text.value.empty()) {
                if (cursor.flag(spelling)) {
                    row.set(target, "true");
                    return true;
                }
            } else if (const std::optional<std::string> value = cursor.value(spelling)) {
                row.set(target, *value);
                return true;
            }
        }
    }
    return false;
}

// A command's arguments into `target`: options by `rows`, every other argument
// given to `operand` (which throws UsageError when the command takes none).
// Stops as soon as `done(target)` holds (after -h, for commands that ignore
// the rest). Throws UsageError for an unknown option or a bad value.
template <typename Target>
void parse_arguments(
    std::span<char* const> args, std::span<const Option<Target>> rows, Target& target,
    const std::function<void(Target&, std::string_view)>& operand,
    const std::function<bool(const Target&)>& done = [](const Target&) { return false; }) {
    ArgCursor cursor(args);
    while (!cursor.done()) {
        if (!cursor.at_option()) {
            if (!cursor.done()) operand(target, cursor.next());
            continue;
        }
        if (!consume_option(cursor, rows, target))
            throw UsageError(unknown_option_message(cursor.peek(), option_texts(rows)));
        if (done(target)) return;
    }
}

// Prints a usage error and the command's short usage; returns exit status 2.
int report_usage_error(const UsageError& error, std::string_view shortUsage);

// Runs a command's `parse` into `settings`. Returns the exit status when the
// command is done already: 2 after a usage error (reported with the short
// usage), 0 after printing `help()` for -h (settings.help); nothing when the
// command should run.
template <typename Settings>
std::optional<int> parse_command_line(Settings& settings, const std::function<Settings()>& parse,
                                      std::string_view shortUsage, const std::function<std::string()>& help) {
    try {
        settings = parse();
    } catch (const UsageError& e) {
        return report_usage_error(e, shortUsage);
    }
    if (!settings.help) return std::nullopt;
    const std::string text = help();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

// One help section: its heading and the rows shown under it.
struct HelpGroup {
    std::string name;     // matches OptionText::group
    std::string heading;  // "pages:"
};

// The options part of -h: each group's heading, then its rows with the help
// wrapped in a column right of the widest "names VALUE", groups in the order
// given. Every row must belong to one of the groups.
std::string format_options_help(std::span<const HelpGroup> groups, std::span<const OptionText> rows);

// Rows that set a part of a larger settings record, as rows on the whole of
// it: how one table serves every command whose settings hold that part.
template <typename Whole, typename Part>
std::vector<Option<Whole>> options_on_part(std::span<const Option<Part>> rows, Part Whole::*part) {
    std::vector<Option<Whole>> lifted;
    for (const Option<Part>& row : rows)
        lifted.push_back(
            {row.text, [set = row.set, part](Whole& whole, std::string_view value) { set(whole.*part, value); }});
    return lifted;
}

template <typename Target>
std::vector<OptionText> option_texts(std::span<const Option<Target>> rows) {
    std::vector<OptionText> texts;
    for (const Option<Target>& row : rows) texts.push_back(row.text);
    return texts;
}

}  // namespace quench::tool
