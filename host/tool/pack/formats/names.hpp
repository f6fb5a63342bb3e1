// Frame names, the order frames are written in, and the animations that
// numbered names form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack/formats/atlas.hpp"

namespace quench::tool::pack::formats {

struct NameOptions {
    // "walk_01.png" -> "walk_01"; unset: the format's convention, filled in
    // before any name is made (with_conventions).
    std::optional<bool> strip_extension{};
    std::string prefix{};  // put before every name
};

// The frame name of an input named `path` (relative to its folder, '/'
// between folders).
std::string frame_name(std::string_view path, const NameOptions& options);

// Natural order: runs of digits compare by their value, so "walk_2" comes
// before "walk_10"; everything else compares byte by byte. A strict weak
// order that tells every two different strings apart ("a1" before "a01").
bool natural_less(std::string_view a, std::string_view b) noexcept;

// How frame names ending in a number become animations (an index).
enum class Numbering : uint8_t {
    None,        // every name stays whole
    AnyMark,     // "walk_01", "walk-2", "walk.3", "walk 4", "walk5"; a stem of two or more frames
    Underscore,  // only "walk_01", as "(.+)_(\d+)$" reads it, a single such frame too
};

// A name that ends in a number, split by `rule`: "hero/walk_01.png" -> stem
// "hero/walk", number 1. AnyMark: one '_', '-', '.' or ' ' before the digits
// belongs to neither, and "walk/01" belongs to "walk". Underscore: only a '_'
// after at least one character, and the number fits 31 bits (what a reader
// parsing an int takes). A ".png" extension is ignored. nullopt for a name
// without such a number, with nothing before it, or too long a number.
struct NumberedName {
    std::string stem;
    int64_t number = 0;
};
std::optional<NumberedName> split_number(std::string_view name, Numbering rule = Numbering::AnyMark);

// The animations `count` names form under `rule` (name(i) gives the i-th), in
// the order their stems first appear; members as (number, name index) in
// name order. Linear in the names.
struct NumberedGroup {
    std::string stem;
    std::vector<std::pair<int64_t, uint32_t>> members;
};
std::vector<NumberedGroup> numbered_groups(std::size_t count, const std::function<std::string_view(std::size_t)>& name,
                                           Numbering rule);

// Sorts the atlas's frames into natural order and groups the frames whose
// names share a stem and end in a number, as `rule` reads them, into
// animations in numeric order (AnyMark: a stem of two or more frames).
// Sets each frame's `animation` and `number`. O(n log n) for the sort,
// linear otherwise.
void order_frames(Atlas& atlas, Numbering rule);

}  // namespace quench::tool::pack::formats
