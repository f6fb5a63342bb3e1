// The host's trimming rules on top of the library's tight rectangle: an alpha
// threshold (the library counts every pixel with alpha > 0) and a margin.
#pragma once

#include <quench/abi.h>

#include <cstdint>

#include "image/image.hpp"

namespace quench::tool::pixels {

// What trimming keeps beyond the library's rule (alpha > 0, tight).
struct TrimRules {
    uint8_t alpha_threshold = 0;  // alpha <= this counts as transparent
    int32_t margin = 0;           // pixels kept around the tight rectangle
};

// The tight rectangle of the pixels with alpha > threshold, in the library's
// form: {width, height, 0, 0} when there is none. With threshold 0 it equals
// the library's answer.
RectInt threshold_rect(const Image& image, uint8_t threshold);

// A copy of `image` whose alpha is 0 where it is <= threshold and 255 above,
// and whose colour is 0: the library's tight rect of it is threshold_rect.
Image threshold_mask(const Image& image, uint8_t threshold);

// `rect` (a tight rectangle with width and height > 0) grown by `margin`
// pixels on every side, kept inside the width x height image. An empty
// rectangle stays empty: a margin never makes an invisible sprite visible.
RectInt with_margin(const RectInt& rect, int32_t margin, int32_t width, int32_t height);

}  // namespace quench::tool::pixels
