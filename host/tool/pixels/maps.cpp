/*
 * Tells map images from sprites by a suffix on the file name. map_path() builds a map's name from
 * its sprite's, and split_maps() goes the other way, checking that each map's sprite is in the
 * same list.
 */
#include "pixels/maps.hpp"

#include <set>

namespace quench::tool::pixels {

std::filesystem::path map_path(const std::filesystem::path& sprite, const std::string& suffix) {
    std::filesystem::path map = sprite;
    // The suffix goes before the last extension: hero.idle.png with _n gives hero.idle_n.png.
    map.replace_filename(sprite.stem().string() + suffix + sprite.extension().string());
    return map;
}

namespace {

// The suffix that makes `file` a map, or nullptr for a sprite.
const std::string* map_suffix(const std::filesystem::path& file, std::span<const std::string> suffixes) {
    const std::string stem = file.stem().string();
    const std::string* found = nullptr;
    for (const std::string& suffix : suffixes) {
        // The stem must be longer than the suffix, so a file called just _n.png is a sprite. If
        // several suffixes match, the last in the list wins.
        if (stem.size() > suffix.size() && stem.ends_with(suffix)) found = &suffix;
    }
    return found;
}

}  // namespace

MapSplit split_maps(std::span<const std::filesystem::path> files, std::span<const std::string> suffixes) {
    const std::set<std::filesystem::path> all(files.begin(), files.end());
    MapSplit split;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string* found = map_suffix(files[i], suffixes);
        if (!found) {
            // Indexes into files, in their order. A map never enters this list, whether it is
            // paired or reported as an error.
            split.sprites.push_back(i);
            continue;
        }
        const std::string stem = files[i].stem().string();
        std::filesystem::path sprite = files[i];
        sprite.replace_filename(stem.substr(0, stem.size() - found->size()) + files[i].extension().string());
        if (!all.contains(sprite)) {
            split.errors.push_back(files[i].string() + ": a map ('" + *found + "') without its sprite " +
                                   sprite.string());
        } else if (map_suffix(sprite, suffixes)) {
            // hero_n_n.png beside hero_n.png: the file it would belong to is a map itself.
            split.errors.push_back(files[i].string() + ": a map ('" + *found + "') of " + sprite.string() +
                                   ", which is a map itself, not a sprite");
        }
    }
    return split;
}

}  // namespace quench::tool::pixels
