// Command-line parsing helpers shared by the subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quench::tool {

// A usage mistake; what() is one sentence without the "error: " prefix. The
// command prints it with its short usage and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks a command's arguments. Options take their value as "--name VALUE" or
// "--name=VALUE"; "--" ends the options.
class ArgCursor {
public:
    explicit ArgCursor(std::span<char* const> args) : args_(args) {}

    bool done() const noexcept { return at_ >= args_.size(); }
    // The current argument, not consumed.
    std::string_view peek() const noexcept { return args_[at_]; }
    std::string_view next() noexcept { return args_[at_++]; }

    // True when the current argument is an option (starts with '-' and is not
    // "-" alone) and options have not been ended by "--", which it consumes.
    bool at_option();
    // Consumes the current argument if it is the flag `name` (no value).
    bool flag(std::string_view name);
    // Consumes `name` and its value if the current argument is that option;
    // throws UsageError when the value is missing.
    std::optional<std::string> value(std::string_view name);

private:
    std::span<char* const> args_;
    std::size_t at_ = 0;
    bool options_ended_ = false;
};

// `text` as a decimal integer in [min, max]; throws UsageError naming `option`.
int64_t parse_integer(std::string_view text, std::string_view option, int64_t min, int64_t max);

}  // namespace quench::tool
