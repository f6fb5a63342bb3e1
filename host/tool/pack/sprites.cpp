#include "pack/sprites.hpp"

#include <cstring>
#include <unordered_map>

namespace quench::tool::pack {

namespace {

const Color32* row(const Image& image, const RectInt& r, int32_t y) {
    return image.pixels.data() + static_cast<std::size_t>(r.y + y) * image.width + r.x;
}

// FNV-1a over the rectangle's size and pixels, one row at a time.
uint64_t content_hash(const Image& image, const RectInt& r) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    };
    mix(&r.width, sizeof r.width);
    mix(&r.height, sizeof r.height);
    for (int32_t y = 0; y < r.height; ++y) mix(row(image, r, y), sizeof(Color32) * r.width);
    return h;
}

bool same_content(const Image& a, const RectInt& ra, const Image& b, const RectInt& rb) {
    if (ra.width != rb.width || ra.height != rb.height) return false;
    for (int32_t y = 0; y < ra.height; ++y) {
        if (std::memcmp(row(a, ra, y), row(b, rb, y), sizeof(Color32) * ra.width) != 0) return false;
    }
    return true;
}

}  // namespace

SpriteSet make_sprites(std::span<const Image> images, std::span<const std::string> names,
                       std::span<const RectInt> rects, TrimMode mode, const ParallelFor& parallel) {
    SpriteSet set;
    set.sprites.resize(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        Sprite& s = set.sprites[i];
        s.name = names[i];
        s.source_w = images[i].width;
        s.source_h = images[i].height;
        if (mode == TrimMode::None) {
            s.rect = {0, 0, s.source_w, s.source_h};
        } else if (rects[i].width > 0 && rects[i].height > 0) {
            s.rect = rects[i];
        } else {
            s.rect = {0, 0, 0, 0};
        }
    }

    std::vector<uint64_t> hashes(images.size());
    parallel(images.size(), [&](std::size_t i) { hashes[i] = content_hash(images[i], set.sprites[i].rect); });

    std::unordered_map<uint64_t, std::vector<int32_t>> byHash;  // hash -> regions
    for (std::size_t i = 0; i < images.size(); ++i) {
        Sprite& s = set.sprites[i];
        if (s.rect.width == 0 || s.rect.height == 0) {
            ++set.empty;
            continue;
        }
        std::vector<int32_t>& candidates = byHash[hashes[i]];
        for (int32_t region : candidates) {
            const uint32_t first = set.regions[region].sprite;
            if (same_content(images[first], set.sprites[first].rect, images[i], s.rect)) {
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
