/*
 * Multiplies each pixel's colour by its alpha in place, using an integer rounding formula that the
 * compiler checks against true division for all 65536 inputs.
 */
#include "pixels/premultiply.hpp"

#include <array>

namespace quench::tool::pixels {

namespace {

// (c * a + 127) / 255 without the division: exact for every c, a in 0..255.
constexpr uint8_t scale(uint32_t c, uint32_t a) {
    // For c = 10, a = 200: t = 2128, t >> 8 = 8, and 2136 >> 8 = 8, as 2000 / 255 = 7.84 rounds
    // up.
    const uint32_t t = c * a + 128;
    return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

constexpr bool scale_is_exact() {
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t a = 0; a < 256; ++a)
            if (scale(c, a) != (c * a + 127) / 255) return false;
    return true;
}
static_assert(scale_is_exact());

}  // namespace

// Must run once per block: a second pass would scale the colour again.
void premultiply(const Block& block) {
    for (int32_t y = 0; y < block.height; ++y) {
        Color32* row = &block.at(0, y);
        for (int32_t x = 0; x < block.width; ++x) {
            Color32& p = row[x];
            if (p.a == 255) continue;
            p = Color32{scale(p.r, p.a), scale(p.g, p.a), scale(p.b, p.a), p.a};
        }
    }
}

}  // namespace quench::tool::pixels
