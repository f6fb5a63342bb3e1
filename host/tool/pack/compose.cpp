/*
 * Builds one atlas page by running a task per placed item over a shared, initially transparent
 * pixel buffer. Each task finds its region, turns the pixels into a temporary image if the layout
 * asks for it, blits them into the item's cell and finally repeats the sprite's edges outward. The
 * tasks take no locks, so the layout must keep their cells and extruded borders apart.
 */
#include "pack/compose.hpp"

#include <algorithm>
#include <cstring>

namespace quench::tool::pack {

Image rotate_clockwise(const Color32* pixels, int32_t w, int32_t h, int32_t stride) {
    Image out;
    out.width = h;
    out.height = w;
    out.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        const Color32* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        // Source row y becomes one output column. With w = 3 and h = 2, pixel (0, 0) lands in
        // column 1 of row 0, index 1.
        const int32_t column = h - 1 - y;
        for (int32_t x = 0; x < w; ++x) out.pixels[static_cast<std::size_t>(x) * h + column] = src[x];
    }
    return out;
}

Image rotate_counter_clockwise(const Color32* pixels, int32_t w, int32_t h, int32_t stride) {
    Image out;
    out.width = h;
    out.height = w;
    out.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        const Color32* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        // With w = 3 and h = 2, pixel (0, 0) lands at row 2, column 0, index 4.
        for (int32_t x = 0; x < w; ++x) out.pixels[static_cast<std::size_t>(w - 1 - x) * h + y] = src[x];
    }
    return out;
}

namespace {

// Repeats the outermost rows and columns of the w x h block at (x, y) outward
// by `extrude` pixels, corners included.
void extrude_edges(Image& page, int32_t x, int32_t y, int32_t w, int32_t h, int32_t extrude) {
    // There is no bounds check, so the page must have extrude pixels of room on every side of the
    // block.
    auto at = [&](int32_t px, int32_t py) -> Color32& {
        return page.pixels[static_cast<std::size_t>(py) * page.width + px];
    };
    for (int32_t py = y; py < y + h; ++py) {
        const Color32 left = at(x, py), right = at(x + w - 1, py);
        for (int32_t k = 1; k <= extrude; ++k) at(x - k, py) = left, at(x + w - 1 + k, py) = right;
    }
    // The row includes the side pixels written above, which is how the corners get filled; the
    // sides must come first. For w = 10 and extrude = 2 it spans 14 pixels.
    const std::size_t rowBytes = sizeof(Color32) * static_cast<std::size_t>(w + 2 * extrude);
    for (int32_t k = 1; k <= extrude; ++k) {
        std::memcpy(&at(x - extrude, y - k), &at(x - extrude, y), rowBytes);
        std::memcpy(&at(x - extrude, y + h - 1 + k), &at(x - extrude, y + h - 1), rowBytes);
    }
}

}  // namespace

Image compose_page(const PageLayout& layout, const PageGaps& gaps, std::span<const RegionSource> regions,
                   const BlitFn& blit, const ParallelFor& parallel, bool counterClockwise) {
    Image page;
    page.width = layout.width;
    page.height = layout.height;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, Color32{0, 0, 0, 0});

    parallel(layout.items.size(), [&](std::size_t i) {
        const PlacedItem& item = layout.items[i];
        const RegionSource& source = regions[item.item];
        const Image& image = *source.image;
        const RectInt& r = source.rect;
        // Declared outside the branch because pixels may point into it until the blit is done.
        Image turned;
        const Color32* pixels = image.pixels.data();
        int4 from{r.x, r.y, r.width, r.height};
        int32_t stride = image.width;
        if (item.rotated) {
            const Color32* corner = pixels + static_cast<std::size_t>(r.y) * image.width + r.x;
            turned = counterClockwise ? rotate_counter_clockwise(corner, r.width, r.height, image.width)
                                      : rotate_clockwise(corner, r.width, r.height, image.width);
            pixels = turned.pixels.data();
            // The turned copy holds just the region, so the origin, size and stride must all
            // change together.
            from = {0, 0, turned.width, turned.height};
            stride = turned.width;
        }
        // The size passed is the region's own, before any turn.
        const ItemPlacement at = place_item(item, r.width, r.height, gaps, page.width, page.height);
        blit(pixels, from, at.cell, stride, page.width, page.pixels.data());
        // Extrusion copies pixels from the page, so it has to follow the blit.
        if (gaps.extrude > 0)
            extrude_edges(page, at.sprite.x, at.sprite.y, at.sprite.width, at.sprite.height, gaps.extrude);
    });
    return page;
}

}  // namespace quench::tool::pack
