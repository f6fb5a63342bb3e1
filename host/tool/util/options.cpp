/*
 * Interprets option values by a declared shape and turns them back into text, so that parsing,
 * error messages and help draw on the same description. Input arrives as a GivenValue, either text
 * or an already typed value; read_value matches it against the ValueShape, element by element, and
 * returns a Value or throws a UsageError that names the option. value_text, value_toml and
 * value_shown take the opposite path. The rest works on the table's comma-separated spellings:
 * looking options up, suggesting a near match and laying out the help in aligned columns.
 */
#include "util/options.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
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
        // With no space in reach the word is kept whole and the line runs over; without any space
        // left, the rest becomes the last line.
        if (cut == std::string_view::npos || cut == 0) cut = text.find(' ');
        if (cut == std::string_view::npos) break;
        lines.push_back(text.substr(0, cut));
        text.remove_prefix(cut + 1);
    }
    if (!text.empty()) lines.push_back(text);
    return lines;
}

std::string label(const OptionText& row) { return row.value.empty() ? row.names : row.names + " " + row.value; }

std::string join_choices(std::span<const std::string> choices) {
    std::string list;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        list += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
        list += choices[i];
    }
    return list;
}

// A large power of two as "2^62", any other integer in decimal.
std::string integer_text(double v) {
    const auto n = static_cast<int64_t>(v);
    // A power of two has a single bit set, so n & (n - 1) is 0 for it. The comparison is strict:
    // 2^32 itself is still written as 4294967296.
    if (n > (int64_t{1} << 32) && (n & (n - 1)) == 0)
        return "2^" + std::to_string(std::countr_zero(static_cast<uint64_t>(n)));
    return std::to_string(n);
}

// The shortest text that reads back as `v`.
std::string number_text(double v) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
}

// What a message says the option expects.
std::string describe(const ValueShape& shape) {
    if (!shape.expects.empty()) return shape.expects;
    switch (shape.type) {
    case ValueType::Flag: return "true or false";
    case ValueType::Integer: return "an integer from " + integer_text(shape.min) + " to " + integer_text(shape.max);
    case ValueType::Number:
        return "a number from " + number_text(shape.min) + (shape.above_min ? " (excluded)" : "") + " to " +
               number_text(shape.max);
    case ValueType::Text: break;
    }
    return shape.closed && !shape.choices.empty() ? join_choices(shape.choices) : "text";
}

// The given value as a message quotes it.
std::string shown(const GivenValue& given) {
    switch (given.kind) {
    case GivenValue::Kind::Flag: return given.flag ? "true" : "false";
    case GivenValue::Kind::Integer: return std::to_string(given.integer);
    case GivenValue::Kind::Number: return number_text(given.number);
    case GivenValue::Kind::Text: return "'" + escape_invalid_utf8(given.text) + "'";
    case GivenValue::Kind::List: break;
    }
    std::string list = "[";
    for (const GivenValue& item : given.items) list += (list.size() > 1 ? ", " : "") + shown(item);
    return list + "]";
}

// Takes the whole given value, so that a bad element is reported in its context: for a pair given
// as "640x" the message quotes '640x', not the empty second element.
[[noreturn]] void refuse(const ValueShape& shape, const GivenValue& given, std::string_view option) {
    throw UsageError(std::string(option) + " expects " + describe(shape) + ", not " + shown(given));
}

bool in_range(const ValueShape& shape, double v) {
    return (shape.above_min ? v > shape.min : v >= shape.min) && v <= shape.max;
}

// One element of `given` (the whole value, for messages) into `out`.
void read_element(const ValueShape& shape, const GivenValue& element, const GivenValue& given, std::string_view option,
                  Value& out) {
    using Kind = GivenValue::Kind;
    switch (shape.type) {
    case ValueType::Flag: break;
    case ValueType::Integer: {
        int64_t v = element.integer;
        if (element.kind == Kind::Text) {
            const std::string& t = element.text;
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            // from_chars stops at the first character it cannot use, so "12px" parses as 12;
            // checking `end` is what refuses it. Values too large for 64 bits are reported through
            // `ec`.
            if (ec != std::errc() || end != t.data() + t.size() || t.empty()) refuse(shape, given, option);
        } else if (element.kind != Kind::Integer) {
            refuse(shape, given, option);
        }
        // Doubles hold every whole number exactly only up to 2^53: 2^53 + 1 would round down and
        // pass a maximum of 2^53, so the bounds are compared again as integers.
        if (!in_range(shape, static_cast<double>(v)) || v < static_cast<int64_t>(shape.min) ||
            v > static_cast<int64_t>(shape.max))
            refuse(shape, given, option);
        out.integers.push_back(v);
        return;
    }
    case ValueType::Number: {
        double v = element.kind == Kind::Integer ? static_cast<double>(element.integer) : element.number;
        if (element.kind == Kind::Text) {
            const std::string& t = element.text;
            const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
            if (ec != std::errc() || end != t.data() + t.size() || t.empty()) refuse(shape, given, option);
        } else if (element.kind != Kind::Integer && element.kind != Kind::Number) {
            refuse(shape, given, option);
        }
        // from_chars also reads "inf" and "nan", which this refuses whatever the bounds are.
        if (!std::isfinite(v) || !in_range(shape, v)) refuse(shape, given, option);
        out.numbers.push_back(v);
        return;
    }
    case ValueType::Text: {
        std::string t;
        if (element.kind == Kind::Text) {
            t = element.text;
        } else if (element.kind == Kind::Integer) {
            t = std::to_string(element.integer);
        } else if (element.kind == Kind::Number) {
            t = number_text(element.number);
        } else {
            refuse(shape, given, option);
        }
        if (shape.closed && !shape.choices.empty() &&
            std::find(shape.choices.begin(), shape.choices.end(), t) == shape.choices.end())
            refuse(shape, given, option);
        out.texts.push_back(std::move(t));
        return;
    }
    }
    refuse(shape, given, option);
}

std::size_t element_count(const Value& v) { return v.integers.size() + v.numbers.size() + v.texts.size(); }

// `text` cut at the shape's separator ('x' also cuts at 'X').
std::vector<GivenValue> split(const ValueShape& shape, std::string_view text) {
    std::vector<GivenValue> items;
    // Empty pieces are kept: "640x" gives "640" and "", and the empty one is then refused if a
    // number is expected. Empty text gives one empty item, not none.
    for (;;) {
        std::size_t cut = text.find(shape.separator);
        if (shape.separator == 'x') cut = std::min(cut, text.find('X'));
        items.push_back(GivenValue::of_text(text.substr(0, cut)));
        if (cut == std::string_view::npos) return items;
        text.remove_prefix(cut + 1);
    }
}

std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The elements of `value`, each written by `one`.
template <typename Write>
std::vector<std::string> elements(const Value& value, Write&& one) {
    // read_value fills at most one of the three vectors, so concatenating them keeps the order
    // given. Only texts go through `one`, which decides on quoting.
    std::vector<std::string> items;
    for (int64_t v : value.integers) items.push_back(std::to_string(v));
    for (double v : value.numbers) items.push_back(number_text(v));
    for (const std::string& v : value.texts) items.push_back(one(v));
    return items;
}

}  // namespace

ValueShape flag_value() { return {}; }

ValueShape integer_value(int64_t min, int64_t max) {
    ValueShape shape;
    shape.type = ValueType::Integer;
    shape.min = static_cast<double>(min);
    shape.max = static_cast<double>(max);
    return shape;
}

ValueShape number_value(double min, double max) {
    ValueShape shape;
    shape.type = ValueType::Number;
    shape.min = min;
    shape.max = max;
    return shape;
}

ValueShape text_value() {
    ValueShape shape;
    shape.type = ValueType::Text;
    return shape;
}

ValueShape choice_value(std::vector<std::string> choices) {
    ValueShape shape = text_value();
    shape.choices = std::move(choices);
    return shape;
}

ValueShape path_value(ValueTakes takes) {
    ValueShape shape = text_value();
    shape.takes = takes;
    return shape;
}

GivenValue GivenValue::of_flag(bool on) {
    GivenValue v;
    v.kind = Kind::Flag;
    v.flag = on;
    return v;
}

GivenValue GivenValue::of_integer(int64_t n) {
    GivenValue v;
    v.kind = Kind::Integer;
    v.integer = n;
    return v;
}

GivenValue GivenValue::of_number(double n) {
    GivenValue v;
    v.kind = Kind::Number;
    v.number = n;
    return v;
}

GivenValue GivenValue::of_text(std::string_view t) {
    GivenValue v;
    v.text = t;
    return v;
}

GivenValue GivenValue::of_list(std::vector<GivenValue> items) {
    GivenValue v;
    v.kind = Kind::List;
    v.items = std::move(items);
    return v;
}

Value Value::of_flag(bool on) {
    Value v;
    v.flag = on;
    return v;
}

Value Value::of_word(std::string_view w) {
    Value v;
    v.word = w;
    return v;
}

Value Value::of_integers(std::vector<int64_t> n) {
    Value v;
    v.integers = std::move(n);
    return v;
}

Value Value::of_numbers(std::vector<double> n) {
    Value v;
    v.numbers = std::move(n);
    return v;
}

Value Value::of_texts(std::vector<std::string> t) {
    Value v;
    v.texts = std::move(t);
    return v;
}

// Tries a special word first, then a flag, then elements, which are gathered from a list, split
// text or the single value and read one by one into a Value. A refusal at any step throws, so no
// partly read value gets out.
Value read_value(const ValueShape& shape, const GivenValue& given, std::string_view option) {
    using Kind = GivenValue::Kind;
    // Words come before the type, so a numeric option can accept one such as "none" without trying
    // to parse it as a number.
    if (given.kind == Kind::Text && std::find(shape.words.begin(), shape.words.end(), given.text) != shape.words.end())
        return Value::of_word(given.text);
    if (shape.type == ValueType::Flag) {
        if (given.kind == Kind::Flag) return Value::of_flag(given.flag);
        if (given.kind == Kind::Text) return Value::of_flag(parse_flag(given.text, option));
        refuse(shape, given, option);
    }
    if (given.kind == Kind::Flag) refuse(shape, given, option);
    if (given.kind == Kind::Text && std::find(shape.words.begin(), shape.words.end(), given.text) != shape.words.end())
        return Value::of_word(given.text);
    std::vector<GivenValue> items;
    if (given.kind == Kind::List) {
        // A list is the elements of a pair or of a list, never of one value.
        if (shape.max_count <= 1) refuse(shape, given, option);
        for (const GivenValue& item : given.items) {
            if (item.kind == Kind::List || item.kind == Kind::Flag) refuse(shape, given, option);
            items.push_back(item);
        }
    } else if (given.kind == Kind::Text && shape.max_count > 1) {
        // Text is cut only when the option takes several elements; for a single one the separator
        // is an ordinary character and stays in the value.
        items = split(shape, given.text);
    } else {
        items.push_back(given);
    }
    Value value;
    for (const GivenValue& item : items) read_element(shape, item, given, option, value);
    // One number can stand for all: with max_count 2, "4" becomes 4, 4. The empty vectors are
    // resized to 0 and stay empty, and texts are not repeated.
    if (shape.repeat_single && items.size() == 1) {
        value.integers.resize(value.integers.empty() ? 0 : shape.max_count,
                              value.integers.empty() ? 0 : value.integers[0]);
        value.numbers.resize(value.numbers.empty() ? 0 : shape.max_count, value.numbers.empty() ? 0 : value.numbers[0]);
    }
    // Counted after the repeat, so a single value can satisfy a min_count of 2. An empty list
    // passes only when min_count is 0.
    const std::size_t n = element_count(value);
    if (n < shape.min_count || n > shape.max_count) refuse(shape, given, option);
    return value;
}

Value read_text(const ValueShape& shape, std::string_view text, std::string_view option) {
    return read_value(shape, GivenValue::of_text(text), option);
}

// Joins with the separator that split() cuts at, so 640 and 480 with 'x' come out as "640x480",
// which read_text takes apart again. A value without word or elements gives empty text.
std::string value_text(const ValueShape& shape, const Value& value) {
    if (shape.type == ValueType::Flag && value.word.empty()) return value.flag ? "true" : "false";
    if (!value.word.empty() || element_count(value) == 0) return value.word;
    std::string text;
    for (const std::string& item : elements(value, [](const std::string& t) { return t; }))
        text += (text.empty() ? "" : std::string(1, shape.separator)) + item;
    return text;
}

std::string value_toml(const ValueShape& shape, const Value& value) {
    if (shape.type == ValueType::Flag && value.word.empty()) return value.flag ? "true" : "false";
    if (!value.word.empty() || (element_count(value) == 0 && !shape.is_list())) return toml_string(value.word);
    const std::vector<std::string> items = elements(value, [](const std::string& t) { return toml_string(t); });
    // A single element is written bare, since read_value refuses a list for an option with
    // max_count 1.
    if (shape.max_count <= 1) return items.front();
    std::string list = "[";
    for (const std::string& item : items) list += (list.size() > 1 ? ", " : "") + item;
    return list + "]";
}

std::string value_shown(const ValueShape& shape, const Value& value) {
    if (shape.type == ValueType::Flag && value.word.empty()) return value.flag ? "on" : "off";
    if (value.word.empty() && element_count(value) == 0) return shape.is_list() ? "none" : "empty";
    const std::string text = value_text(shape, value);
    return text.empty() ? "empty" : text;
}

// Gives "1..100" for an inclusive range, "over 0 up to 1" for an exclusive minimum, and adds "
// each" when the option takes several elements.
std::string value_range(const ValueShape& shape) {
    if (shape.type != ValueType::Integer && shape.type != ValueType::Number) return "";
    const std::string each = shape.max_count > 1 ? " each" : "";
    if (shape.type == ValueType::Integer) return integer_text(shape.min) + ".." + integer_text(shape.max) + each;
    if (shape.above_min) return "over " + number_text(shape.min) + " up to " + number_text(shape.max) + each;
    return number_text(shape.min) + ".." + number_text(shape.max) + each;
}

// Splits "-o, --output" into "-o" and "--output", trimming spaces and dropping empty pieces. The
// views point into the text behind `names`, which must outlive them.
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

// The last spelling without its dashes, so "-o, --output" has the key "output"; a table row must
// therefore put its long name last.
std::string_view option_key(const OptionText& text) {
    const std::vector<std::string_view> spellings = option_spellings(text.names);
    std::string_view key = spellings.empty() ? std::string_view() : spellings.back();
    while (key.starts_with('-')) key.remove_prefix(1);
    return key;
}

std::string option_long_name(const OptionText& text) {
    const std::vector<std::string_view> spellings = option_spellings(text.names);
    return spellings.empty() ? std::string() : std::string(spellings.back());
}

// Accepts the bare key as well as the dashed spellings: for "-o, --output", "output" and "-o"
// match but "o" does not.
bool option_named(const OptionText& text, std::string_view name) {
    if (name == option_key(text)) return true;
    const std::vector<std::string_view> spellings = option_spellings(text.names);
    return std::find(spellings.begin(), spellings.end(), name) != spellings.end();
}

std::string unknown_option_message(std::string_view arg, std::span<const OptionText> rows) {
    // Compares the name without its value, so "--widht=10" is looked up as "--widht"; without '='
    // find gives npos and the whole argument is kept.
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

// Returns the exit status and leaves exiting to the caller. fwrite is given the length because a
// string_view need not end in NUL.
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

// With range "1..100" and fallback "80" the help ends in "(1..100, default: 80)"; with neither, no
// parentheses are added.
std::string help_paragraph(const OptionHelp& row) {
    std::string tail = row.range;
    if (!row.fallback.empty()) tail += (tail.empty() ? "" : ", ") + std::string("default: ") + row.fallback;
    return tail.empty() ? row.text.help : row.text.help + " (" + tail + ")";
}

std::string format_options_help(std::span<const HelpGroup> groups, std::span<const OptionHelp> rows) {
    // One column serves all groups: the widest label that still fits, with two spaces on each
    // side. Labels over 20 characters would exceed 24 and are left out, so one long name does not
    // push the other texts to the right.
    std::size_t column = 0;
    for (const OptionHelp& row : rows) {
        const std::size_t width = 2 + label(row.text).size() + 2;
        if (width <= kMaxHelpColumn) column = std::max(column, width);
    }
    std::string out;
    for (const HelpGroup& group : groups) {
        if (!out.empty()) out += '\n';
        out += group.heading;
        out += '\n';
        for (const OptionHelp& helpRow : rows) {
            const OptionText& row = helpRow.text;
            // Groups set the outer order and rows keep theirs within it; a row whose group is not
            // in `groups` is not printed.
            if (row.group != group.name) continue;
            // `lines` holds views into this string, so it has to live until the last line is
            // written.
            const std::string paragraph = help_paragraph(helpRow);
            std::string line = "  " + label(row);
            const std::vector<std::string_view> lines = wrap(paragraph, kHelpWidth - column);
            std::size_t first = 0;
            // The test asks for just one space after the label: with a column of 24, a
            // 21-character label takes 23 places with its indent and still goes in the column.
            if (line.size() + 1 > column) {
                // Too long for the column: the help starts on the next line.
                if (line.size() + 1 + (lines.empty() ? 0 : lines[0].size()) <= kHelpWidth && !lines.empty()) {
                    // The label and the first help line fit on one line together, so only the
                    // later lines go to the column.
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
