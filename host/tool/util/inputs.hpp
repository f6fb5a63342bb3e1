// The image files a command works on, gathered from its arguments.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quench::tool {

struct InputFile {
    std::filesystem::path path;  // as the user can open it: the argument, or folder / relative path
    std::string name;            // the argument for a named file; the path below its folder otherwise
};

struct InputList {
    std::vector<InputFile> files;
    std::vector<std::string> errors;  // "<path>: <reason>" for folders that could not be searched
};

// Each argument that is a folder contributes the *.png files below it
// (searched recursively, extension case-insensitive, in path order); any other
// argument is taken as a file as it stands, so that a missing one is reported
// by whoever opens it. A path named twice is kept once, at its first place.
InputList collect_png_inputs(std::span<const std::string> arguments);

}  // namespace quench::tool
