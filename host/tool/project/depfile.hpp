// Make-style dependency files ("outputs: inputs"), as Make, Ninja and CMake's
// DEPFILE read them.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quench::tool::project {

struct DepRule {
    std::vector<std::filesystem::path> outputs;
    std::vector<std::filesystem::path> inputs;
};

// `path` as a depfile word: relative to `from` (the folder the build system
// runs the tool in), spaces, '#' and '\' before them escaped with '\', '$'
// doubled. nullopt for a path that no depfile can hold (a newline in it).
std::optional<std::string> depfile_word(const std::filesystem::path& path, const std::filesystem::path& from);

// One "outputs: inputs" line per rule, inputs continued over lines with "\".
// Throws std::runtime_error naming a path that cannot be written.
std::string depfile_text(std::span<const DepRule> rules, const std::filesystem::path& from);

}  // namespace quench::tool::project
