// A rectangle of pixels inside a larger image, as the pixel passes see it.
#pragma once

#include <quench/abi.h>

#include <cstddef>
#include <cstdint>

#include "image/image.hpp"

namespace quench::tool::pixels {

// width x height pixels; row y starts at pixels + y * stride (stride in pixels).
struct Block {
    Color32* pixels = nullptr;
    int32_t width = 0, height = 0, stride = 0;

    Color32& at(int32_t x, int32_t y) const { return pixels[static_cast<std::ptrdiff_t>(y) * stride + x]; }
};

inline Block whole(Image& image) { return {image.pixels.data(), image.width, image.height, image.width}; }

// The part of `image` under `r`, which must lie inside it.
inline Block part(Image& image, const RectInt& r) {
    return {image.pixels.data() + static_cast<std::ptrdiff_t>(r.y) * image.width + r.x, r.width, r.height, image.width};
}

}  // namespace quench::tool::pixels
