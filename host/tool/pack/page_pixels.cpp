#include "pack/page_pixels.hpp"

#include <algorithm>
#include <vector>

#include "layout/geometry.hpp"
#include "pixels/alpha_bleed.hpp"
#include "pixels/premultiply.hpp"

namespace quench::tool::pack {

void bleed_page(Image& page, std::size_t p, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                const ParallelFor& parallel) {
    if (passes <= 0) return;
    const PageLayout& layout = laidOut.pages[p];
    // The sprite with its extrusion and half the padding on every side, cut
    // at the page edge on that side only (the blit's cell stays symmetric and
    // would leave the far side unbled next to the edge). Neighbours are apart
    // by the padding and both extrusions, so two areas never overlap.
    const int32_t share = laidOut.gaps.extrude + laidOut.gaps.padding / 2;
    std::vector<RectInt> areas;
    areas.reserve(layout.items.size());
    for (const PlacedItem& item : layout.items) {
        const Region& r = trimmed.set.regions[item.item];
        const RectInt s = place_item(item, r.w, r.h, laidOut.gaps, layout.width, layout.height).sprite;
        const int32_t x0 = std::max(0, s.x - share), y0 = std::max(0, s.y - share);
        const int32_t x1 = std::min(layout.width, s.x + s.width + share);
        const int32_t y1 = std::min(layout.height, s.y + s.height + share);
        areas.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    parallel(areas.size(), [&](std::size_t i) { pixels::bleed_alpha(pixels::part(page, areas[i]), passes); });
}

void treat_page(Image& page, std::size_t p, const Trimmed& trimmed, const LaidOut& laidOut,
                const pixels::PixelSettings& settings, const ParallelFor& parallel) {
    bleed_page(page, p, trimmed, laidOut, settings.bleed_passes(), parallel);
    if (settings.premultiply) {
        // In bands of rows, so that one large page still uses every thread.
        constexpr int32_t kRows = 64;
        const int32_t bands = (page.height + kRows - 1) / kRows;
        parallel(static_cast<std::size_t>(bands), [&](std::size_t b) {
            const int32_t y = static_cast<int32_t>(b) * kRows;
            pixels::premultiply(pixels::part(page, {0, y, page.width, std::min(kRows, page.height - y)}));
        });
    }
}

void bleed_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                 const ParallelFor& parallel) {
    for (std::size_t p = 0; p < pages.size(); ++p) bleed_page(pages[p], p, trimmed, laidOut, passes, parallel);
}

void treat_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut,
                 const pixels::PixelSettings& settings, const ParallelFor& parallel) {
    for (std::size_t p = 0; p < pages.size(); ++p) treat_page(pages[p], p, trimmed, laidOut, settings, parallel);
}

}  // namespace quench::tool::pack
