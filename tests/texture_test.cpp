// GPU pages: block compression through the codec libraries (decoded back and
// compared with the source), the KTX 2.0 / KTX / DDS containers read by an
// independent reader, mipmap chains that keep colour under transparency, and
// palette PNG pages.
#include <astcenc.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <squish.h>

#include <quench/runtime.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "pixels/png8.hpp"
#include "support/ktx2_reader.hpp"
#include "support/tool_process.hpp"
#include "texture/block_encode.hpp"
#include "texture/containers.hpp"
#include "texture/gpu_format.hpp"
#include "texture/mipmaps.hpp"
#include "util/parallel.hpp"

namespace {

using quench::tool::Image;
namespace tx = quench::tool::texture;
namespace px = quench::tool::pixels;

// Reads four bytes as a little-endian number, so 01 02 03 04 gives 0x04030201. Nothing checks the
// length: `at + 3` must lie inside the buffer.
uint32_t rd32(const std::vector<uint8_t>& b, std::size_t at) {
    // The top byte is widened to uint32_t before its shift, because a uint8_t promotes to int and
    // a value of 0x80 or more shifted by 24 would reach the sign bit.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Sprite-like art: smooth shaded discs on transparency, with colour under
// alpha 0 left as a bleed leaves it.
Image sprites(int w, int h, uint32_t seed) {
    // The picture depends on the seed and on the order of the draws below. Adding or reordering a
    // draw changes the discs that follow it, and with them the PSNR values the tests' floors were
    // measured on.
    std::mt19937 rng(seed);
    Image image{w, h, std::vector<Color32>(std::size_t(w) * h)};
    const int discs = 3 + int(rng() % 4);
    for (int d = 0; d < discs; ++d) {
        // For 125 x 93 the radius is 3 to 33, since 93 / 3 = 31 possible steps are added to 3. The
        // lower limit of 4 keeps the modulus from reaching 0 on tiny images; `w` and `h` must
        // themselves be positive.
        const double cx = rng() % w, cy = rng() % h, r = 3 + rng() % std::max(4, std::min(w, h) / 3);
        const uint8_t cr = uint8_t(rng()), cg = uint8_t(rng()), cb = uint8_t(rng());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double t = std::hypot(x - cx, y - cy) / r;
                // Pixels outside the disc keep what earlier discs left there. Inside it the new
                // colour and alpha replace the old ones without blending, so a soft rim can cut
                // into an opaque disc.
                if (t > 1) continue;
                Color32& p = image.pixels[std::size_t(y) * w + x];
                // Alpha is 255 up to t = 0.9, then falls linearly to 0 at the edge: t = 0.95 gives
                // 127. Where it truncates to 0 the colour is still written, which leaves coloured
                // texels under zero alpha.
                p = {uint8_t(cr * (1 - t / 2)), uint8_t(cg * (1 - t / 3)), uint8_t(cb * (0.5 + t / 2)),
                     uint8_t(t > 0.9 ? 255 * (1 - t) * 10 : 255)};
            }
    }
    return image;
}

// PSNR of premultiplied colour and alpha over the pixels visible in `a`.
double visible_psnr(const Image& a, const Image& b) {
    // `b` must hold at least as many pixels as `a`, in the same layout, because both are walked by
    // one index.
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const Color32 p = a.pixels[i], q = b.pixels[i];
        // Only the source decides what is skipped. A texel that is transparent in `a` but visible
        // in `b` adds no error here, so tests that care about it compare alpha themselves.
        if (p.a == 0) continue;
        const uint8_t pc[4] = {p.r, p.g, p.b, p.a}, qc[4] = {q.r, q.g, q.b, q.a};
        for (int c = 0; c < 4; ++c) {
            // Weighting colour by alpha makes an error count as much as it would show: a red
            // difference of 10 at alpha 51 on both sides counts as 2. Alpha itself is compared
            // unweighted.
            const double x = c < 3 ? pc[c] * p.a / 255.0 : pc[c], y = c < 3 ? qc[c] * q.a / 255.0 : qc[c];
            sum += (x - y) * (x - y);
        }
        n += 4;
    }
    // With no visible pixel or no error the formula would divide by zero, so a fixed 99 stands for
    // a perfect match and passes the lower bounds used here.
    if (n == 0 || sum == 0) return 99;
    // `n` counts channels, four per visible pixel, so `sum / n` is the mean squared error. A mean
    // of 65.025 gives 65025 / 65.025 = 1000, which is 30 dB.
    return 10 * std::log10(255.0 * 255.0 * n / sum);
}

// `w` and `h` must be the size of the chosen level, not of the base image; `decode` works them
// out.
Image decode_astc(const tx::Texture& t, std::size_t level, int w, int h) {
    astcenc_config config{};
    // The profile has to match the one the blocks were encoded with, so it follows the flag
    // recorded in the texture. The block depth of 1 selects a 2D footprint.
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_config_init(t.srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR,
                                                   t.format->block_width, t.format->block_height, 1,
                                                   ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY, &config));
    astcenc_context* context = nullptr;
    EXPECT_EQ(ASTCENC_SUCCESS, astcenc_context_alloc(&config, 1, &context));
    Image out{w, h, std::vector<Color32>(std::size_t(w) * h)};
    // astcenc takes an array of slice pointers, one per depth layer. The single slice points into
    // `out`, so the decoder writes straight into the returned image, which relies on Color32 being
    // four bytes in RGBA order.
    void* slice = out.pixels.data();
    astcenc_image image{unsigned(w), unsigned(h), 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    EXPECT_EQ(ASTCENC_SUCCESS,
              astcenc_decompress_image(context, t.levels[level].data(), t.levels[level].size(), &image, &identity, 0));
    astcenc_context_free(context);
    return out;
}

Image decode_bc(const tx::Texture& t, std::size_t level, int w, int h) {
    // Whatever is neither BC1 nor BC2 is decoded as DXT5, so an ASTC texture must not come here.
    // `decode` sends those to `decode_astc`.
    const int flags = t.format->codec == tx::BlockCodec::Bc1   ? squish::kDxt1
                      : t.format->codec == tx::BlockCodec::Bc2 ? squish::kDxt3
                                                               : squish::kDxt5;
    Image out{w, h, std::vector<Color32>(std::size_t(w) * h)};
    squish::DecompressImage(reinterpret_cast<squish::u8*>(out.pixels.data()), w, h, t.levels[level].data(), flags);
    return out;
}

Image decode(const tx::Texture& t, std::size_t level = 0) {
    // Each level halves the size, rounding down and stopping at 1. For a 20 x 12 texture, level 4
    // is 1 x 1, because 12 >> 4 would be 0.
    const int w = std::max(1, t.width >> level), h = std::max(1, t.height >> level);
    return t.format->codec == tx::BlockCodec::Astc ? decode_astc(t, level, w, h) : decode_bc(t, level, w, h);
}

// The lowest PSNR each codec keeps on sprites(125, 93, 7), 1 to 3 dB under
// what the libraries reach (ASTC 4x4 43.8 dB, 6x6 34.0, 8x8 29.6, 12x12 25.8:
// about 5 dB lost per doubling of the footprint; BC2 43.1, BC3 41.0; BC1 23.0,
// its 1-bit alpha cutting the soft edges).
double floor_for(const tx::GpuFormat& f) {
    if (f.codec == tx::BlockCodec::Bc1) return 20;
    if (f.codec != tx::BlockCodec::Astc) return 38;
    // The term in the logarithm is the footprint relative to 4x4. That gives floors of 38.5 dB for
    // 4x4, 32.65 for 6x6, 28.5 for 8x8 and 22.65 for 12x12.
    return 38.5 - 5 * std::log2(f.block_width * f.block_height / 16.0);
}

// Encodes the same image serially and on the pool for every format, requires identical bytes, and
// then needs to decode only one of the two results to judge quality.
TEST(BlockEncode, EveryFormatDecodesCloseToTheSourceAndIgnoresTheThreadCount) {
    quench::ThreadPool pool(4);
    const quench::tool::ParallelFor parallel = quench::tool::pool_for(pool);
    // 125 x 93 ends in partial blocks for every footprint.
    const Image image = sprites(125, 93, 7);
    for (const tx::GpuFormat& f : tx::gpu_formats()) {
        SCOPED_TRACE(std::string(f.name));
        const tx::Texture one = tx::encode_texture({&image, 1}, f, {.threads = 1}, quench::tool::serial_for());
        const tx::Texture four = tx::encode_texture({&image, 1}, f, {.threads = 4}, parallel);
        // Stops here on a wrong level count, because the size check and `decode` index level 0.
        ASSERT_EQ(one.levels.size(), 1u);
        EXPECT_EQ(one.levels[0].size(), f.image_bytes(125, 93));
        EXPECT_EQ(one.levels, four.levels);
        const double db = visible_psnr(image, decode(one));
        EXPECT_GT(db, floor_for(f)) << db;
    }
}

TEST(BlockEncode, Bc1KeepsTransparentTexelsTransparentAndSrgbIsItsOwnEncoding) {
    const Image image = sprites(32, 32, 3);
    const tx::Texture bc1 =
        tx::encode_texture({&image, 1}, *tx::find_gpu_format("bc1"), {}, quench::tool::serial_for());
    const Image back = decode(bc1);
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        // Only the two ends of the alpha range are checked. BC1 has a single alpha bit, so the
        // values between must become one or the other and have no exact answer.
        if (image.pixels[i].a == 0) {
            ASSERT_EQ(back.pixels[i].a, 0) << i;
        } else if (image.pixels[i].a == 255) {
            ASSERT_EQ(back.pixels[i].a, 255) << i;
        }
    }
    // ASTC's sRGB profile encodes differently; the texture records which it is.
    const tx::GpuFormat& astc = *tx::find_gpu_format("astc6x6");
    const tx::Texture lin = tx::encode_texture({&image, 1}, astc, {}, quench::tool::serial_for());
    const tx::Texture srgb = tx::encode_texture({&image, 1}, astc, {.srgb = true}, quench::tool::serial_for());
    EXPECT_TRUE(srgb.srgb);
    EXPECT_NE(lin.levels, srgb.levels);
    // `decode` picks the profile from each texture's own flag, so both are decoded as they were
    // encoded. The 3 dB margin lets sRGB differ from linear without letting it fall apart.
    EXPECT_GT(visible_psnr(image, decode(srgb)), visible_psnr(image, decode(lin)) - 3);
}

TEST(GpuFormat, NamesAndNumbers) {
    // Adding or removing a format changes this count, and the loop in the first BlockEncode test
    // then covers the new list.
    EXPECT_EQ(tx::gpu_formats().size(), 17u);
    EXPECT_EQ(tx::find_gpu_format("astc4x4")->vk_format(false), 157u);
    EXPECT_EQ(tx::find_gpu_format("astc8x8")->gl_format(true), 0x93D7u);
    EXPECT_EQ(tx::find_gpu_format("bc3")->dxgi_format(true), 78u);
    // Partial blocks count as whole ones: 37 texels need 7 blocks of 6 and 23 need 4, so 28 blocks
    // of 16 bytes make 448.
    EXPECT_EQ(tx::find_gpu_format("astc6x6")->image_bytes(37, 23), 7u * 4 * 16);
    EXPECT_DOUBLE_EQ(tx::find_gpu_format("astc6x6")->bits_per_pixel(), 128.0 / 36);
    // An unknown name gives a null pointer, and the lookup is case-sensitive. The other tests
    // dereference the result directly, so they must use exact, existing names.
    EXPECT_EQ(tx::find_gpu_format("bc7"), nullptr);
    EXPECT_EQ(tx::find_gpu_format("ASTC4x4"), nullptr);
}

// A texture of arbitrary blocks (containers do not look inside them).
tx::Texture blocks(const tx::GpuFormat& f, int w, int h, int levels) {
    // The texture keeps a pointer to `f`, so the format must outlive it. Both flags start false,
    // and tests that need them set them afterwards.
    tx::Texture t{&f, false, false, w, h, {}};
    for (int i = 0; i < levels; ++i) {
        std::vector<uint8_t> level(f.image_bytes(std::max(1, w >> i), std::max(1, h >> i)));
        // The `i * 7` offset makes the levels start with different bytes (0, 7, 14), so a writer
        // that swapped two levels of equal size would be noticed.
        for (std::size_t j = 0; j < level.size(); ++j) level[j] = uint8_t(j * 31 + i * 7);
        t.levels.push_back(std::move(level));
    }
    return t;
}

// Writes each case with `write_ktx2` and checks what the independent reader parses, so a mistake
// in the writer isn't hidden by the same mistake in its own decoder.
TEST(Ktx2, LayoutAndDescriptorPerFormat) {
    struct Case {
        const char* format;
        int w, h, levels;
        bool srgb, premultiplied;
        uint32_t model;
        std::vector<uint32_t> channels;  // channelType of each sample
    };
    // Models and channels of the Khronos data format: ASTC 162 with one
    // 128-bit sample; BC1A 128 (alpha-present channel); BC2 129 and BC3 130
    // with the alpha sample (15) first, linear (0x80) under an sRGB transfer.
    const Case cases[] = {
        {"astc4x4", 64, 64, 7, false, false, 162, {0}},  // complete chain of a square
        {"astc6x6", 100, 30, 7, true, false, 162, {0}},  // non-square, sRGB, partial blocks
        {"astc12x12", 13, 1, 1, false, true, 162, {0}},  // one level, premultiplied
        {"bc1", 8, 4, 4, false, false, 128, {1}},        // 8-byte blocks: 8-byte level alignment
        {"bc2", 16, 16, 5, true, true, 129, {0x8F, 0}},  // alpha stays linear under sRGB
        {"bc3", 20, 12, 5, false, false, 130, {15, 0}},  // levels down to 1x1 via 2x1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const tx::GpuFormat& f = *tx::find_gpu_format(c.format);
        tx::Texture t = blocks(f, c.w, c.h, c.levels);
        t.srgb = c.srgb;
        t.premultiplied = c.premultiplied;
        std::string why;
        const auto file = quench_test::read_ktx2(tx::write_ktx2(t), f.block_bytes, why);
        ASSERT_TRUE(file) << why;
        EXPECT_EQ(file->vk_format, f.vk_format(c.srgb));
        EXPECT_EQ(file->type_size, 1u);
        EXPECT_EQ(file->width, uint32_t(c.w));
        EXPECT_EQ(file->height, uint32_t(c.h));
        EXPECT_EQ(file->depth, 0u);
        EXPECT_EQ(file->layers, 0u);
        EXPECT_EQ(file->faces, 1u);
        EXPECT_EQ(file->supercompression, 0u);
        EXPECT_EQ(file->level_count, uint32_t(c.levels));
        // Both sides are booleans, so partial chains are tested too. The 13 x 1 case has one level
        // where a full chain has four (13, 6, 3, 1), and the reader must call it incomplete.
        EXPECT_EQ(quench_test::complete_chain(*file), c.levels == tx::full_level_count(c.w, c.h));
        EXPECT_EQ(file->color_model, c.model);
        EXPECT_EQ(file->primaries, 1u);
        EXPECT_EQ(file->transfer, c.srgb ? 2u : 1u);
        EXPECT_EQ(file->flags, c.premultiplied ? 1u : 0u);
        EXPECT_EQ(file->block_width, f.block_width);
        EXPECT_EQ(file->block_height, f.block_height);
        EXPECT_EQ(file->bytes_plane0, f.block_bytes);
        ASSERT_EQ(file->samples.size(), c.channels.size());
        // Running total of the sample lengths. Each sample must begin where the previous one
        // ended, and together they must fill the block exactly, 128 bits for a 16-byte block.
        uint32_t bits = 0;
        for (std::size_t s = 0; s < c.channels.size(); ++s) {
            EXPECT_EQ(file->samples[s].channel_type, c.channels[s]) << s;
            EXPECT_EQ(file->samples[s].bit_offset, bits);
            EXPECT_EQ(file->samples[s].upper, 0xFFFFFFFFu);
            bits += file->samples[s].bit_length;
        }
        EXPECT_EQ(bits, f.block_bytes * 8u);
        ASSERT_EQ(file->key_values.size(), 1u);
        EXPECT_EQ(file->key_values[0].first, "KTXwriter");
        // `rfind` with position 0 can match only at the start, so this is a prefix test. The text
        // after "quench " is free to change.
        EXPECT_EQ(file->key_values[0].second.rfind("quench ", 0), 0u);
        // Level 0 is the largest on both sides, whatever order the levels have in the file.
        for (int i = 0; i < c.levels; ++i) EXPECT_EQ(file->levels[i].bytes, t.levels[i]) << i;
    }
}

TEST(Containers, KtxAndDdsHeadersAndLevels) {
    const tx::GpuFormat& bc3 = *tx::find_gpu_format("bc3");
    // The levels take 240, 96, 32, 16 and 16 bytes, 400 in total. The last three end in partial
    // blocks that are stored whole.
    tx::Texture t = blocks(bc3, 20, 12, 5);
    t.srgb = true;
    t.premultiplied = true;
    // KTX 1.1: 64-byte header, then each level as its size and its bytes.
    const std::vector<uint8_t> ktx = tx::write_ktx(t);
    EXPECT_EQ(0, std::memcmp(ktx.data(), "\xABKTX 11\xBB\r\n\x1A\n", 12));
    // These 13 fields follow the 12-byte identifier and end at byte 64. The last one is the size
    // of the key-value data; as it is 0, the first level begins right there.
    const uint32_t header[] = {0x04030201, 0, 1, 0, 0x8C4F, 0x1908, 20, 12, 0, 0, 1, 5, 0};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(rd32(ktx, 12 + 4 * i), header[i]) << "field " << i;
    std::size_t at = 64;
    for (const auto& level : t.levels) {
        // The size is asserted before the bytes are compared, since a wrong one would send
        // `std::equal` and the following offsets past the right place.
        ASSERT_EQ(rd32(ktx, at), level.size());
        EXPECT_TRUE(std::equal(level.begin(), level.end(), ktx.begin() + at + 4));
        at += 4 + level.size();
    }
    // Ending exactly at the file's size shows that nothing trails the last level: 64 + 5 * 4 + 400
    // = 484 bytes.
    EXPECT_EQ(at, ktx.size());
    // DDS: 4 + 124 + 20 bytes of headers, then the levels largest first.
    const std::vector<uint8_t> dds = tx::write_dds(t);
    EXPECT_EQ(0, std::memcmp(dds.data(), "DDS ", 4));
    EXPECT_EQ(rd32(dds, 4), 124u);
    EXPECT_EQ(rd32(dds, 12), 12u);          // height
    EXPECT_EQ(rd32(dds, 16), 20u);          // width
    EXPECT_EQ(rd32(dds, 20), 5u * 3 * 16);  // top level's bytes
    EXPECT_EQ(rd32(dds, 28), 5u);           // levels
    // This code in the pixel format announces the 20-byte extension header, which starts at 128
    // and holds the fields read next.
    EXPECT_EQ(0, std::memcmp(dds.data() + 84, "DX10", 4));
    EXPECT_EQ(rd32(dds, 128), 78u);  // BC3 sRGB
    EXPECT_EQ(rd32(dds, 132), 3u);   // 2D
    EXPECT_EQ(rd32(dds, 144), 2u);   // premultiplied
    std::size_t total = 148;
    for (const auto& level : t.levels) total += level.size();
    // No size fields or padding stand between DDS levels, so the file is 148 + 400 = 548 bytes.
    EXPECT_EQ(dds.size(), total);
    EXPECT_TRUE(std::equal(t.levels[0].begin(), t.levels[0].end(), dds.begin() + 148));
}

// Each texture breaks one rule: a level one byte short, more levels than the size allows, or no
// level at all.
TEST(Containers, RefuseWhatTheyCannotDescribe) {
    const tx::GpuFormat& astc = *tx::find_gpu_format("astc4x4");
    tx::Texture shortLevel = blocks(astc, 16, 16, 2);
    shortLevel.levels[1].pop_back();
    tx::Texture tooMany = blocks(astc, 4, 4, 3);
    // A 4 x 4 image has three levels (4, 2, 1). The extra one has the valid size of a 1 x 1 block,
    // so only the count can be the reason for refusal.
    tooMany.levels.push_back(std::vector<uint8_t>(16));
    tx::Texture none = blocks(astc, 4, 4, 0);
    for (const tx::Texture* t : {&shortLevel, &tooMany, &none}) {
        EXPECT_THROW(tx::write_ktx2(*t), tx::TextureError);
        EXPECT_THROW(tx::write_ktx(*t), tx::TextureError);
    }
    EXPECT_THROW(tx::write_dds(blocks(astc, 4, 4, 1)), tx::TextureError);  // DDS has no ASTC code
}

TEST(Mipmaps, ChainSizesAndNoDarkFringe) {
    // A red square on transparency whose colour under alpha 0 is black: each
    // level's transparent texels next to red ones must carry red.
    Image page{37, 20, std::vector<Color32>(37 * 20)};
    for (int y = 4; y < 16; ++y)
        for (int x = 10; x < 30; ++x) page.pixels[y * 37 + x] = {220, 10, 10, 255};
    // Box averages with positive weights, while Mitchell has negative lobes that can overshoot at
    // a hard edge, so both must pass the colour limits.
    for (const px::ResizeFilter filter : {px::ResizeFilter::Box, px::ResizeFilter::Mitchell}) {
        const std::vector<Image> chain = tx::mip_chain(page, filter, false, 2);
        const int sides[][2] = {{37, 20}, {18, 10}, {9, 5}, {4, 2}, {2, 1}, {1, 1}};
        ASSERT_EQ(chain.size(), 6u);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(chain[i].width, sides[i][0]);
            EXPECT_EQ(chain[i].height, sides[i][1]);
        }
        // Level 0 is left out because the source really has black under its transparent texels.
        for (std::size_t i = 1; i < chain.size(); ++i) {
            const Image& l = chain[i];
            for (int y = 0; y < l.height; ++y)
                for (int x = 0; x < l.width; ++x) {
                    const Color32 p = l.pixels[y * l.width + x];
                    bool nearVisible = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx, ny = y + dy;
                            if (nx >= 0 && ny >= 0 && nx < l.width && ny < l.height)
                                nearVisible |= l.pixels[ny * l.width + nx].a > 0;
                        }
                    // The neighbourhood includes the texel itself, so every partly transparent
                    // texel is checked, along with fully transparent ones that touch a visible
                    // one. Opaque and isolated texels are skipped.
                    if (p.a == 255 || !nearVisible) continue;
                    // Averaging half red and half transparent black without weighting by alpha
                    // would give a red of 110, well under this limit.
                    EXPECT_GT(p.r, 150) << "level " << i << " at " << x << "," << y << " alpha " << int(p.a);
                    EXPECT_LT(p.g + p.b, 60) << "level " << i;
                }
        }
    }
    // Premultiplied pages are filtered as they are: a box level is the mean.
    Image pm{2, 2, {{100, 0, 0, 100}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}};
    // The flag `true` marks the page as premultiplied. The mean red is 100 / 4 = 25; weighting by
    // alpha again would give 100 instead.
    const std::vector<Image> chain = tx::mip_chain(pm, px::ResizeFilter::Box, true, 4);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_NEAR(chain[1].pixels[0].r, 25, 1);
    EXPECT_NEAR(chain[1].pixels[0].a, 25, 1);
}

TEST(Mipmaps, EncodedChainValidatesAsKtx2) {
    const Image page = sprites(40, 24, 11);
    const tx::GpuFormat& f = *tx::find_gpu_format("astc5x4");
    const std::vector<Image> chain = tx::mip_chain(page, px::ResizeFilter::Mitchell, false, 4);
    const tx::Texture t = tx::encode_texture(chain, f, {}, quench::tool::serial_for());
    std::string why;
    const auto file = quench_test::read_ktx2(tx::write_ktx2(t), f.block_bytes, why);
    ASSERT_TRUE(file) << why;
    EXPECT_TRUE(quench_test::complete_chain(*file));
    // Compares against the filtered level that was encoded, not the source page, so only the
    // codec's loss is measured. `decode` derives the 20 x 12 size of level 1 itself.
    EXPECT_GT(visible_psnr(chain[1], decode(t, 1)), 30);
}

// Collects distinct RGBA values. Two transparent texels with different colour count as two, as
// they would need two palette entries.
std::set<uint32_t> colours(const Image& image) {
    std::set<uint32_t> out;
    for (const Color32& p : image.pixels) out.insert(p.r | p.g << 8 | p.b << 16 | uint32_t(p.a) << 24);
    return out;
}

TEST(Png8, PaletteWithAlphaCloseToTheSource) {
    const Image image = sprites(120, 80, 5);
    for (const bool dither : {true, false}) {
        SCOPED_TRACE(dither ? "dithered" : "plain");
        const std::vector<uint8_t> bytes = px::encode_png8(image, {.dither = dither}, "atlas.png");
        // Byte 25 follows the 8-byte signature, 8 bytes of chunk length and type, 8 bytes of width
        // and height and 1 byte of bit depth.
        EXPECT_EQ(bytes[25], 3);  // IHDR colour type: palette
        const Image back = quench::tool::decode_png(bytes, "atlas.png");
        ASSERT_EQ(back.width, 120);
        ASSERT_EQ(back.height, 80);
        EXPECT_LE(colours(back).size(), 256u);
        EXPECT_GT(visible_psnr(image, back), 33);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            // The PSNR above skips these pixels, so a faint haze over transparent areas would go
            // unseen without this exact check.
            if (image.pixels[i].a == 0) {
                ASSERT_EQ(back.pixels[i].a, 0) << i;
            }
        }
    }
    // Without this, an encoder that ignored the dither option would still pass both rounds of the
    // loop.
    EXPECT_NE(px::encode_png8(image, {.dither = true}, "a"), px::encode_png8(image, {.dither = false}, "a"));
}

TEST(Png8, SameBytesOnAnyThreadAndOpenMpSetting) {
    const Image image = sprites(256, 256, 9);
    omp_set_num_threads(1);
    const std::vector<uint8_t> first = px::encode_png8(image, {}, "p");
    // Sized before the threads start, so each thread writes its own element and the vector is
    // never resized while they run.
    std::vector<std::vector<uint8_t>> others(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            // The OpenMP setting belongs to the calling thread, so it must be made inside each new
            // thread; the 1 set above holds for the main thread.
            omp_set_num_threads(8);
            others[i] = px::encode_png8(image, {}, "p");
        });
    for (std::thread& t : threads) t.join();
    for (const auto& o : others) EXPECT_EQ(o, first);
}

TEST(Png8, QualityFloorNamesThePage) {
    // Noise in every channel cannot be held by 256 colours at quality 99.
    std::mt19937 rng(1);
    Image noise{64, 64, {}};
    for (int i = 0; i < 64 * 64; ++i) {
        const uint32_t v = rng();
        noise.pixels.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    try {
        // Must throw. If it returns, `FAIL` on the next line ends the test, and an exception of
        // another type escapes the handler and fails it too.
        px::encode_png8(noise, {.min_quality = 99, .max_quality = 100}, "atlas-2.png");
        FAIL() << "quality floor not enforced";
    } catch (const px::Png8QualityError& e) {
        EXPECT_NE(std::string(e.what()).find("atlas-2.png"), std::string::npos) << e.what();
    }
    // The same noise with no floor must encode, which shows that the floor caused the refusal and
    // not the image.
    EXPECT_NO_THROW(px::encode_png8(noise, {.min_quality = 0, .max_quality = 100}, "atlas-2.png"));
}

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Sprites of several sizes, each written as a PNG in `folder`.
void write_sprites(const fs::path& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // Widths grow by 9 while heights cycle through 18, 23, 28 and 33. The seed depends on the
        // index alone, so repeated runs pack the same sprites.
        const std::vector<uint8_t> png = quench::tool::encode_png(sprites(24 + 9 * i, 18 + 5 * (i % 4), 100 + i));
        std::string name("s");
        name.append(std::to_string(i)).append(".png");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the tool is started.
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    }
}

quench::test::ToolRun pack(const fs::path& in, const fs::path& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", in.string(), "-o", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    return quench::test::run_tool(args);
}

std::vector<uint8_t> bytes_of(const fs::path& path) {
    const std::string text = quench::test::read_file(path);
    return {text.begin(), text.end()};
}

// The texture a KTX2 page holds, as the reader parsed it.
tx::Texture texture_of(const quench_test::Ktx2File& file, const tx::GpuFormat& f) {
    // `f` must be the format the file was written with, as nothing here compares it with the
    // file's own format code. The flags are rebuilt from the header so that `decode` uses the
    // right profile.
    tx::Texture t{&f, file.transfer == 2, file.flags == 1, int32_t(file.width), int32_t(file.height), {}};
    for (const auto& l : file.levels) t.levels.push_back(l.bytes);
    return t;
}

TEST(GpuPages, SeveralFormatsShareOneLayoutEachWithItsOwnFiles) {
    const quench::test::TempFolder tmp("gpu-pages");
    write_sprites(tmp.path / "in", 9);
    // A user's template takes every container; KTX2 is the first.
    const std::string format = "template:" QUENCH_SOURCE_DIR "/tests/engines/templates/atlas.json.mustache";
    const auto run =
        pack(tmp.path / "in", tmp.path / "out",
             {"--format", format, "--image-format", "png,astc6x6,bc3,png8", "--mipmaps", "box", "--threads", "3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // PixiJS picks NAME.{format}.json by what the GPU supports; each names its page.
    const struct {
        const char* tag;
        const char* page;
        const char* gpu;  // nullptr for a PNG page
    } sets[] = {{"png", "atlas.png.png", nullptr},
                {"astc", "atlas.astc.ktx2", "astc6x6"},
                {"bc3", "atlas.bc3.ktx2", "bc3"},
                {"png8", "atlas.png8.png", nullptr}};
    const Image png = quench::tool::decode_png_file(tmp.path / "out" / "atlas.png.png");
    // 12 is the least common multiple of the 6- and 4-texel blocks, so one page size suits every
    // requested format without partial blocks.
    EXPECT_EQ(png.width % 12, 0);  // whole 6x6 and 4x4 blocks
    EXPECT_EQ(png.height % 12, 0);
    Json frames;
    for (const auto& set : sets) {
        SCOPED_TRACE(set.tag);
        const Json data = Json::parse(
            quench::test::read_file(tmp.path / "out" / std::string("atlas.").append(set.tag).append(".json")));
        EXPECT_EQ(data["meta"]["image"], set.page);
        EXPECT_EQ(data["meta"]["size"]["w"], png.width);
        EXPECT_EQ(data["meta"]["size"]["h"], png.height);
        // The first set supplies the reference layout, and each later set must match it exactly.
        if (frames.is_null()) frames = data["frames"];
        EXPECT_EQ(data["frames"], frames);  // one layout
        const std::vector<uint8_t> bytes = bytes_of(tmp.path / "out" / set.page);
        if (!set.gpu) {
            const Image back = quench::tool::decode_png(bytes, set.page);
            EXPECT_GT(visible_psnr(png, back), 30);
            continue;
        }
        const tx::GpuFormat& f = *tx::find_gpu_format(set.gpu);
        std::string why;
        const auto file = quench_test::read_ktx2(bytes, f.block_bytes, why);
        ASSERT_TRUE(file) << why;
        EXPECT_EQ(file->vk_format, f.vk_format(false));
        EXPECT_EQ(file->width, uint32_t(png.width));
        EXPECT_TRUE(quench_test::complete_chain(*file));
        // The block-compressed page is the PNG page, up to the codec's loss
        // (ASTC 6x6 measured 28.5 dB on these small hard-edged sprites), and
        // as close as the codec gets encoding the PNG page itself.
        const double db = visible_psnr(png, decode(texture_of(*file, f)));
        EXPECT_GT(db, f.codec == tx::BlockCodec::Astc ? 26 : 36);
        // Encoding the decoded PNG page here gives the codec's own limit. A tool page clearly
        // below it would have lost quality before the encoder, for example by being encoded from
        // different pixels.
        const tx::Texture direct = tx::encode_texture({&png, 1}, f, {}, quench::tool::serial_for());
        EXPECT_GE(db, visible_psnr(png, decode(direct)) - 0.01);
    }
    EXPECT_FALSE(fs::exists(tmp.path / "out" / "atlas.json"));
}

TEST(GpuPages, ContainerFollowsTheEngineAndBytesIgnoreThreads) {
    const quench::test::TempFolder tmp("gpu-container");
    write_sprites(tmp.path / "in", 5);
    // Phaser's loader reads KTX 1: its formats default to it.
    const auto one =
        pack(tmp.path / "in", tmp.path / "a", {"--image-format", "astc4x4", "--format", "phaser3", "--threads", "1"});
    const auto many =
        pack(tmp.path / "in", tmp.path / "b", {"--image-format", "astc4x4", "--format", "phaser3", "--threads", "4"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    ASSERT_EQ(many.exit_code, 0) << many.err;
    const std::vector<uint8_t> ktx = bytes_of(tmp.path / "a" / "atlas.ktx");
    EXPECT_EQ(0, std::memcmp(ktx.data(), "\xABKTX 11\xBB", 8));
    // Offset 28 is the fifth field after the 12-byte identifier, the internal format.
    EXPECT_EQ(rd32(ktx, 28), 0x93B0u);  // ASTC 4x4, linear
    EXPECT_EQ(ktx, bytes_of(tmp.path / "b" / "atlas.ktx"));
    // Phaser blends GPU pages premultiplied: the tool premultiplied them.
    const tx::GpuFormat& f = *tx::find_gpu_format("astc4x4");
    tx::Texture t{&f, false, true, int32_t(rd32(ktx, 36)), int32_t(rd32(ktx, 40)), {}};
    // The level's size is at 64 and its bytes start at 68, which holds because the writer stores
    // no key-value data.
    t.levels.emplace_back(ktx.begin() + 68, ktx.begin() + 68 + rd32(ktx, 64));
    int straight = 0;
    // Premultiplied colour can't exceed its alpha. The margin of 8 allows for codec loss: at alpha
    // 100 a channel of 108 passes and 109 is counted as straight.
    for (const Color32& p : decode(t).pixels) straight += std::max({p.r, p.g, p.b}) > p.a + 8;
    EXPECT_EQ(straight, 0);
    // DDS on request, with sRGB and premultiplied alpha recorded.
    const auto dds = pack(tmp.path / "in", tmp.path / "c",
                          {"--format", "template:" QUENCH_SOURCE_DIR "/tests/engines/templates/atlas.json.mustache",
                           "--image-format", "bc1", "--texture-container", "dds", "--srgb", "--premultiply"});
    ASSERT_EQ(dds.exit_code, 0) << dds.err;
    const std::vector<uint8_t> d = bytes_of(tmp.path / "c" / "atlas.dds");
    EXPECT_EQ(rd32(d, 128), 72u);  // BC1 sRGB
    EXPECT_EQ(rd32(d, 144), 2u);   // premultiplied
}

TEST(GpuPages, Png8QualityFloorFailsNamingThePageAndWritesNothing) {
    const quench::test::TempFolder tmp("png8-floor");
    fs::create_directories(tmp.path / "in");
    std::mt19937 rng(4);
    Image noise{96, 96, {}};
    for (int i = 0; i < 96 * 96; ++i) {
        const uint32_t v = rng();
        // Alpha is fixed at 255, so the noise lies in the three colour channels and every pixel is
        // visible to the quality measure.
        noise.pixels.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255});
    }
    const std::vector<uint8_t> png = quench::tool::encode_png(noise);
    std::ofstream(tmp.path / "in" / "noise.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), png.size());
    const auto run = pack(tmp.path / "in", tmp.path / "out", {"--image-format", "png8", "--png8-quality", "95-100"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: atlas.png: 256 colours cannot reach --png8-quality 95"), std::string::npos)
        << run.err;
    // A page that misses the floor must leave neither the image nor a data file that refers to it.
    EXPECT_FALSE(fs::exists(tmp.path / "out" / "atlas.png"));
    EXPECT_FALSE(fs::exists(tmp.path / "out" / "atlas.json"));
}

#endif  // QUENCH_TOOL_PATH

}  // namespace
