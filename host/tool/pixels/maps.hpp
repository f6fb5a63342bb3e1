// Maps that share the sprites' layout (--maps _n,_e): for a sprite hero.png,
// hero_n.png and hero_e.png beside it are packed at the same rectangles.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quench::tool::pixels {

// The map of `sprite` with `suffix`: the same folder and extension, the stem
// followed by the suffix (hero.png, "_n" -> hero_n.png).
std::filesystem::path map_path(const std::filesystem::path& sprite, const std::string& suffix);

// Which of `files` are sprites: a file whose stem ends with one of the
// suffixes is a map, not a sprite. A map whose sprite is not among the files
// is an error naming it, so that a typo is not silently dropped.
struct MapSplit {
    std::vector<std::size_t> sprites;  // indices into files, in order
    std::vector<std::string> errors;
};
MapSplit split_maps(std::span<const std::filesystem::path> files, std::span<const std::string> suffixes);

}  // namespace quench::tool::pixels
