// Limits a project file must keep before the TOML parser sees it. The parser
// recurses once per part of a dotted key and per level of nesting, so a
// hostile file of a few hundred kilobytes could exhaust the stack; a scan
// that only tracks strings, comments and brackets refuses such a file first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "project/project_file.hpp"

namespace quench::tool::project {

// Far beyond any project file: keys of a few parts, arrays of strings.
inline constexpr std::size_t kMaxTomlKeyParts = 32;
inline constexpr std::size_t kMaxTomlNesting = 32;

struct TomlLimitProblem {
    Place place;  // where the key or the nesting starts going too far
    std::string message;
};

// The first place where `text` has a key of more than kMaxTomlKeyParts parts
// or brackets and braces nested more than kMaxTomlNesting deep, or nothing.
// Text that is not TOML at all passes, for the parser to report.
std::optional<TomlLimitProblem> toml_limit_problem(std::string_view text);

}  // namespace quench::tool::project
