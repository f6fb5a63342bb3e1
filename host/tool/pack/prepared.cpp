/*
 * Cuts decoded images down to the pixels a packing job needs, then builds two views of the
 * resulting sprites. The composing view has rectangles that start at 0,0 in the cut pixels, while
 * the framing view has rectangles and sizes that refer to the source images. prepare_sprites runs
 * first and prepared_job takes its result, with inputs, modes and sprites matched by index
 * throughout.
 */
#include "pack/prepared.hpp"

#include <algorithm>
#include <cstring>

namespace quench::tool::pack {

namespace {

// The pixels of `image` inside `r` (which lies inside it), rows back to back.
std::vector<Color32> cut(const Image& image, const RectInt& r) {
    std::vector<Color32> out(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
    // For an image 10 wide and r = {2, 3, 4, 2}, row 1 copies 4 pixels from index (3 + 1) * 10 + 2
    // = 42 to index 4.
    for (int32_t y = 0; y < r.height; ++y)
        std::memcpy(out.data() + static_cast<std::size_t>(y) * r.width,
                    image.pixels.data() + static_cast<std::size_t>(r.y + y) * image.width + r.x,
                    sizeof(Color32) * static_cast<std::size_t>(r.width));
    return out;
}

}  // namespace

std::vector<PreparedSprite> prepare_sprites(Runtime& runtime, Decoded& decoded, std::span<const TrimMode> modes,
                                            const pixels::TrimRules& rules, const ParallelFor& parallel, bool consume,
                                            const PackObserver& observer) {
    std::vector<Image>& images = decoded.images;
    if (images.empty()) return {};
    const bool anyTrimmed = std::any_of(modes.begin(), modes.end(), [](TrimMode m) { return m != TrimMode::None; });
    // The tight rectangles alone: duplicates are found later, on the cut pixels.
    std::vector<RectInt> rects;
    // Stays empty when every mode is None, so rects[i] may be read only for an image that is
    // trimmed.
    if (anyTrimmed) rects = tight_rects(runtime, images, parallel, rules);
    std::vector<PreparedSprite> out(images.size());
    // Task i touches only element i of each vector, so the tasks need no lock.
    parallel(images.size(), [&](std::size_t i) {
        const Image& image = images[i];
        PreparedSprite& p = out[i];
        p.source_w = image.width;
        p.source_h = image.height;
        const bool whole = modes[i] == TrimMode::None;
        const bool visible = !whole && rects[i].width > 0 && rects[i].height > 0;
        p.rect = whole ? RectInt{0, 0, image.width, image.height} : visible ? rects[i] : RectInt{0, 0, 0, 0};
        p.pixels = cut(image, p.rect);
        for (std::vector<Image>& map : decoded.maps) {
            p.maps.push_back(cut(map[i], p.rect));
            if (consume) map[i] = {};
        }
        // Released last, since `image` refers to this element and the cuts above read from it.
        if (consume) images[i] = {};
        observer.advance(1);
    });
    return out;
}

PreparedJob prepared_job(std::span<const PackInput> inputs, std::vector<PreparedSprite> sprites,
                         std::span<const TrimMode> modes, TrimMode atlasMode, const ParallelFor& parallel) {
    PreparedJob job;
    const std::size_t n = sprites.size();
    // The first sprite sets the map count, so every sprite must carry at least that many maps.
    const std::size_t mapCount = n > 0 ? sprites[0].maps.size() : 0;
    std::vector<RectInt> local(n);
    std::vector<std::string> names(n);
    job.pixels.images.resize(n);
    job.pixels.maps.assign(mapCount, std::vector<Image>(n));
    for (std::size_t i = 0; i < n; ++i) {
        PreparedSprite& s = sprites[i];
        local[i] = {0, 0, s.rect.width, s.rect.height};
        names[i] = inputs[i].name;
        // Counts the source size, not the cut one, widened before multiplying so that large images
        // don't overflow 32 bits.
        job.pixels.pixels += int64_t{s.source_w} * s.source_h;
        job.pixels.images[i] = {s.rect.width, s.rect.height, std::move(s.pixels)};
        for (std::size_t m = 0; m < mapCount; ++m)
            job.pixels.maps[m][i] = {s.rect.width, s.rect.height, std::move(s.maps[m])};
    }
    // Duplicates are found on the cut pixels (maps included) as the trim phase
    // finds them on whole images, so regions come out the same and in the same order.
    job.composing.set = make_sprites(job.pixels.images, names, local, TrimMode::Trim, parallel, job.pixels.maps);
    // Only a region's first sprite is ever composed.
    std::vector<bool> first(n, false);
    for (const Region& r : job.composing.set.regions) first[r.sprite] = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (first[i]) continue;
        job.pixels.images[i] = {};
        for (std::vector<Image>& map : job.pixels.maps) map[i] = {};
    }
    // Copied before the rectangles change below, so composing keeps those that index the cut
    // pixels.
    job.framing = job.composing;
    for (std::size_t i = 0; i < n; ++i) {
        Sprite& s = job.framing.set.sprites[i];
        s.source_w = sprites[i].source_w;
        s.source_h = sprites[i].source_h;
        if (s.region >= 0) s.rect = sprites[i].rect;
        // A cropped sprite in a trimming atlas is framed as if the cut were its whole source: a
        // 64x64 image with rect {10, 12, 20, 30} becomes a 20x30 source with rect {0, 0, 20, 30}.
        if (modes[i] == TrimMode::Crop && atlasMode == TrimMode::Trim) {
            s.source_w = s.rect.width;
            s.source_h = s.rect.height;
            s.rect.x = s.rect.y = 0;
        }
    }
    return job;
}

}  // namespace quench::tool::pack
