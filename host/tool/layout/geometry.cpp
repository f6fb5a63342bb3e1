#include "layout/geometry.hpp"

#include <algorithm>

namespace quench::tool::pack {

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
    const int32_t gx = std::min({share, p.sprite.x, pageWidth - (p.sprite.x + w)});
    const int32_t gy = std::min({share, p.sprite.y, pageHeight - (p.sprite.y + h)});
    p.cell = {p.sprite.x - gx, p.sprite.y - gy, w + 2 * gx, h + 2 * gy};
    return p;
}

}  // namespace quench::tool::pack
