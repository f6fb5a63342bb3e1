// The pixel passes of the packer, each against a plain model written from its
// contract: alpha bleeding, premultiplying, clearing transparent colour, the
// visible-only comparison, the alpha threshold (host scan and mask through the
// library) and the trim margin, and how map files are told from sprites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <quench/runtime.hpp>

#include "image/image.hpp"
#include "pack/sprites.hpp"
#include "pixels/alpha_bleed.hpp"
#include "pixels/maps.hpp"
#include "pixels/pixel_settings.hpp"
#include "pixels/premultiply.hpp"
#include "pixels/trim_rules.hpp"
#include "pixels/visible.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::tool::Image;
namespace px = quench::tool::pixels;

bool same(const Color32& a, const Color32& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
Color32& at(Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }

// Random colour everywhere; alpha 0 on about `clear` of the pixels (in
// blobs, so that some transparent pixels lie far from any visible one), and
// small alphas often, so that thresholds have pixels on both sides.
Image random_image(std::mt19937& rng, int w, int h, double clear) {
    Image image{w, h, std::vector<Color32>(std::size_t(w) * h)};
    std::uniform_real_distribution<double> unit(0, 1);
    const double cx = unit(rng) * w, cy = unit(rng) * h, radius = std::sqrt(clear * w * h / 3.14159);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto v = static_cast<uint32_t>(rng());
            Color32 c{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            if (c.a > 200) c.a = 255;
            if (c.a < 40) c.a = c.a % 6;
            if (std::hypot(x - cx, y - cy) < radius || unit(rng) < clear / 4) c.a = 0;
            at(image, x, y) = c;
        }
    return image;
}

// ---- alpha bleed ------------------------------------------------------------

// The model: each alpha-0 pixel's Chebyshev distance to the nearest visible
// pixel, by brute force; pixels at distance d <= passes take the colour of
// their first neighbour at distance < d (left, up, right, down, up-left,
// up-right, down-left, down-right), the others are untouched.
Image model_bleed(Image image, int passes) {
    const int w = image.width, h = image.height;
    constexpr int kFar = 1 << 30;
    std::vector<int> distance(std::size_t(w) * h, kFar);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u)
                    if (at(image, u, v).a != 0)
                        distance[std::size_t(y) * w + x] =
                            std::min(distance[std::size_t(y) * w + x], std::max(std::abs(u - x), std::abs(v - y)));
    for (int d = 1; d <= passes; ++d) {
        Image before = image;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (distance[std::size_t(y) * w + x] != d) continue;
                const int order[8][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
                for (const auto& [dx, dy] : order) {
                    const int u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= w || v >= h || distance[std::size_t(v) * w + u] >= d) continue;
                    const Color32 c = at(before, u, v);
                    Color32& p = at(image, x, y);
                    p.r = c.r, p.g = c.g, p.b = c.b;
                    break;
                }
            }
    }
    return image;
}

TEST(AlphaBleed, MatchesTheNearestVisibleModel) {
    std::mt19937 rng(17);
    struct Case {
        int w, h;
        double clear;
        int passes;
    };
    const Case cases[] = {
        {1, 1, 0.0, 3},     {1, 1, 1.0, 3},  // a single pixel, visible or not
        {9, 1, 0.5, 2},     {1, 9, 0.5, 2},  // one row, one column
        {17, 13, 0.3, 1},   {17, 13, 0.6, 2}, {23, 19, 0.8, 4},
        {31, 8, 0.9, 8},    {12, 12, 1.0, 5},  // nothing visible: nothing to bleed from
        {20, 20, 0.7, 0},                      // no passes: untouched
        {16, 16, 0.6, 300},                    // more passes than the pass counter holds
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " clear " + std::to_string(c.clear) +
                         " passes " + std::to_string(c.passes) + " round " + std::to_string(round));
            Image image = random_image(rng, c.w, c.h, c.clear);
            const Image expected = model_bleed(image, c.passes);
            px::bleed_alpha(px::whole(image), c.passes);
            for (std::size_t i = 0; i < image.pixels.size(); ++i)
                ASSERT_TRUE(same(image.pixels[i], expected.pixels[i])) << "pixel " << i;
        }
    }
}

TEST(AlphaBleed, StaysInsideItsBlock) {
    // A block inside a larger image: pixels around it are neither read nor written.
    std::mt19937 rng(5);
    Image image = random_image(rng, 20, 16, 0.7);
    Image inner{10, 8, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) inner.pixels.push_back(at(image, 5 + x, 4 + y));
    const Image expected = model_bleed(inner, 3);
    const Image before = image;
    px::bleed_alpha(px::part(image, {5, 4, 10, 8}), 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 5 && x < 15 && y >= 4 && y < 12;
            const Color32 want =
                inside ? expected.pixels[std::size_t(y - 4) * 10 + (x - 5)] : before.pixels[std::size_t(y) * 20 + x];
            ASSERT_TRUE(same(at(image, x, y), want)) << x << "," << y;
        }
}

// ---- premultiply, clear, visible --------------------------------------------

TEST(Premultiply, RoundsEveryColourAndAlphaToNearest) {
    Image image{256, 256, {}};
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
            image.pixels.push_back({uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(a)});
    px::premultiply(px::whole(image));
    auto ref = [](int c, int a) { return uint8_t(std::lround(c * a / 255.0)); };
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c) {
            const Color32 p = at(image, c, a);
            ASSERT_TRUE(same(p, {ref(c, a), ref(255 - c, a), ref(c / 2, a), uint8_t(a)})) << c << " " << a;
        }
}

TEST(ClearTransparent, ZeroesOnlyInvisibleColour) {
    std::mt19937 rng(3);
    Image image = random_image(rng, 19, 11, 0.5);
    const Image before = image;
    px::clear_transparent(px::whole(image));
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        const Color32 want = before.pixels[i].a == 0 ? Color32{0, 0, 0, 0} : before.pixels[i];
        ASSERT_TRUE(same(image.pixels[i], want));
        EXPECT_EQ(px::visible_bits(image.pixels[i]), px::visible_bits(before.pixels[i]));
    }
}

TEST(VisibleBits, ColourCountsOnlyWhereAlphaIsAboveZero) {
    EXPECT_EQ(px::visible_bits({9, 8, 7, 0}), px::visible_bits({0, 0, 0, 0}));
    EXPECT_NE(px::visible_bits({9, 8, 7, 1}), px::visible_bits({0, 0, 0, 1}));
    EXPECT_NE(px::visible_bits({0, 0, 0, 1}), px::visible_bits({0, 0, 0, 0}));  // alpha counts everywhere
}

TEST(VisibleDuplicates, InvisibleColourNeverSplitsSpritesButMapsDo) {
    // Four sprites with the same visible pixels; b differs only under alpha 0,
    // c in one visible colour, d in its map only.
    auto sprite = [](Color32 hidden, Color32 shown) { return Image{3, 1, {Color32{1, 2, 3, 255}, hidden, shown}}; };
    const std::vector<Image> images = {sprite({0, 0, 0, 0}, {5, 5, 5, 9}), sprite({200, 100, 50, 0}, {5, 5, 5, 9}),
                                       sprite({0, 0, 0, 0}, {5, 5, 6, 9}), sprite({7, 7, 7, 0}, {5, 5, 5, 9})};
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    const std::vector<RectInt> rects(4, RectInt{0, 0, 3, 1});
    namespace pk = quench::tool::pack;
    const pk::SpriteSet plain = pk::make_sprites(images, names, rects, pk::TrimMode::Trim);
    EXPECT_EQ(plain.regions.size(), 2u);  // {a, b, d} and {c}
    EXPECT_EQ(plain.sprites[1].region, plain.sprites[0].region);
    EXPECT_EQ(plain.sprites[3].region, plain.sprites[0].region);

    std::vector<std::vector<Image>> maps(
        1, std::vector<Image>(4, Image{3, 1, std::vector<Color32>(3, {128, 128, 255, 255})}));
    maps[0][3].pixels[1] = {0, 0, 0, 255};
    const pk::SpriteSet mapped =
        pk::make_sprites(images, names, rects, pk::TrimMode::Trim, quench::tool::serial_for(), maps);
    EXPECT_EQ(mapped.regions.size(), 3u);
    EXPECT_EQ(mapped.sprites[1].region, mapped.sprites[0].region);
    EXPECT_NE(mapped.sprites[3].region, mapped.sprites[0].region);
}

// ---- threshold and margin -----------------------------------------------------

// The model: the tight rect of a copy with every alpha <= threshold set to 0.
RectInt model_threshold_rect(const Image& image, uint8_t threshold) {
    Image copy = image;
    for (Color32& c : copy.pixels)
        if (c.a <= threshold) c.a = 0;
    return quench::test::model_tight_rect(copy.pixels.data(), copy.width, copy.height);
}

TEST(AlphaThreshold, HostScanAndLibraryMaskMatchTheModel) {
    quench::Runtime runtime({.threads = 2});
    std::mt19937 rng(11);
    const int sides[] = {1, 2, 7, 8, 9, 31, 33, 64, 65};
    const uint8_t thresholds[] = {0, 1, 3, 5, 128, 254, 255};
    for (int w : sides)
        for (int h : {1, 5, 33}) {
            for (uint8_t t : thresholds) {
                const Image image = random_image(rng, w, h, 0.85);
                SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " threshold " + std::to_string(t));
                const RectInt expected = model_threshold_rect(image, t);
                EXPECT_EQ(px::threshold_rect(image, t), expected);
                const Image mask = px::threshold_mask(image, t);
                const quench::ImageRef ref{mask.pixels.data(), mask.width, mask.height};
                EXPECT_EQ(runtime.find_tight_rects(std::span(&ref, 1)).at(0), expected);
            }
        }
}

TEST(TrimMargin, GrowsInsideTheImageAndKeepsEmptyEmpty) {
    struct Case {
        RectInt rect;
        int margin;
        RectInt expected;
        const char* path;
    };
    const Case cases[] = {
        {{5, 5, 4, 3}, 2, {3, 3, 8, 7}, "room on every side"},
        {{1, 0, 4, 3}, 2, {0, 0, 7, 5}, "clipped at the top-left corner"},
        {{14, 8, 6, 2}, 3, {11, 5, 9, 5}, "clipped at the bottom-right corner (image 20x10)"},
        {{0, 0, 20, 10}, 5, {0, 0, 20, 10}, "the whole image already"},
        {{5, 5, 4, 3}, 0, {5, 5, 4, 3}, "no margin"},
        {{20, 10, 0, 0}, 4, {20, 10, 0, 0}, "an empty sprite stays empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(px::with_margin(c.rect, c.margin, 20, 10), c.expected) << c.path;
}

TEST(VariantSuffix, ShortestDecimalThatReadsBack) {
    EXPECT_EQ(px::variant_suffix(1.0), "");
    EXPECT_EQ(px::variant_suffix(2.0), "@2x");
    EXPECT_EQ(px::variant_suffix(0.5), "@0.5x");
    EXPECT_EQ(px::variant_suffix(0.3), "@0.3x");
    EXPECT_EQ(px::variant_suffix(0.125), "@0.125x");
    EXPECT_EQ(px::variant_suffix(1.0 / 3), "@0.3333333333333333x");
    // File names never take exponent form.
    EXPECT_EQ(px::variant_suffix(10), "@10x");
    EXPECT_EQ(px::variant_suffix(16), "@16x");
    EXPECT_EQ(px::variant_suffix(0.0001), "@0.0001x");
}

// ---- maps -----------------------------------------------------------------------

TEST(Maps, FilesWithASuffixAreMapsOfTheirSprite) {
    namespace fs = std::filesystem;
    EXPECT_EQ(px::map_path("art/hero.png", "_n"), fs::path("art/hero_n.png"));
    EXPECT_EQ(px::map_path("hero.PNG", "_e"), fs::path("hero_e.PNG"));
    const std::vector<fs::path> files = {"a/hero.png",     "a/hero_n.png", "a/hero_e.png",   "a/_n.png",
                                         "b/orphan_n.png", "b/crate.png",  "a/hero_n_n.png", "a/hero_n_e.png"};
    const std::vector<std::string> suffixes = {"_n", "_e"};
    const px::MapSplit split = px::split_maps(files, suffixes);
    // "_n.png" is all suffix: a sprite of its own name, not a map of nothing.
    EXPECT_EQ(split.sprites, (std::vector<std::size_t>{0, 3, 5}));
    // Every file is a sprite or a map of one; the rest is named.
    ASSERT_EQ(split.errors.size(), 3u);
    EXPECT_EQ(split.errors[0], "b/orphan_n.png: a map ('_n') without its sprite b/orphan.png");
    EXPECT_EQ(split.errors[1], "a/hero_n_n.png: a map ('_n') of a/hero_n.png, which is a map itself, not a sprite");
    EXPECT_EQ(split.errors[2], "a/hero_n_e.png: a map ('_e') of a/hero_n.png, which is a map itself, not a sprite");
}

}  // namespace
