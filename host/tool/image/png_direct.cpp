// The direct PNG decoder: chunks read in place, the zlib stream inflated by
// libdeflate in one call, rows unfiltered and widened to RGBA8 one by one.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/png_decoders.hpp"
#include "image/png_filters.hpp"

namespace quench::tool {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

enum ColorType : uint8_t { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::size_t channels_of(uint8_t colorType) {
    switch (colorType) {
    case kGrey: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    default: return 4;
    }
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const noexcept { libdeflate_free_decompressor(d); }
};

libdeflate_decompressor* decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    return d.get();
}

// What the chunks before the pixels say.
struct Layout {
    uint32_t width = 0, height = 0;
    uint8_t colorType = 0;
    std::array<Color32, 256> palette{};  // with tRNS alphas applied
    uint32_t paletteSize = 0;
    bool hasKey = false;  // tRNS on grey or RGB
    uint16_t key[3] = {};
    std::vector<std::span<const uint8_t>> idat;
};

// Reads the chunk sequence, accepting only what is plainly well formed. The
// CRCs were checked before (check_png_structure).
bool read_layout(std::span<const uint8_t> bytes, const DecodeLimits& limits, Layout& out) {
    if (bytes.size() < sizeof kSignature || std::memcmp(bytes.data(), kSignature, sizeof kSignature) != 0) return false;
    std::size_t at = sizeof kSignature;
    bool seenHeader = false, seenPalette = false, seenTrns = false, idatDone = false;
    for (;;) {
        if (bytes.size() - at < 12) return false;
        const uint32_t length = load_be32(&bytes[at]);
        if (length > 0x7FFFFFFFu || length > bytes.size() - at - 12) return false;
        const uint8_t* type = &bytes[at + 4];
        const uint8_t* data = type + 4;
        if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) return false;
        at += 12 + std::size_t{length};
        const auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };

        if (!seenHeader) {
            if (!is("IHDR") || length != 13) return false;
            seenHeader = true;
            out.width = load_be32(data);
            out.height = load_be32(data + 4);
            out.colorType = data[9];
            const int64_t maxSide = std::min<int64_t>(limits.max_dimension, INT32_MAX);
            if (out.width == 0 || out.height == 0 || out.width > maxSide || out.height > maxSide ||
                int64_t{out.width} * out.height > limits.max_pixels)
                return false;
            const bool knownType = out.colorType == kGrey || out.colorType == kRgb || out.colorType == kPalette ||
                                   out.colorType == kGreyAlpha || out.colorType == kRgba;
            // 8 bits per sample, deflate, the one filter method, not interlaced.
            if (data[8] != 8 || !knownType || data[10] != 0 || data[11] != 0 || data[12] != 0) return false;
            continue;
        }
        const bool afterIdat = !out.idat.empty();
        if (is("IDAT")) {
            if (idatDone) return false;
            out.idat.push_back(std::span(data, length));
            continue;
        }
        if (afterIdat) idatDone = true;
        if (is("IEND")) return length == 0 && afterIdat && (out.colorType != kPalette || seenPalette);
        if (is("PLTE")) {
            if (out.colorType != kPalette || seenPalette || afterIdat || length == 0 || length % 3 != 0 ||
                length / 3 > 256)
                return false;
            seenPalette = true;
            out.paletteSize = length / 3;
            for (uint32_t i = 0; i < out.paletteSize; ++i)
                out.palette[i] = {data[3 * i], data[3 * i + 1], data[3 * i + 2], 255};
            continue;
        }
        if (is("tRNS")) {
            if (seenTrns || afterIdat) return false;
            seenTrns = true;
            if (out.colorType == kPalette) {
                if (!seenPalette || length > out.paletteSize) return false;
                for (uint32_t i = 0; i < length; ++i) out.palette[i].a = data[i];
            } else if (out.colorType == kGrey && length == 2) {
                out.hasKey = true;
                out.key[0] = load_be16(data);
            } else if (out.colorType == kRgb && length == 6) {
                out.hasKey = true;
                for (int c = 0; c < 3; ++c) out.key[c] = load_be16(data + 2 * c);
            } else {
                return false;
            }
            continue;
        }
        // Ancillary chunks say nothing about the pixels (libspng does not check
        // their contents either); any other critical chunk is left to libspng.
        if (!(type[0] & 0x20)) return false;
    }
}

// Widens one unfiltered row to RGBA8. Returns false for a palette index past
// the palette.
bool widen_row(const Layout& layout, const uint8_t* row, Color32* out) {
    const std::size_t w = layout.width;
    switch (layout.colorType) {
    case kRgba: std::memcpy(out, row, w * 4); return true;
    case kRgb:
        for (std::size_t x = 0; x < w; ++x, row += 3) {
            const bool clear =
                layout.hasKey && row[0] == layout.key[0] && row[1] == layout.key[1] && row[2] == layout.key[2];
            out[x] = {row[0], row[1], row[2], static_cast<uint8_t>(clear ? 0 : 255)};
        }
        return true;
    case kGrey:
        for (std::size_t x = 0; x < w; ++x) {
            const uint8_t g = row[x];
            out[x] = {g, g, g, static_cast<uint8_t>(layout.hasKey && g == layout.key[0] ? 0 : 255)};
        }
        return true;
    case kGreyAlpha:
        for (std::size_t x = 0; x < w; ++x, row += 2) out[x] = {row[0], row[0], row[0], row[1]};
        return true;
    case kPalette: {
        uint8_t highest = 0;
        for (std::size_t x = 0; x < w; ++x) {
            highest = std::max(highest, row[x]);
            out[x] = layout.palette[row[x]];
        }
        return highest < layout.paletteSize;
    }
    }
    return false;
}

}  // namespace

std::optional<Image> decode_png_direct(std::span<const uint8_t> bytes, const DecodeLimits& limits) try {
    Layout layout;
    if (!read_layout(bytes, limits, layout)) return std::nullopt;
    const std::size_t width = layout.width, height = layout.height;
    const std::size_t pixelBytes = channels_of(layout.colorType);
    const std::size_t rowBytes = width * pixelBytes;
    const std::size_t streamBytes = height * (rowBytes + 1);

    // The filtered rows are inflated into the end of the pixel buffer, which
    // is at least as large; widening row y then writes only below row y + 1's
    // filtered bytes.
    const std::size_t pixelCount = width * height;
    const std::size_t bufferBytes = std::max(pixelCount * sizeof(Color32), streamBytes);
    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    image.pixels.resize((bufferBytes + sizeof(Color32) - 1) / sizeof(Color32));
    uint8_t* const buffer = reinterpret_cast<uint8_t*>(image.pixels.data());
    uint8_t* const stream = buffer + image.pixels.size() * sizeof(Color32) - streamBytes;

    // One IDAT (the common case) is inflated where it lies; several are joined.
    std::vector<uint8_t> joined;
    std::span<const uint8_t> zlib = layout.idat.front();
    if (layout.idat.size() > 1) {
        for (std::span<const uint8_t> part : layout.idat) joined.insert(joined.end(), part.begin(), part.end());
        zlib = joined;
    }
    std::size_t usedIn = 0, produced = 0;
    if (libdeflate_zlib_decompress_ex(decompressor(), zlib.data(), zlib.size(), stream, streamBytes, &usedIn,
                                      &produced) != LIBDEFLATE_SUCCESS ||
        usedIn != zlib.size() || produced != streamBytes)
        return std::nullopt;
    joined = {};

    // Each row is unfiltered in a two-row ring (the row above stays unfiltered
    // there) and widened into its place.
    std::vector<uint8_t> ring(2 * rowBytes);
    for (std::size_t y = 0; y < height; ++y) {
        const uint8_t* filtered = stream + y * (rowBytes + 1);
        uint8_t* row = &ring[(y % 2) * rowBytes];
        const uint8_t* above = y > 0 ? &ring[((y + 1) % 2) * rowBytes] : nullptr;
        std::memcpy(row, filtered + 1, rowBytes);
        if (!unfilter_row(filtered[0], row, above, rowBytes, pixelBytes)) return std::nullopt;
        if (!widen_row(layout, row, image.pixels.data() + y * width)) return std::nullopt;
    }
    image.pixels.resize(pixelCount);
    return image;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

}  // namespace quench::tool
