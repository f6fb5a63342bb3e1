/*
 * Moves a cursor over a command's arguments, where each successful match steps past what it used.
 * flag and value do not look at whether "--" has ended the options, so at_option has to be asked
 * first.
 */
#include "util/args.hpp"

#include <charconv>

namespace quench::tool {

bool ArgCursor::at_option() {
    if (done() || options_ended_) return false;
    const std::string_view arg = peek();
    if (arg == "--") {
        options_ended_ = true;
        ++at_;
        return false;
    }
    return arg.size() > 1 && arg[0] == '-';
}

bool ArgCursor::flag(std::string_view name) {
    if (done() || peek() != name) return false;
    ++at_;
    return true;
}

std::optional<std::string> ArgCursor::value(std::string_view name) {
    if (done()) return std::nullopt;
    const std::string_view arg = peek();
    if (arg == name) {
        if (at_ + 1 >= args_.size()) throw UsageError(std::string(name) + " needs a value");
        at_ += 2;
        return std::string(args_[at_ - 1]);
    }
    // The '=' test keeps "--max" from matching "--max-size=5". "--max=" gives an empty value, not
    // an error.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        ++at_;
        return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

int64_t parse_integer(std::string_view text, std::string_view option, int64_t min, int64_t max) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "12px" fails the end test; "" and
    // "+5" fail outright.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
        throw UsageError(std::string(option) + " expects an integer from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not '" + std::string(text) + "'");
    return value;
}

}  // namespace quench::tool
