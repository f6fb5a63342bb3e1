// The generated image sets every tight-rect and parallel benchmark runs on,
// and a raw dump of them for the side-by-side script.
#pragma once

#include <quench/abi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace quench::bench {

// Deterministic across runs and machines, so every tool sees the same pixels.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint32_t>(state_ >> 11);
    }
    int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }

private:
    uint64_t state_;
};

// 64-byte aligned pixel storage.
struct PixelBuffer {
    struct Free {
        void operator()(Color32* p) const { std::free(p); }
    };
    std::unique_ptr<Color32, Free> data;
    std::size_t count = 0;
    explicit PixelBuffer(std::size_t pixels) : count(pixels) {
        const std::size_t bytes = (pixels * sizeof(Color32) + 63) / 64 * 64;
        data.reset(static_cast<Color32*>(std::aligned_alloc(64, bytes == 0 ? 64 : bytes)));
        if (!data) throw std::bad_alloc();
    }
};

// Images of one shape, back to back in one buffer (as a loader that reads a
// batch into one arena would lay them out).
struct ImageSet {
    std::string name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0;
    PixelBuffer pixels{0};

    ImageSet(std::string n, int32_t w, int32_t h, int32_t c)
        : name(std::move(n)), width(w), height(h), count(c), pixels(std::size_t(w) * h * c) {}
    std::size_t pixels_per_image() const { return std::size_t(width) * height; }
    Color32* image(int32_t i) { return pixels.data.get() + i * pixels_per_image(); }
    const Color32* image(int32_t i) const { return pixels.data.get() + i * pixels_per_image(); }
    std::size_t bytes() const { return pixels.count * sizeof(Color32); }
};

// A sprite: an opaque ellipse with a soft edge inside a transparent margin of
// about `margin` pixels on each side (a few pixels more or less per side).
inline void PaintSprite(Color32* p, int32_t w, int32_t h, int32_t margin, Rng& rng) {
    const int32_t left = margin - 3 + rng.below(7), right = margin - 3 + rng.below(7);
    const int32_t top = margin - 3 + rng.below(7), bottom = margin - 3 + rng.below(7);
    const double cx = (left + (w - right)) / 2.0, cy = (top + (h - bottom)) / 2.0;
    const double rx = (w - right - left) / 2.0, ry = (h - bottom - top) / 2.0;
    const uint8_t r = static_cast<uint8_t>(rng.next()), g = static_cast<uint8_t>(rng.next()),
                  b = static_cast<uint8_t>(rng.next());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            const double d = dx * dx + dy * dy;
            const uint8_t a = d <= 0.9 ? 255 : d <= 1.0 ? static_cast<uint8_t>(1 + (1.0 - d) * 2540) : 0;
            // Transparent pixels keep their colour: only alpha decides.
            p[std::size_t(y) * w + x] = Color32{r, g, b, a};
        }
}

inline ImageSet Sprites(std::string name, int32_t size, int32_t count, uint64_t seed) {
    ImageSet set(std::move(name), size, size, count);
    Rng rng(seed);
    for (int32_t i = 0; i < count; ++i) PaintSprite(set.image(i), size, size, size * 10 / 64, rng);
    return set;
}

enum class Fill { Empty, Full, OnePixel };

inline ImageSet Large(std::string name, int32_t size, Fill fill) {
    ImageSet set(std::move(name), size, size, 1);
    Color32* p = set.image(0);
    const uint8_t alpha = fill == Fill::Full ? 255 : 0;
    for (std::size_t i = 0; i < set.pixels_per_image(); ++i) p[i] = Color32{40, 80, 120, alpha};
    // Near the centre, off any vector or row boundary.
    if (fill == Fill::OnePixel) p[std::size_t(size / 2 + 3) * size + size / 2 - 5].a = 7;
    return set;
}

// The shapes of the comparison: cold sets are far larger than the last-level
// cache, the hot set fits in L2.
inline std::vector<ImageSet> StandardSets() {
    std::vector<ImageSet> sets;
    sets.push_back(Sprites("sprites64_cold", 64, 10000, 1));
    sets.push_back(Sprites("sprites64_hot", 64, 32, 2));
    sets.push_back(Sprites("sprites256", 256, 1000, 3));
    sets.push_back(Large("one_pixel_4096", 4096, Fill::OnePixel));
    sets.push_back(Large("full_4096", 4096, Fill::Full));
    sets.push_back(Large("empty_4096", 4096, Fill::Empty));
    return sets;
}

// <dir>/<name>.rgba holds the pixels; <dir>/<name>.txt "width height count".
inline void DumpSets(const std::vector<ImageSet>& sets, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const ImageSet& s : sets) {
        std::ofstream raw(dir / (s.name + ".rgba"), std::ios::binary);
        raw.write(reinterpret_cast<const char*>(s.pixels.data.get()), static_cast<std::streamsize>(s.bytes()));
        std::ofstream(dir / (s.name + ".txt")) << s.width << ' ' << s.height << ' ' << s.count << '\n';
    }
}

}  // namespace quench::bench
