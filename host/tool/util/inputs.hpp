// The image files a command works on, gathered from its arguments.
#pragma once

#include <sys/types.h>

#include <compare>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace quench::tool {

// A file or folder by identity, whatever path leads to it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// The identity of what `path` names (links followed), or nothing when it cannot be reached.
std::optional<FileId> file_id(const std::filesystem::path& path);

struct InputFile {
    std::filesystem::path path;  // as the user can open it: the argument, or folder / relative path
    std::string name;            // the argument for a named file; the path below its folder otherwise
};

// What a folder search leaves out: the output of the command. Files named as
// arguments are always taken.
struct SearchExclusions {
    std::optional<FileId> folder;  // not entered when met below an input folder
    std::set<FileId> files;        // files the tool wrote itself, skipped when met in a search
};

struct InputList {
    std::vector<InputFile> files;
    std::vector<std::string> errors;    // "<path>: <reason>": unsearchable folders, files that are not regular
    std::vector<std::string> warnings;  // "<path>: <reason>": links to folders already searched
};

// Each argument that is a folder contributes the *.png regular files below it
// (searched recursively, extension case-insensitive, in path order); any other
// argument is taken as a file as it stands, so that a missing one is reported
// by whoever opens it, unless it is a FIFO, device or socket, which is an
// error here. A folder is entered once, by identity: a link back to one
// already searched is a warning, not followed. FIFOs, devices and sockets named
// *.png are errors and are never opened. A path named twice is kept once, at
// its first place.
InputList collect_png_inputs(std::span<const std::string> arguments, const SearchExclusions& exclusions = {});

// "no PNG files in 'a'" / "... in 'a', 'b' and 'c'": the error when a list came out empty.
std::string no_png_files_message(std::span<const std::string> arguments);

}  // namespace quench::tool
