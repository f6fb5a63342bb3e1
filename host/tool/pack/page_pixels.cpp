#include "pack/page_pixels.hpp"

#include <algorithm>
#include <vector>

#include "pack/geometry.hpp"
#include "pixels/alpha_bleed.hpp"
#include "pixels/premultiply.hpp"

namespace quench::tool::pack {

void bleed_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                 const ParallelFor& parallel) {
    if (passes <= 0) return;
    struct Cell {
        Image* page;
        RectInt rect;
    };
    // The sprite with its extrusion and half the padding on every side, cut
    // at the page edge on that side only (the blit's cell stays symmetric and
    // would leave the far side unbled next to the edge). Neighbours are apart
    // by the padding and both extrusions, so two cells never overlap.
    const int32_t share = laidOut.gaps.extrude + laidOut.gaps.padding / 2;
    std::vector<Cell> cells;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const PageLayout& layout = laidOut.pages[p];
        for (const PlacedItem& item : layout.items) {
            const Region& r = trimmed.set.regions[item.item];
            const RectInt s = place_item(item, r.w, r.h, laidOut.gaps, layout.width, layout.height).sprite;
            const int32_t x0 = std::max(0, s.x - share), y0 = std::max(0, s.y - share);
            const int32_t x1 = std::min(layout.width, s.x + s.width + share);
            const int32_t y1 = std::min(layout.height, s.y + s.height + share);
            cells.push_back({&pages[p], {x0, y0, x1 - x0, y1 - y0}});
        }
    }
    parallel(cells.size(), [&](std::size_t i) { pixels::bleed_alpha(pixels::part(*cells[i].page, cells[i].rect), passes); });
}

void treat_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut,
                 const pixels::PixelSettings& settings, const ParallelFor& parallel) {
    bleed_pages(pages, trimmed, laidOut, settings.bleed_passes(), parallel);
    if (settings.premultiply) {
        parallel(pages.size(), [&](std::size_t p) { pixels::premultiply(pixels::whole(pages[p])); });
    }
}

}  // namespace quench::tool::pack
