// Frame names, the order frames are written in, and the animations that
// numbered names form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pack/formats/atlas.hpp"

namespace quench::tool::pack::formats {

struct NameOptions {
    bool strip_extension = false;  // "walk_01.png" -> "walk_01"
    std::string prefix{};          // put before every name
};

// The frame name of an input named `path` (relative to its folder, '/'
// between folders).
std::string frame_name(std::string_view path, const NameOptions& options);

// Natural order: runs of digits compare by their value, so "walk_2" comes
// before "walk_10"; everything else compares byte by byte. A strict weak
// order that tells every two different strings apart ("a1" before "a01").
bool natural_less(std::string_view a, std::string_view b) noexcept;

// A name that ends in a number, split: "hero/walk_01.png" -> stem
// "hero/walk", number 1. One '_', '-', '.' or ' ' before the digits belongs
// to neither; a ".png" extension is ignored. nullopt for a name without a
// trailing number, with nothing before it, or too long a number.
struct NumberedName {
    std::string stem;
    int64_t number = 0;
};
std::optional<NumberedName> split_number(std::string_view name);

// Sorts the atlas's frames into natural order and, when `animations` is on,
// groups the frames whose names share a stem and end in a number (two or
// more of them) into animations, in numeric order. Sets each frame's
// `animation` and `number`. O(n log n) for the sort, linear otherwise.
void order_frames(Atlas& atlas, bool animations);

}  // namespace quench::tool::pack::formats
