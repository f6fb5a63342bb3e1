// Sprites after trimming, and the atlas regions they share: sprites whose
// trimmed pixels are identical are stored once.
#pragma once

#include <quench/abi.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

enum class TrimMode : uint8_t {
    None,  // whole images
    Trim,  // tight rectangles, offsets kept in the data file
    Crop,  // tight rectangles, the trimmed image becomes the sprite
};

struct Sprite {
    std::string name;
    int32_t source_w = 0, source_h = 0;  // the decoded image
    RectInt rect{};                      // the pixels packed, inside the image; 0x0 for an empty sprite
    int32_t region = -1;                 // index into the regions, -1 for an empty sprite
};

// One block of pixels on a page; `sprite` is the first sprite showing it.
struct Region {
    uint32_t sprite = 0;
    int32_t w = 0, h = 0;
};

struct SpriteSet {
    std::vector<Sprite> sprites;  // in input order
    std::vector<Region> regions;  // in order of their first sprite
    uint32_t empty = 0;           // sprites without a visible pixel
    uint32_t duplicates = 0;      // sprites that share an earlier sprite's region
};

// `rects` holds each image's tight rectangle (width or height 0 when it has no
// pixel with non-zero alpha). With TrimMode::None every image is packed whole.
// Sprites are the same when they look the same (alpha everywhere, colour
// where alpha > 0), in the image and in each of `maps` (maps[m][i] is map m
// of image i, of the same size), so invisible colour never splits them.
SpriteSet make_sprites(std::span<const Image> images, std::span<const std::string> names,
                       std::span<const RectInt> rects, TrimMode mode, const ParallelFor& parallel = serial_for(),
                       std::span<const std::vector<Image>> maps = {});

}  // namespace quench::tool::pack
