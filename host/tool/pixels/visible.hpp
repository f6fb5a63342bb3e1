// What of a pixel can be seen: its colour counts only where alpha is above 0.
#pragma once

#include <quench/abi.h>

#include <cstdint>
#include <cstring>

#include "pixels/block.hpp"

namespace quench::tool::pixels {

// The pixel as drawn: alpha 0 hides the colour, so every invisible pixel is
// the same zero pixel. Sprites are compared through this, so that colour left
// under transparent pixels never keeps two identical-looking sprites apart.
inline uint32_t visible_bits(Color32 c) {
    uint32_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    return c.a == 0 ? 0u : bits;
}

// Writes the colour of every alpha-0 pixel as zero: invisible, and runs of
// equal bytes compress better than leftover colour.
inline void clear_transparent(const Block& block) {
    for (int32_t y = 0; y < block.height; ++y) {
        Color32* row = &block.at(0, y);
        for (int32_t x = 0; x < block.width; ++x) {
            if (row[x].a == 0) row[x] = Color32{0, 0, 0, 0};
        }
    }
}

}  // namespace quench::tool::pixels
