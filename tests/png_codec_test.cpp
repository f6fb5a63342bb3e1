// The PNG encoder's strips: compressed apart, joined into one zlib stream,
// encoded on any number of threads to the same bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

#include <quench/runtime.hpp>

#include "image/deflate_strips.hpp"
#include "image/image.hpp"
#include "image/png_encoding.hpp"

namespace {

using quench::tool::DeflatedStrip;
using quench::tool::Image;

// Bytes with long runs, short repeats and noise, so that the compressor ends
// its blocks at every bit position.
std::vector<uint8_t> mixed_bytes(std::size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n;) {
        const std::size_t run = std::min<std::size_t>(n - i, 1 + rng() % 3000);
        const uint32_t kind = rng() % 3;
        for (std::size_t k = 0; k < run; ++k, ++i)
            out[i] = kind == 0 ? 0 : kind == 1 ? uint8_t(k % 7) : uint8_t(rng());
    }
    return out;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& zlib, std::size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, zlib.data(), zlib.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(DeflateStrips, JoinedStripsInflateToTheirConcatenation) {
    for (int level : {0, 1, 6, 12}) {
        for (uint32_t seed = 0; seed < 12; ++seed) {
            SCOPED_TRACE("level " + std::to_string(level) + " seed " + std::to_string(seed));
            const std::vector<uint8_t> data = mixed_bytes(level == 12 ? 60000 : 400000, seed);
            // Cuts at random points, with an empty strip and a one-byte strip among them.
            std::mt19937 rng(seed);
            std::vector<std::size_t> cuts = {0, 0, 1};
            for (int k = 0; k < 5; ++k) cuts.push_back(rng() % data.size());
            cuts.push_back(data.size());
            std::sort(cuts.begin(), cuts.end());
            std::vector<DeflatedStrip> strips;
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
                strips.push_back(quench::tool::deflate_strip(std::span(data).subspan(cuts[k], cuts[k + 1] - cuts[k]),
                                                             level, k + 2 == cuts.size()));
            std::vector<uint8_t> zlib;
            quench::tool::append_zlib_stream(zlib, strips, level);
            EXPECT_EQ(inflate_all(zlib, data.size()), data);
        }
    }
}

// Noise beside flat and striped areas, so that strips choose different filters.
Image page_like(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    Image image{w, h, std::vector<Color32>(static_cast<std::size_t>(w) * h)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = rng();
            Color32& p = image.pixels[static_cast<std::size_t>(y) * w + x];
            if (y < h / 3)
                p = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
            else if (y < 2 * h / 3)
                p = {uint8_t(x), uint8_t(x * 3), 0, uint8_t(x < w / 2 ? 0 : 255)};
            else
                p = {uint8_t(x + y), uint8_t(y), uint8_t(x ^ y), 200};
        }
    return image;
}

TEST(PngEncoding, StripsGiveTheSameBytesOnAnyThreadsAndDecodeToThePixels) {
    quench::Runtime runtime;
    quench::ThreadPool& pool = runtime.pool();
    struct Case {
        int32_t w, h;
        int level;
    };
    // Sizes around one strip (about 1 MiB of filtered rows) and several, one
    // row per strip for the widest.
    const Case cases[] = {{512, 511, 1}, {512, 513, 1}, {700, 1300, 0}, {700, 1300, 1}, {700, 1300, 6},
                          {1000, 600, 10}, {300, 1000, 12}, {70000, 5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " level " + std::to_string(c.level));
        const Image image = page_like(c.w, c.h, static_cast<uint32_t>(c.w + c.h));
        const std::vector<uint8_t> serial = quench::tool::encode_png(image, c.level);
        quench::tool::PngEncoding encoding(image, c.level);
        std::atomic<std::size_t> next{0};
        pool.run(pool.size(), [&](unsigned) {
            for (std::size_t s; (s = next.fetch_add(1)) < encoding.strips();) encoding.encode_strip(s);
        });
        EXPECT_EQ(encoding.finish(), serial);
        const Image back = quench::tool::decode_png(serial, "strips.png", {100000, int64_t{1} << 30});
        ASSERT_EQ(back.pixels.size(), image.pixels.size());
        EXPECT_EQ(std::memcmp(back.pixels.data(), image.pixels.data(), image.pixels.size() * 4), 0);
    }
}

}  // namespace
