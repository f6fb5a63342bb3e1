// A project file (quench.toml): the atlases a game builds, each with its
// inputs, output folder, pack options and per-folder or per-sprite settings.
// Reading checks the structure; pack option keys are checked against the
// pack command's option table when an atlas is turned into settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/options.hpp"

namespace quench::tool::project {

// Where a key or value stands in the project file, 1-based; 0 when unknown.
struct Place {
    uint32_t line = 0, column = 0;
};

// One pack option as the project file gives it: a boolean, a number, a
// string (read as the command line reads it) or a list (the elements of a
// pair or a list option). The option's row reads it.
struct OptionValue {
    std::string key;  // the long option name without its dashes: "max-size"
    GivenValue value;
    Place place;  // of the key
};

// Settings for a group of sprites; unset fields fall through to the next
// rule or to the atlas's options.
struct SpriteSettings {
    std::optional<std::array<double, 2>> pivot;     // x, y as fractions of the source image
    std::optional<std::array<int32_t, 4>> borders;  // nine-slice insets: left, top, right, bottom
    std::optional<std::string> trim;                // none, trim or crop
    std::optional<int32_t> extrude;                 // 0..64
};

// `path` is a folder below an input root ("hero" covers "hero/idle.png" and
// "hero/run/0.png") or one sprite's path ("hero/idle.png"), as in frame names.
struct SpriteRule {
    std::string path;
    bool folder = false;
    SpriteSettings settings;
    Place place;
};

struct AtlasEntry {
    std::string name;  // unique in the project; the stem of its file names
    Place place;
    std::filesystem::path output;  // the folder, relative paths taken from the project's folder
    std::string output_as_written;
    std::vector<std::string> inputs;   // folders, PNG files or glob patterns, as written
    std::vector<std::string> exclude;  // glob patterns (see input_patterns.hpp)
    // The defaults' options merged with the atlas's own (an atlas key replaces
    // a default of the same key), in order of first appearance.
    std::vector<OptionValue> options;
    std::vector<SpriteRule> rules;  // folder rules, then sprite rules; later rules win
};

struct Project {
    std::filesystem::path file;    // as given
    std::filesystem::path folder;  // the folder relative paths in the file start from
    std::vector<AtlasEntry> atlases;
};

// The file is unreadable or malformed. Each message is one line
// "<file>:<line>:<column>: <reason>" naming the key it is about.
class ProjectError : public std::runtime_error {
public:
    explicit ProjectError(std::vector<std::string> messages)
        : std::runtime_error(messages.empty() ? "" : messages.front()), messages_(std::move(messages)) {}
    const std::vector<std::string>& messages() const noexcept { return messages_; }

private:
    std::vector<std::string> messages_;
};

// The default project file name in a folder.
inline constexpr std::string_view kProjectFileName = "quench.toml";
// A project file is a few kilobytes of settings; anything past this is not one.
inline constexpr std::size_t kMaxProjectBytes = std::size_t{4} << 20;

// Parses `text` as the project file `file` (used for messages and as the base
// of relative paths). Throws ProjectError listing every problem found.
Project parse_project(std::string_view text, const std::filesystem::path& file);
Project load_project(const std::filesystem::path& file);

// "<file>:<line>:<column>: <message>", the place left out when unknown.
std::string place_message(const std::filesystem::path& file, Place place, std::string_view message);

}  // namespace quench::tool::project
