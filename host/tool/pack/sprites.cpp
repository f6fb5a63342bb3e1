/*
 * Decides which pixels of each image get packed and which sprites can share one stored block.
 * make_sprites first settles every rectangle, then hashes the contents in parallel, then assigns
 * regions in a serial pass. The hash narrows the search and a pixel comparison makes the decision,
 * so a collision cannot join different sprites. Hash and comparison both view pixels through
 * visible_bits and must keep doing so, or sprites that look alike would land in different buckets
 * and never be compared.
 */
#include "pack/sprites.hpp"

#include <cstring>
#include <unordered_map>

#include "pixels/visible.hpp"

namespace quench::tool::pack {

namespace {

// Row y counts from the top of the rectangle, which must lie inside the image. For a 16 wide image
// and a rectangle at x 4, y 2, row 1 starts at pixel (2 + 1) * 16 + 4 = 52.
const Color32* row(const Image& image, const RectInt& r, int32_t y) {
    return image.pixels.data() + static_cast<std::size_t>(r.y + y) * image.width + r.x;
}

// FNV-1a over the rectangle's size and what can be seen of its pixels
// (visible_bits), one row at a time.
uint64_t content_hash(const Image& image, const RectInt& r, uint64_t h = 1469598103934665603ull) {
    auto mix = [&](uint32_t word) {
        for (int i = 0; i < 4; ++i) h = (h ^ ((word >> (8 * i)) & 0xff)) * 1099511628211ull;
    };
    // The size goes in first, so that a 2x3 and a 3x2 block with the same run of pixels start from
    // different states.
    mix(static_cast<uint32_t>(r.width));
    mix(static_cast<uint32_t>(r.height));
    for (int32_t y = 0; y < r.height; ++y) {
        const Color32* p = row(image, r, y);
        for (int32_t x = 0; x < r.width; ++x) mix(pixels::visible_bits(p[x]));
    }
    return h;
}

// Whether the two rectangles look the same: equal alpha everywhere and equal
// colour wherever alpha is above 0.
bool same_content(const Image& a, const RectInt& ra, const Image& b, const RectInt& rb) {
    // Also keeps the row comparison below, which uses ra's width for both sides, within rb.
    if (ra.width != rb.width || ra.height != rb.height) return false;
    for (int32_t y = 0; y < ra.height; ++y) {
        const Color32* pa = row(a, ra, y);
        const Color32* pb = row(b, rb, y);
        // A shortcut for identical rows. A mismatch proves nothing yet, as the bytes may differ
        // just in colour under zero alpha, so the pixels are then compared one by one.
        if (std::memcmp(pa, pb, sizeof(Color32) * ra.width) == 0) continue;
        for (int32_t x = 0; x < ra.width; ++x) {
            if (pixels::visible_bits(pa[x]) != pixels::visible_bits(pb[x])) return false;
        }
    }
    return true;
}

}  // namespace

SpriteSet make_sprites(std::span<const Image> images, std::span<const std::string> names,
                       std::span<const RectInt> rects, TrimMode mode, const ParallelFor& parallel,
                       std::span<const std::vector<Image>> maps) {
    SpriteSet set;
    set.sprites.resize(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        Sprite& s = set.sprites[i];
        s.name = names[i];
        s.source_w = images[i].width;
        s.source_h = images[i].height;
        // rects is not read in this mode, and a fully transparent image still gets a region and is
        // not counted as empty.
        if (mode == TrimMode::None) {
            s.rect = {0, 0, s.source_w, s.source_h};
        } else if (rects[i].width > 0 && rects[i].height > 0) {
            s.rect = rects[i];
        } else {
            // A rectangle with one side at zero, such as 5x0, becomes 0x0.
            s.rect = {0, 0, 0, 0};
        }
    }

    // Sized before the parallel run, so each task writes just its own element.
    std::vector<uint64_t> hashes(images.size());
    parallel(images.size(), [&](std::size_t i) {
        hashes[i] = content_hash(images[i], set.sprites[i].rect);
        // Each map's hash starts from the one so far, so a single value covers the image and its
        // maps in order.
        for (const std::vector<Image>& map : maps) hashes[i] = content_hash(map[i], set.sprites[i].rect, hashes[i]);
    });
    // Sprites share a region only if every map agrees too.
    auto same_everywhere = [&](std::size_t a, std::size_t b) {
        const RectInt& ra = set.sprites[a].rect;
        const RectInt& rb = set.sprites[b].rect;
        if (!same_content(images[a], ra, images[b], rb)) return false;
        for (const std::vector<Image>& map : maps)
            if (!same_content(map[a], ra, map[b], rb)) return false;
        return true;
    };

    std::unordered_map<uint64_t, std::vector<int32_t>> byHash;  // hash -> regions
    // Running serially in input order makes region numbers independent of thread timing. Images A,
    // B, A and an empty one get regions 0, 1, 0 and -1, with one duplicate and one empty.
    for (std::size_t i = 0; i < images.size(); ++i) {
        Sprite& s = set.sprites[i];
        if (s.rect.width == 0 || s.rect.height == 0) {
            ++set.empty;
            continue;
        }
        std::vector<int32_t>& candidates = byHash[hashes[i]];
        // Comparing with a region's first sprite is enough, because every sprite that joined it
        // looks the same as that one.
        for (int32_t region : candidates) {
            const uint32_t first = set.regions[region].sprite;
            if (same_everywhere(first, i)) {
                s.region = region;
                break;
            }
        }
        if (s.region >= 0) {
            ++set.duplicates;
            continue;
        }
        s.region = static_cast<int32_t>(set.regions.size());
        candidates.push_back(s.region);
        set.regions.push_back({static_cast<uint32_t>(i), s.rect.width, s.rect.height});
    }
    return set;
}

}  // namespace quench::tool::pack
