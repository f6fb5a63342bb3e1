// PNG decoding and encoding. Fixtures of every colour type and bit depth are
// encoded with libspng from samples drawn here; what they must decode to is
// computed by a plain model of the PNG sample conversions.
#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "support/temp_folder.hpp"

namespace {

using quench::tool::decode_png;
using quench::tool::decode_png_file;
using quench::tool::DecodeLimits;
using quench::tool::encode_png;
using quench::tool::Image;
using quench::tool::ImageError;

bool same_pixels(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Color32)) == 0;
}

std::string error_of(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits = {}) {
    try {
        decode_png(bytes, name, limits);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "(decoded)";
}

Image noise_image(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    Image image{width, height, std::vector<Color32>(static_cast<std::size_t>(width) * height)};
    for (Color32& p : image.pixels) {
        const uint32_t v = rng();
        p = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    return image;
}

TEST(Png, RoundTripsAndEncodesDeterministically) {
    for (auto [w, h] : {std::pair{1, 1}, {37, 23}, {300, 2}}) {
        const Image image = noise_image(w, h, static_cast<uint32_t>(w * 131 + h));
        for (int level : {0, quench::tool::kPngFast, 6, quench::tool::kPngSmallest}) {
            const std::vector<uint8_t> png = encode_png(image, level);
            EXPECT_EQ(png, encode_png(image, level)) << w << "x" << h << " level " << level;
            EXPECT_TRUE(same_pixels(decode_png(png, "round trip"), image)) << w << "x" << h << " level " << level;
        }
    }
}

TEST(Png, EncodeRefusesImagesNoPngCanHold) {
    EXPECT_THROW(encode_png(Image{0, 5, {}}), ImageError);
    EXPECT_THROW(encode_png(Image{3, 3, std::vector<Color32>(8)}), ImageError);
}

// One fixture: logical samples (one per channel, at the file's bit depth),
// with optional palette and tRNS.
struct Fixture {
    int color_type;
    int bit_depth;
    bool interlaced = false;
    bool with_trns = false;
};

int channels_of(int color_type) {
    switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR: return 3;
    case SPNG_COLOR_TYPE_INDEXED: return 1;
    default: return 4;
    }
}

std::string describe(const Fixture& f) {
    static const char* names[] = {"grey", "?", "rgb", "palette", "grey+alpha", "?", "rgba"};
    return std::string(names[f.color_type]) + " " + std::to_string(f.bit_depth) + "-bit" +
           (f.with_trns ? " tRNS" : "") + (f.interlaced ? " interlaced" : "");
}

// A sample of `bits` brought to 8 bits the way PNG defines it: low depths
// widen to the full range, 16 bits round to the nearest 8-bit value.
uint8_t to8(uint32_t v, int bits) {
    if (bits == 16) return uint8_t(std::lround(v * 255.0 / 65535.0));
    return uint8_t(v * 255 / ((1u << bits) - 1));
}

void check_fixture(const Fixture& f) {
    SCOPED_TRACE(describe(f));
    constexpr uint32_t W = 13, H = 7;  // odd, so packed rows end mid-byte
    const int channels = channels_of(f.color_type);
    const bool indexed = f.color_type == SPNG_COLOR_TYPE_INDEXED;
    const uint32_t max_sample = indexed ? std::min((1u << f.bit_depth) - 1, 19u) : (1u << f.bit_depth) - 1;
    std::mt19937 rng(static_cast<uint32_t>(f.color_type * 100 + f.bit_depth));

    std::vector<uint32_t> samples(W * H * channels);
    for (uint32_t& s : samples) s = rng() % (max_sample + 1);
    // Keep a few pixels equal to the transparent key so that tRNS matters.
    uint32_t key[4];
    for (int c = 0; c < 4; ++c) key[c] = samples[c % channels];
    for (uint32_t i = 0; i < W * H; i += 5)
        for (int c = 0; c < channels; ++c) samples[i * channels + c] = key[c];

    spng_plte plte{};
    spng_trns trns{};
    if (indexed) {
        plte.n_entries = max_sample + 1;
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {uint8_t(i * 13), uint8_t(255 - i * 7), uint8_t(i * 29), 0};
        trns.n_type3_entries = std::min(6u, plte.n_entries - 1);  // entries past the table are opaque
        for (uint32_t i = 0; i < trns.n_type3_entries; ++i) trns.type3_alpha[i] = uint8_t(i * 50);
    } else {
        trns.gray = uint16_t(key[0]);
        trns.red = uint16_t(key[0]);
        trns.green = uint16_t(key[1]);
        trns.blue = uint16_t(key[2]);
    }

    // Pack rows the way a PNG stores them: big-endian 16-bit samples, low
    // depths packed from the most significant bit.
    const std::size_t row_bytes = (W * channels * f.bit_depth + 7) / 8;
    std::vector<uint8_t> raw(row_bytes * H);
    for (uint32_t y = 0; y < H; ++y) {
        uint8_t* row = raw.data() + y * row_bytes;
        for (uint32_t i = 0; i < W * channels; ++i) {
            const uint32_t s = samples[y * W * channels + i];
            if (f.bit_depth == 16) {
                row[2 * i] = uint8_t(s >> 8);
                row[2 * i + 1] = uint8_t(s);
            } else {
                const uint32_t bit = i * f.bit_depth;
                row[bit / 8] |= uint8_t(s << (8 - f.bit_depth - bit % 8));
            }
        }
    }

    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{W, H, uint8_t(f.bit_depth), uint8_t(f.color_type), 0, 0, uint8_t(f.interlaced ? 1 : 0)};
    ASSERT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
    if (f.color_type == SPNG_COLOR_TYPE_INDEXED) {
        ASSERT_EQ(spng_set_plte(ctx, &plte), 0);
    }
    if (f.with_trns) {
        ASSERT_EQ(spng_set_trns(ctx, &trns), 0);
    }
    ASSERT_EQ(spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0);
    std::size_t length = 0;
    int err = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &err));
    ASSERT_NE(buffer, nullptr) << spng_strerror(err);
    const std::vector<uint8_t> png(buffer, buffer + length);
    std::free(buffer);
    spng_ctx_free(ctx);

    const Image image = decode_png(png, describe(f));
    ASSERT_EQ(image.width, int32_t(W));
    ASSERT_EQ(image.height, int32_t(H));
    for (uint32_t i = 0; i < W * H; ++i) {
        const uint32_t* s = &samples[i * channels];
        const int b = f.bit_depth;
        Color32 want{};
        switch (f.color_type) {
        case SPNG_COLOR_TYPE_GRAYSCALE:
            want = {to8(s[0], b), to8(s[0], b), to8(s[0], b), uint8_t(f.with_trns && s[0] == key[0] ? 0 : 255)};
            break;
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: want = {to8(s[0], b), to8(s[0], b), to8(s[0], b), to8(s[1], b)}; break;
        case SPNG_COLOR_TYPE_TRUECOLOR: {
            const bool clear = f.with_trns && s[0] == key[0] && s[1] == key[1] && s[2] == key[2];
            want = {to8(s[0], b), to8(s[1], b), to8(s[2], b), uint8_t(clear ? 0 : 255)};
            break;
        }
        case SPNG_COLOR_TYPE_INDEXED: {
            const spng_plte_entry& e = plte.entries[s[0]];
            const bool listed = f.with_trns && s[0] < trns.n_type3_entries;
            want = {e.red, e.green, e.blue, listed ? trns.type3_alpha[s[0]] : uint8_t(255)};
            break;
        }
        default: want = {to8(s[0], b), to8(s[1], b), to8(s[2], b), to8(s[3], b)};
        }
        const Color32 got = image.pixels[i];
        ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b && got.a == want.a)
            << "pixel " << i % W << "," << i / W << ": got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
            << "," << int(got.a) << " want " << int(want.r) << "," << int(want.g) << "," << int(want.b) << ","
            << int(want.a);
    }
}

TEST(Png, DecodesEveryColourTypeAndDepthToRgba8) {
    constexpr int G = SPNG_COLOR_TYPE_GRAYSCALE, GA = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, RGB = SPNG_COLOR_TYPE_TRUECOLOR,
                  P = SPNG_COLOR_TYPE_INDEXED, RGBA = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    const Fixture fixtures[] = {
        {G, 1},
        {G, 2},
        {G, 4},
        {G, 8},
        {G, 16},  // grey widened to the full range
        {G, 2, false, true},
        {G, 8, false, true},
        {G, 16, false, true},  // grey key made transparent
        {GA, 8},
        {GA, 16},  // grey with alpha
        {RGB, 8},
        {RGB, 16},
        {RGB, 8, false, true},
        {RGB, 16, false, true},  // colour key
        {P, 1},
        {P, 2},
        {P, 4},
        {P, 8},  // palette without alpha: opaque
        {P, 2, false, true},
        {P, 8, false, true},  // palette alpha for the first entries
        {RGBA, 8},
        {RGBA, 16},
        {RGBA, 8, true},
        {P, 4, true, true},
        {G, 16, true, true},  // interlaced
    };
    for (const Fixture& f : fixtures) check_fixture(f);
}

// A chunk with its CRC, for crafted headers.
void append_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    auto put32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(uint8_t(v >> s));
    };
    put32(static_cast<uint32_t>(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    uint32_t crc = 0xffffffffu;
    for (std::size_t i = start; i < png.size(); ++i) crc = table[(crc ^ png[i]) & 0xff] ^ (crc >> 8);
    put32(crc ^ 0xffffffffu);
}

// Signature and IHDR only: a decoder that allocated from the header before
// testing it would try to reserve width * height pixels here.
std::vector<uint8_t> header_only(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    append_chunk(png, "IHDR", ihdr);
    return png;
}

TEST(Png, LimitsRefuseTheHeaderBeforeDecoding) {
    EXPECT_EQ(error_of(header_only(2147483647u, 2147483647u), "bomb.png"),
              "bomb.png: too large: 2147483647x2147483647 exceeds 16384 pixels per side");
    EXPECT_EQ(error_of(header_only(16384, 16384), "wide.png"),
              "wide.png: too large: 16384x16384 exceeds 134217728 pixels");
    const DecodeLimits small{8, 40};
    EXPECT_EQ(error_of(header_only(9, 1), "a.png", small), "a.png: too large: 9x1 exceeds 8 pixels per side");
    EXPECT_EQ(error_of(header_only(8, 6), "b.png", small), "b.png: too large: 8x6 exceeds 40 pixels");
    // Within the limits the same header gets as far as the missing pixel data.
    EXPECT_EQ(error_of(header_only(8, 5), "c.png", small), "c.png: truncated");
    EXPECT_TRUE(same_pixels(decode_png(encode_png(noise_image(8, 5, 1)), "d.png", small), noise_image(8, 5, 1)));
}

TEST(Png, DamagedFilesGiveTheirReason) {
    const std::vector<uint8_t> good = encode_png(noise_image(20, 10, 7));
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    EXPECT_EQ(error_of({}, "empty.png"), "empty.png: not a PNG");
    EXPECT_EQ(error_of(text, "text.png"), "text.png: not a PNG");
    EXPECT_EQ(error_of(std::span(good).first(5), "sig.png"), "sig.png: truncated");

    // Every cut, including those that keep all pixel data and lose a checksum
    // or the end chunk.
    for (std::size_t cut = 8; cut < good.size(); ++cut)
        ASSERT_EQ(error_of(std::span(good).first(cut), "cut.png"), "cut.png: truncated") << "cut at " << cut;

    // A flipped bit in the pixel data fails the chunk's CRC; in the IHDR too.
    for (std::size_t at : {std::size_t{45}, good.size() - 20, std::size_t{18}}) {
        std::vector<uint8_t> bad = good;
        bad[at] ^= 0x10;
        const std::string error = error_of(bad, "flip.png");
        EXPECT_EQ(error.rfind("flip.png: corrupt: ", 0), 0u) << "flip at " << at << ": " << error;
    }
    // A valid structure whose zlib stream is garbage.
    std::vector<uint8_t> garbage = header_only(4, 4);
    append_chunk(garbage, "IDAT", {1, 2, 3, 4, 5, 6, 7, 8});
    append_chunk(garbage, "IEND", {});
    const std::string error = error_of(garbage, "zlib.png");
    EXPECT_EQ(error.rfind("zlib.png: corrupt: ", 0), 0u) << error;
}

TEST(Png, FilesAreReadAndNamedInErrors) {
    const quench::test::TempFolder scratch("png");
    const std::filesystem::path& dir = scratch.path;
    const Image image = noise_image(5, 3, 3);
    const std::vector<uint8_t> png = encode_png(image);
    const std::filesystem::path file = dir / "sprite.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    EXPECT_TRUE(same_pixels(decode_png_file(file), image));

    auto file_error = [](const std::filesystem::path& path) -> std::string {
        try {
            decode_png_file(path);
        } catch (const ImageError& e) {
            return e.what();
        }
        return "(decoded)";
    };
    EXPECT_EQ(file_error(dir / "missing.png"),
              (dir / "missing.png").string() + ": unreadable: No such file or directory");
    EXPECT_EQ(file_error(dir), dir.string() + ": unreadable: Is a directory");
}

}  // namespace

// The chunks of a PNG as (offset, type, length) from the signature on.
struct ChunkAt {
    std::size_t at;
    std::string type;
    uint32_t length;
};
std::vector<ChunkAt> chunks_of(const std::vector<uint8_t>& png) {
    std::vector<ChunkAt> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length =
            uint32_t{png[at]} << 24 | uint32_t{png[at + 1]} << 16 | uint32_t{png[at + 2]} << 8 | png[at + 3];
        out.push_back({at, std::string(png.begin() + at + 4, png.begin() + at + 8), length});
        at += 12 + length;
    }
    return out;
}

// The good file with its pixel data cut into IDAT chunks of at most `piece` bytes.
std::vector<uint8_t> split_idat(const std::vector<uint8_t>& png, std::size_t piece) {
    std::vector<uint8_t> data;
    for (const ChunkAt& c : chunks_of(png))
        if (c.type == "IDAT") data.insert(data.end(), png.begin() + c.at + 8, png.begin() + c.at + 8 + c.length);
    std::vector<uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
    for (std::size_t at = 0; at < data.size(); at += piece)
        append_chunk(out, "IDAT",
                     std::vector<uint8_t>(data.begin() + at, data.begin() + std::min(data.size(), at + piece)));
    append_chunk(out, "IEND", {});
    return out;
}

// Every chunk's CRC counts, the last IDAT's and IEND's included, though the
// pixels are complete before them.
TEST(Png, EveryChunkCrcIsCheckedUpToIend) {
    const Image image = noise_image(30, 20, 11);
    const std::vector<uint8_t> png = split_idat(encode_png(image), 500);
    ASSERT_TRUE(same_pixels(decode_png(png, "split.png"), image));
    const std::vector<ChunkAt> chunks = chunks_of(png);
    ASSERT_GE(chunks.size(), 5u);
    for (const ChunkAt& c : chunks) {
        std::vector<uint8_t> bad = png;
        bad[c.at + 8 + c.length + 3] ^= 0x01;  // the CRC's last byte
        EXPECT_EQ(error_of(bad, "crc.png"),
                  "crc.png: corrupt: bad CRC in the " + c.type + " chunk at byte " + std::to_string(c.at));
    }
    // Bytes after IEND are not part of the image.
    std::vector<uint8_t> trailing = png;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    EXPECT_TRUE(same_pixels(decode_png(trailing, "trailing.png"), image));
    // No pixel data at all.
    std::vector<uint8_t> empty = header_only(4, 4);
    append_chunk(empty, "IEND", {});
    EXPECT_EQ(error_of(empty, "noidat.png"), "noidat.png: corrupt: no IDAT chunk before IEND");
}

// A file is read only as far as its header justifies: a 1x1 header followed by
// 80 MiB (a sparse file) is refused on its size, before being read.
TEST(Png, FilesLargerThanTheirHeaderAllowsAreRefusedUnread) {
    const quench::test::TempFolder scratch("png");
    const std::filesystem::path file = scratch.path / "padded.png";
    const std::vector<uint8_t> head = header_only(1, 1);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    std::filesystem::resize_file(file, std::uintmax_t{80} << 20);
    try {
        decode_png_file(file);
        ADD_FAILURE() << "decoded";
    } catch (const ImageError& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(file.string() + ": too large: 83886080 bytes, more than a 1x1 PNG can need", 0),
            0u)
            << e.what();
    }
}
