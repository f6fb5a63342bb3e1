// Command options as declarative tables. Each row names the option, says as
// data what value it takes (type, how many elements, range, choices, whether
// it names a file) and reads and writes the command's settings with typed
// values. The command line, -h, a project file, `quench init`, the library's
// options and completion all work from the rows, so an option and its default
// exist in exactly one place: the default is what the row reads from a
// default-constructed settings record.
#pragma once

#include <cstdint>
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
    std::string help;   // meaning, as one paragraph; -h adds the range and the default
};

// The type of each element of an option's value.
enum class ValueType : uint8_t { Flag, Integer, Number, Text };

// What a value's text names, for completion and man pages.
enum class ValueTakes : uint8_t { Nothing, File, Folder };

// The most elements a list takes: as many as anyone writes.
inline constexpr uint16_t kManyElements = UINT16_MAX;

// What an option takes, as data. A value is one element, a fixed number of
// them (a pair), or a list; its text form joins the elements with
// `separator`, and a project file or a program may give them as a list.
struct ValueShape {
    ValueType type = ValueType::Flag;
    uint16_t min_count = 1, max_count = 1;
    bool repeat_single = false;  // one element stands for all max_count: "256" is 256x256
    char separator = ',';
    // Integer and Number: the range, inclusive unless above_min.
    double min = 0, max = 0;
    bool above_min = false;
    // Text: the values it takes (the only ones when `closed`). Any type:
    // words taken instead of elements ("none", "auto", "lossless").
    std::vector<std::string> choices;
    bool closed = true;
    std::vector<std::string> words;
    ValueTakes takes = ValueTakes::Nothing;
    // Replaces the generated "an integer from 0 to 9" in messages.
    std::string expects;

    bool is_list() const noexcept { return max_count > 1 && !repeat_single && min_count != max_count; }
};

// Shapes for the rows to start from.
ValueShape flag_value();
ValueShape integer_value(int64_t min, int64_t max);
ValueShape number_value(double min, double max);
ValueShape text_value();
ValueShape choice_value(std::vector<std::string> choices);
// Text naming a file or a folder.
ValueShape path_value(ValueTakes takes);

// A value as its source gives it, before the option's shape reads it: the
// command line gives text, a project file or a program a flag, a number, a
// text or a list of them.
struct GivenValue {
    enum class Kind : uint8_t { Flag, Integer, Number, Text, List };
    Kind kind = Kind::Text;
    bool flag = false;
    int64_t integer = 0;
    double number = 0;
    std::string text;
    std::vector<GivenValue> items;  // Kind::List: scalars

    static GivenValue of_flag(bool on);
    static GivenValue of_integer(int64_t v);
    static GivenValue of_number(double v);
    static GivenValue of_text(std::string_view v);
    static GivenValue of_list(std::vector<GivenValue> items);
};

// A value read by its shape: a flag, one of the shape's words, or the elements
// (in the vector of the shape's type), already counted and range checked.
struct Value {
    bool flag = false;
    std::string word;
    std::vector<int64_t> integers;
    std::vector<double> numbers;
    std::vector<std::string> texts;

    static Value of_flag(bool on);
    static Value of_word(std::string_view w);
    static Value of_integers(std::vector<int64_t> v);
    static Value of_numbers(std::vector<double> v);
    static Value of_texts(std::vector<std::string> v);
    bool operator==(const Value&) const = default;
};

// `given` read by `shape` for the option `option` (named in messages).
// Throws UsageError saying what the option expects.
Value read_value(const ValueShape& shape, const GivenValue& given, std::string_view option);
// `text` as the command line gives it.
Value read_text(const ValueShape& shape, std::string_view text, std::string_view option);

// The value in the command line's syntax: "4096x4096", "0.5,1", "true".
std::string value_text(const ValueShape& shape, const Value& value);
// The value as a TOML value: 4096, [4096, 4096], "trim", true.
std::string value_toml(const ValueShape& shape, const Value& value);
// The value for -h: "off" for a flag, "empty" for empty text, else value_text.
std::string value_shown(const ValueShape& shape, const Value& value);

// One option of a command whose settings are a `Target`.
template <typename Target>
struct Option {
    OptionText text;
    ValueShape shape;
    // Writes a value read by `shape` into the target. Throws UsageError naming
    // the option for what the shape cannot say (a name with '/', a factor
    // named twice).
    std::function<void(Target&, const Value&)> set;
    // The target's value of the option; of a default-constructed target, the
    // option's default. Empty for a command's own action (-h, -o).
    std::function<Value(const Target&)> get = {};
};

// The spellings in `names` ("-o, --output" gives "-o" and "--output").
std::vector<std::string_view> option_spellings(std::string_view names);
// The name a settings file uses for the option: its long spelling without
// the dashes ("--max-size" gives "max-size").
std::string_view option_key(const OptionText& text);
// The long spelling, "--max-size", as messages name the option.
std::string option_long_name(const OptionText& text);
// Whether `name` is one of the option's spellings or its key.
bool option_named(const OptionText& text, std::string_view name);

// A flag's value: "true" or "false". Throws UsageError naming `option`.
bool parse_flag(std::string_view value, std::string_view option);

// Applies `given` to `target` through `row`.
template <typename Target>
void apply_option(const Option<Target>& row, Target& target, const GivenValue& given) {
    row.set(target, read_value(row.shape, given, option_long_name(row.text)));
}

// The row named `name` (a spelling or the key), or null.
template <typename Target>
const Option<Target>* find_option(std::span<const Option<Target>> rows, std::string_view name) {
    for (const Option<Target>& row : rows)
        if (option_named(row.text, name)) return &row;
    return nullptr;
}

// "unknown option '--paddin' (did you mean '--padding'?)": `arg` (up to any
// '=') against every spelling of the rows.
std::string unknown_option_message(std::string_view arg, std::span<const OptionText> rows);

// If the cursor is at one of the rows' options, consumes it with its value,
// applies it to `target` and returns true.
template <typename Target>
bool consume_option(ArgCursor& cursor, std::span<const Option<Target>> rows, Target& target) {
    for (const Option<Target>& row : rows) {
        for (std::string_view spelling : option_spellings(row.text.names)) {
            if (row.shape.type == ValueType::Flag) {
                if (cursor.flag(spelling)) {
                    row.set(target, Value::of_flag(true));
                    return true;
                }
            } else if (const std::optional<std::string> value = cursor.value(spelling)) {
                row.set(target, read_text(row.shape, *value, option_long_name(row.text)));
                return true;
            }
        }
    }
    return false;
}

// What every command's settings hold besides their own: whether -h was given.
struct CommandLine {
    bool help = false;
};

// The row of -h, --help for a command's table.
template <typename Target>
Option<Target> help_option(std::string group) {
    return {{std::move(group), "-h, --help", "", "print this help"}, flag_value(), [](Target& t, const Value& v) {
                t.help = v.flag;
            }};
}

// The row of --threads, for a command whose settings hold `unsigned threads`.
template <typename Target>
Option<Target> threads_option(std::string group) {
    return {{std::move(group), "--threads", "N", "worker threads, 0 for one per core"},
            integer_value(0, 1024),
            [](Target& t, const Value& v) { t.threads = static_cast<unsigned>(v.integers[0]); },
            [](const Target& t) { return Value::of_integers({t.threads}); }};
}

// The row of an option that names a file or folder (--report FILE, --build-dir
// DIR), for a command whose settings hold it as text; an empty name is refused.
template <typename Target>
Option<Target> path_option(OptionText text, ValueTakes takes, std::string Target::*field) {
    std::string empty =
        option_long_name(text) + (takes == ValueTakes::Folder ? " expects a folder" : " expects a file name");
    return {std::move(text), path_value(takes), [field, empty](Target& t, const Value& v) {
                if (v.texts[0].empty()) throw UsageError(empty);
                t.*field = v.texts[0];
            }};
}

// A command's arguments into `target`: options by `rows`, every other argument
// given to `operand` (which throws UsageError when the command takes no more).
// Every command reads its arguments this way: the whole line is read, so a
// usage error anywhere is reported even after -h; -h then wins over the
// checks of a complete command line (a missing operand). Throws UsageError
// for an unknown option or a bad value.
template <typename Target>
void parse_arguments(std::span<char* const> args, std::span<const Option<Target>> rows, Target& target,
                     const std::function<void(Target&, std::string_view)>& operand) {
    ArgCursor cursor(args);
    while (!cursor.done()) {
        if (!cursor.at_option()) {
            if (!cursor.done()) operand(target, cursor.next());
            continue;
        }
        if (!consume_option(cursor, rows, target))
            throw UsageError(unknown_option_message(cursor.peek(), option_texts(rows)));
    }
}

// Prints a usage error and the command's short usage; returns exit status 2.
int report_usage_error(const UsageError& error, std::string_view shortUsage);

// Runs a command's `parse` into `settings`. Returns the exit status when the
// command is done already: 2 after a usage error (reported with the short
// usage), 0 after printing `help()` for -h (settings.help); nothing when the
// command should run. `parse` reads the whole line (parse_arguments) and
// checks what a complete line needs only when settings.help is not set.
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

// A row as -h and generated documents show it: its text with the range and
// the default (when it has one) added to the help.
struct OptionHelp {
    OptionText text;
    std::string range;     // "0..1024", "(0, 16] each"; empty when the value has none
    std::string fallback;  // the default as -h shows it; empty for a command's own action
};

// The options part of -h: each group's heading, then its rows with the help
// wrapped in a column right of the widest "names VALUE", groups in the order
// given. Every row must belong to one of the groups.
std::string format_options_help(std::span<const HelpGroup> groups, std::span<const OptionHelp> rows);
// The help of a row with its range and default: "pixels between sprites
// (0..1024, default: 0)".
std::string help_paragraph(const OptionHelp& row);

// The range of a shape as -h shows it ("0..1024"), empty when it has none.
std::string value_range(const ValueShape& shape);

template <typename Target>
std::vector<OptionHelp> option_help(std::span<const Option<Target>> rows, const Target& defaults = Target{}) {
    std::vector<OptionHelp> help;
    for (const Option<Target>& row : rows)
        help.push_back({row.text, value_range(row.shape), row.get ? value_shown(row.shape, row.get(defaults)) : ""});
    return help;
}

// Rows that set a part of a larger settings record, as rows on the whole of
// it: how one table serves every command whose settings hold that part.
template <typename Whole, typename Part>
std::vector<Option<Whole>> options_on_part(std::span<const Option<Part>> rows, Part Whole::*part) {
    std::vector<Option<Whole>> lifted;
    for (const Option<Part>& row : rows) {
        Option<Whole> whole{row.text, row.shape,
                            [set = row.set, part](Whole& w, const Value& value) { set(w.*part, value); }};
        if (row.get) whole.get = [get = row.get, part](const Whole& w) { return get(w.*part); };
        lifted.push_back(std::move(whole));
    }
    return lifted;
}

template <typename Target>
std::vector<OptionText> option_texts(std::span<const Option<Target>> rows) {
    std::vector<OptionText> texts;
    for (const Option<Target>& row : rows) texts.push_back(row.text);
    return texts;
}

}  // namespace quench::tool
