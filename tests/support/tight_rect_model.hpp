// A plain model of the tight-rect search, written from the behaviour alone:
// the rectangle over every pixel with non-zero alpha, or {width, height, 0, 0}
// when there is none; extents wrap in 32 bits and a negative one is 0.
#pragma once

#include <quench/abi.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "quench/runtime.hpp"

// RectInt is a C record in the global namespace: its operators live there too.
inline bool operator==(const RectInt& a, const RectInt& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline std::ostream& operator<<(std::ostream& out, const RectInt& r) {
    return out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace quench::test {

inline int32_t wrapping_extent(int32_t low, int32_t high) {
    const auto extent = static_cast<int32_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u);
    return extent < 0 ? 0 : extent;
}

inline RectInt model_tight_rect(const Color32* pixels, int32_t width, int32_t height) {
    int32_t minX = width, minY = height, maxX = 0, maxY = 0;
    if (width > 0 && height > 0) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (pixels[static_cast<std::size_t>(y) * width + x].a != 0) {
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                    maxX = std::max(maxX, x);
                    maxY = std::max(maxY, y);
                }
    } else if (width == 0 || height == 0) {
        return RectInt{width, height, 0, 0};
    }
    return RectInt{minX, minY, wrapping_extent(minX, maxX), wrapping_extent(minY, maxY)};
}

// Owned random images: mostly transparent, with a few opaque pixels (or none,
// or all) so that rectangles of every shape occur; colour bytes are noise.
struct RandomImages {
    std::vector<std::vector<Color32>> storage;
    std::vector<ImageRef> refs;

    RandomImages(std::size_t count, uint32_t seed, int32_t maxSide = 40) {
        std::mt19937 rng(seed);
        auto below = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
        storage.resize(count);
        refs.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const int32_t w = below(maxSide + 1), h = below(maxSide + 1);
            auto& pixels = storage[i];
            pixels.resize(static_cast<std::size_t>(w) * h);
            const int mode = below(8);
            for (auto& p : pixels) {
                p = Color32{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
                if (mode == 0 || (mode > 1 && below(200) == 0)) p.a = static_cast<uint8_t>(1 + below(255));
            }
            refs[i] = ImageRef{pixels.empty() ? nullptr : pixels.data(), w, h};
        }
    }
};

}  // namespace quench::test
