// An atlas's inputs as a project file names them: folders, PNG files and glob
// patterns, minus exclusions.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/inputs.hpp"

namespace quench::tool::project {

// Glob matching over '/'-separated paths: '*' and '?' and '[...]' stay within
// one component, "**" as a whole component matches any number of them
// (none included). A pattern without '/' matches the last component anywhere,
// so "*_wip.png" excludes that name in every folder.
// A backslash makes the character after it plain ("art/\\[old\\]" is the folder
// "art/[old]").
bool glob_match(std::string_view pattern, std::string_view path);
// Whether `text` holds a wildcard ('*', '?', '[') that no backslash makes plain.
bool has_glob(std::string_view text);
// `path` as an input that means exactly it: '*', '?', '[', ']' and '\\' escaped.
std::string glob_escape(std::string_view path);
// The path an input without wildcards names: each escape undone.
std::string glob_unescape(std::string_view text);

struct ResolvedInputs {
    InputList list;  // the sprites, in input order, each input's files in name order
    // Every folder that was searched, so that a watcher or a build system can
    // notice files appearing in them.
    std::vector<std::filesystem::path> folders;
};

// The folder an input searches: the input itself, or for a glob the folder
// before its first wildcard component; relative to `base` unless absolute.
std::filesystem::path input_root(const std::filesystem::path& base, std::string_view input);

// Whether a file below `folder` could be one of the files of `input` (a
// folder, a file or a glob, relative to `base`): the folder lies below the
// input's root, for a glob the pattern can match a path through it, and no
// exclusion "A/**" covers it. "*.png" holds nothing below "build/atlases";
// "**/*.png" and "build" do, unless "build/atlases/**" is excluded.
bool input_may_hold(const std::filesystem::path& base, std::string_view input, const std::filesystem::path& folder,
                    std::span<const std::string> exclude = {});

// `inputs` and `exclude` are relative to `base` (or absolute). A folder gives
// its PNG files as `quench pack` does (frame names relative to the folder); a
// glob gives the PNG files that match it, named relative to the folder before
// its first wildcard component; anything else is a file. A file is excluded
// when a pattern matches its path relative to `base`, or its frame name.
ResolvedInputs resolve_inputs(const std::filesystem::path& base, std::span<const std::string> inputs,
                              std::span<const std::string> exclude);

}  // namespace quench::tool::project
