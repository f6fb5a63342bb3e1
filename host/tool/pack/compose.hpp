// Page composition: every region's pixels blitted into its place, turned
// first when the layout turned it, then its edges extruded.
#pragma once

#include <quench/abi.h>

#include <functional>
#include <span>

#include "image/image.hpp"
#include "layout/geometry.hpp"
#include "layout/layout.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

// The library's blit: copies min(rectFrom, rectTo) pixels from the corner of
// rectFrom, centred in the cell rectTo (strides in pixels).
using BlitFn = std::function<void(const Color32* source, const int4& rectFrom, const int4& rectTo, int32_t sourceStride,
                                  int32_t outputStride, Color32* output)>;

// The pixels of one region: `rect` inside `image`.
struct RegionSource {
    const Image* image = nullptr;
    RectInt rect{};
};

// Rotates a w x h block of pixels (stride in pixels) by 90 degrees into an
// h x w image. Clockwise: source (x, y) goes to (h - 1 - y, x);
// counter-clockwise: to (y, w - 1 - x).
Image rotate_clockwise(const Color32* pixels, int32_t w, int32_t h, int32_t stride);
Image rotate_counter_clockwise(const Color32* pixels, int32_t w, int32_t h, int32_t stride);

// The page of `layout`, made with `gaps`, whose items are `regions`; rotated
// items are turned counter-clockwise when `counterClockwise`, else clockwise.
// Items write disjoint pixels, so they are composed in parallel.
Image compose_page(const PageLayout& layout, const PageGaps& gaps, std::span<const RegionSource> regions,
                   const BlitFn& blit, const ParallelFor& parallel = serial_for(), bool counterClockwise = false);

}  // namespace quench::tool::pack
