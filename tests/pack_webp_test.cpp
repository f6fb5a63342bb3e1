// WebP pages: lossless keeps every pixel, colour under alpha 0 included;
// lossy stays close; sides WebP cannot hold are refused.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "pixels/webp.hpp"

namespace {

using quench::tool::Image;
namespace px = quench::tool::pixels;

// A stream libwebp cannot decode gives an empty Image, so a failed decode shows up in the callers'
// size assertions rather than as a crash.
Image decode(const std::vector<uint8_t>& bytes) {
    Image image;
    uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &image.width, &image.height);
    if (!rgba) return {};
    image.pixels.resize(std::size_t(image.width) * image.height);
    std::memcpy(image.pixels.data(), rgba, image.pixels.size() * 4);
    // The decoded buffer belongs to libwebp's allocator, so it is copied into the Image first and
    // then released with WebPFree.
    WebPFree(rgba);
    return image;
}

// Noise with runs of fully transparent pixels whose colour is not zero, as a
// bleed leaves them.
Image page(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    Image image{w, h, {}};
    for (int i = 0; i < w * h; ++i) {
        const auto v = static_cast<uint32_t>(rng());
        // Blocks of seven pixels: 0 to 6 get alpha 0, 7 to 20 a random alpha, 21 to 27 alpha 0
        // again. The colour still comes from the noise, so an encoder that cleared hidden colour
        // would fail the exact comparison.
        const uint8_t a = (i / 7) % 3 == 0 ? 0 : uint8_t(v >> 24);
        image.pixels.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), a});
    }
    return image;
}

TEST(Webp, LosslessRoundTripIsExact) {
    for (auto [w, h] : {std::pair{1, 1}, {37, 23}, {256, 3}}) {
        const Image image = page(w, h, uint32_t(w * h));
        const std::vector<uint8_t> bytes = px::encode_webp(image, {.lossless = true});
        EXPECT_EQ(bytes, px::encode_webp(image, {.lossless = true}));  // same input, same bytes
        const Image back = decode(bytes);
        ASSERT_EQ(back.width, w);
        ASSERT_EQ(back.height, h);
        EXPECT_EQ(0, std::memcmp(back.pixels.data(), image.pixels.data(), image.pixels.size() * 4)) << w << "x" << h;
    }
}

TEST(Webp, LossyIsCloseOnSmoothArt) {
    Image image{64, 64, {}};
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) image.pixels.push_back({uint8_t(x * 4), uint8_t(y * 4), 128, 255});
    const Image back = decode(px::encode_webp(image, {.lossless = false, .quality = 90}));
    ASSERT_EQ(back.pixels.size(), image.pixels.size());
    double error = 0;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        error += std::abs(back.pixels[i].r - image.pixels[i].r) + std::abs(back.pixels[i].g - image.pixels[i].g);
        EXPECT_EQ(back.pixels[i].a, 255);
    }
    // The mean error per red or green sample: 64 * 64 * 2 = 8192 samples, so the summed error must
    // stay below 24576. Blue is constant in this image and is not measured.
    EXPECT_LT(error / double(image.pixels.size() * 2), 3.0);
}

TEST(Webp, RefusesSidesItCannotHold) {
    // The pixel count matches the sides, so the width, one past the limit, is what has to be
    // refused.
    Image wide{px::kWebpMaxSide + 1, 1, std::vector<Color32>(px::kWebpMaxSide + 1)};
    EXPECT_THROW(px::encode_webp(wide, {}), quench::tool::ImageError);
    EXPECT_THROW(px::encode_webp(Image{}, {}), quench::tool::ImageError);
}

}  // namespace
