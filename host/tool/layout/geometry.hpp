// Where a placed item's pixels go on its page. The layout places items that
// are regions grown by their extrusion; frames, composition and extrusion all
// take their positions from place_item, so they cannot disagree.
#pragma once

#include <quench/abi.h>

#include <cstdint>

#include "layout/layout.hpp"

namespace quench::tool::pack {

// Page arithmetic, the one place for it. An item's slot carries the padding
// on its right and bottom, so a page's bin (what its slots fill) is the page
// less its borders plus one padding: the last column's padding falls off.
int32_t ceil_pot(int32_t v);   // the smallest power of two >= v (1 for v <= 1)
int32_t floor_pot(int32_t v);  // the largest power of two <= v (1 for v < 2)
int32_t bin_side(int32_t page, const LayoutOptions& options);
int32_t page_side(int32_t bin, const LayoutOptions& options);
struct PageSize {
    int32_t width = 0, height = 0;
};
// The page for a used extent of width x height, rounded as the options demand
// (powers of two, square).
PageSize rounded_page(int32_t width, int32_t height, const LayoutOptions& options);

// The gaps a layout was made with.
struct PageGaps {
    int32_t padding = 0;  // between two items (the layout keeps it)
    int32_t extrude = 0;  // edge pixels repeated outward on every side of a sprite
};

// The layout item for a w x h region: the region with its extrusion on every side.
LayoutItem layout_item(int32_t w, int32_t h, const PageGaps& gaps);

struct ItemPlacement {
    RectInt sprite{};  // the sprite's pixels on the page, as placed (h x w when turned)
    RectInt band{};    // the sprite with its extrusion band around it
    // The blit's cell: the sprite with its share of the gap, symmetric and on
    // the page, so that the blit's centring lands the sprite exactly on `sprite`.
    int4 cell{};
};

// `item` holds a w x h region (before turning) on a page of pageWidth x pageHeight.
ItemPlacement place_item(const PlacedItem& item, int32_t w, int32_t h, const PageGaps& gaps, int32_t pageWidth,
                         int32_t pageHeight);

}  // namespace quench::tool::pack
