// Scaled copies of sprites for the atlas variants (--scale).
#pragma once

#include <cstdint>

#include "image/image.hpp"

namespace quench::tool::pixels {

// The side of a variant: side * scale rounded half up, at least 1 for a
// non-empty side, so that every sprite keeps a frame in every variant.
int32_t scaled_side(int32_t side, double scale);

// `image` resampled to scaled_side(width) x scaled_side(height) with a
// Mitchell-Netravali filter (B = C = 1/3) with clamped edges, weighted by
// alpha: colour is filtered premultiplied and divided back, so transparent
// pixels lend no colour to their visible neighbours. Scale 1 is an exact copy.
Image resample(const Image& image, double scale);

enum class ResizeFilter : uint8_t { Box, Mitchell };

// `image` resampled to width x height (both at least 1) with clamped edges.
// Straight alpha weights colour by alpha as resample does; premultiplied
// pixels are filtered as they are.
Image resize(const Image& image, int32_t width, int32_t height, ResizeFilter filter, bool premultiplied);

}  // namespace quench::tool::pixels
