/*
 * Converts between page and bin sizes and turns placed items into pixel rectangles. Items are
 * grown by layout_item before packing and place_item takes that extrusion off again, so both need
 * the same gaps.
 */
#include "layout/geometry.hpp"

#include <algorithm>

namespace quench::tool::pack {

int32_t ceil_pot(int32_t v) {
    int32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

int32_t floor_pot(int32_t v) {
    // Comparing with v / 2 keeps p from passing v or overflowing: for 100, 32 <= 50 gives 64, then
    // 64 > 50 stops.
    int32_t p = 1;
    while (p <= v / 2) p <<= 1;
    return p;
}

int32_t bin_side(int32_t page, const LayoutOptions& options) { return page - 2 * options.border + options.padding; }

int32_t page_side(int32_t bin, const LayoutOptions& options) { return bin + 2 * options.border - options.padding; }

PageSize rounded_page(int32_t width, int32_t height, const LayoutOptions& options) {
    if (options.pot) width = ceil_pot(width), height = ceil_pot(height);
    // Squaring comes last because the larger of two powers of two is still one: 100x300 becomes
    // 128x512, then 512x512.
    if (options.square) width = height = std::max(width, height);
    return {width, height};
}

LayoutItem layout_item(int32_t w, int32_t h, const PageGaps& gaps) {
    return {w + 2 * gaps.extrude, h + 2 * gaps.extrude};
}

ItemPlacement place_item(const PlacedItem& item, int32_t w, int32_t h, const PageGaps& gaps, int32_t pageWidth,
                         int32_t pageHeight) {
    if (item.rotated) std::swap(w, h);
    ItemPlacement p;
    const int32_t e = gaps.extrude;
    p.sprite = {item.x + e, item.y + e, w, h};
    p.band = {item.x, item.y, w + 2 * e, h + 2 * e};
    // Half the padding belongs to each neighbour; near the page edge the share
    // shrinks on both sides alike, which keeps the centred copy in place.
    const int32_t share = e + gaps.padding / 2;
    // With extrude 2 and padding 4 the share is 4, but a sprite at x = 2 gets gx = 2, so its cell
    // starts at 0.
    const int32_t gx = std::min({share, p.sprite.x, pageWidth - (p.sprite.x + w)});
    const int32_t gy = std::min({share, p.sprite.y, pageHeight - (p.sprite.y + h)});
    p.cell = {p.sprite.x - gx, p.sprite.y - gy, w + 2 * gx, h + 2 * gy};
    return p;
}

}  // namespace quench::tool::pack
