// Scale variants' resampling against an independent reference
// (support/resample_model.hpp): the same filter in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "pixels/resample.hpp"
#include "support/resample_model.hpp"

namespace {

using quench::test::Reference;
using quench::test::reference_resample;
using quench::tool::Image;
namespace px = quench::tool::pixels;

// Sprite-like art: smooth colour, a soft-edged disc of alpha, a hard hole.
Image sprite(std::mt19937& rng, int w, int h) {
    Image image{w, h, {}};
    std::uniform_real_distribution<double> unit(0, 1);
    const double cx = w * (0.3 + 0.4 * unit(rng)), cy = h * (0.3 + 0.4 * unit(rng)), r = std::min(w, h) * 0.4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double a = std::clamp((r - d) / 2 + 0.5, 0.0, 1.0);
            const bool hole = (x / 3 + y / 3) % 7 == 0;
            image.pixels.push_back({uint8_t(255 * x / std::max(1, w - 1)), uint8_t(unit(rng) * 40 + 100),
                                    uint8_t(255 * y / std::max(1, h - 1)), uint8_t(hole ? 0 : std::lround(a * 255))});
        }
    return image;
}

TEST(Resample, MatchesTheReferenceMitchellFilter) {
    std::mt19937 rng(2);
    struct Case {
        int w, h;
        double scale;
    };
    const Case cases[] = {
        {64, 48, 0.5},  {63, 47, 0.5}, {17, 9, 0.5},    // halving, even and odd sides (8.5 rounds up)
        {40, 40, 0.25}, {50, 30, 0.3}, {33, 21, 0.75},  // other shrinks
        {20, 16, 2.0},  {13, 9, 1.5},                   // enlarging
        {5, 3, 0.1},                                    // to a 1x1 (sides never reach 0)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " x" + std::to_string(c.scale));
        const Image image = sprite(rng, c.w, c.h);
        const Image out = px::resample(image, c.scale);
        ASSERT_EQ(out.width, px::scaled_side(c.w, c.scale));
        ASSERT_EQ(out.height, px::scaled_side(c.h, c.scale));
        ASSERT_EQ(out.width, std::max(1L, std::lround(c.w * c.scale)));
        const Reference ref = reference_resample(image, out.width, out.height);
        double worstAlpha = 0, worstColour = 0;
        for (std::size_t i = 0; i < out.pixels.size(); ++i) {
            const Color32 p = out.pixels[i];
            const double* want = &ref.rgba[i * 4];
            worstAlpha = std::max(worstAlpha, std::abs(p.a - want[3]));
            // Colour divided by a small alpha is ill-conditioned and hardly seen.
            if (want[3] >= 16) {
                const double got[3] = {double(p.r), double(p.g), double(p.b)};
                for (int k = 0; k < 3; ++k) worstColour = std::max(worstColour, std::abs(got[k] - want[k]));
            }
        }
        EXPECT_LE(worstAlpha, 0.6);  // the reference rounded: within float noise of 0.5
        EXPECT_LE(worstColour, 0.6);
    }
}

TEST(Resample, KeepsTransparentColourOutOfVisiblePixels) {
    // Opaque red beside transparent green: the shrunk edge stays pure red,
    // as it would not if the green were filtered at full weight.
    Image image{16, 4, {}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) image.pixels.push_back(x < 8 ? Color32{255, 0, 0, 255} : Color32{0, 255, 0, 0});
    const Image out = px::resample(image, 0.5);
    for (const Color32& p : out.pixels) {
        if (p.a == 0) continue;
        EXPECT_GE(p.r, 254);
        EXPECT_LE(p.g, 1);
    }
}

TEST(Resample, ScaleOneIsAnExactCopy) {
    std::mt19937 rng(4);
    const Image image = sprite(rng, 9, 7);
    const Image out = px::resample(image, 1.0);
    ASSERT_EQ(out.pixels.size(), image.pixels.size());
    EXPECT_EQ(0, std::memcmp(out.pixels.data(), image.pixels.data(), image.pixels.size() * sizeof(Color32)));
}

}  // namespace
