// RGBA8 images as the tool handles them, and PNG input and output.
#pragma once

#include <quench/abi.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quench::tool {

// width * height pixels, rows back to back, row 0 first.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<Color32> pixels;
};

// Bounds a decoder enforces before it allocates, so that a crafted header
// cannot exhaust memory.
struct DecodeLimits {
    int64_t max_dimension = 16384;          // per side, in pixels
    int64_t max_pixels = int64_t{1} << 27;  // width * height (512 MiB of RGBA)
    // All the images a command decodes together, counted from their headers
    // before any is decoded: 4 GiB of RGBA, well within a 24 GB machine.
    int64_t max_total_pixels = int64_t{1} << 30;
};

// A file that cannot be read or decoded. what() names the file and the reason
// ("unreadable: ...", "not a PNG", "truncated", "too large: ...", "corrupt: ...").
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any PNG (palette, grey, 16-bit, with or without alpha, interlaced or not)
// converted to RGBA8. tRNS is applied; 16-bit samples are rounded to the
// nearest 8-bit value (narrow_sample);
// gamma and colour-space chunks are ignored. CRCs and the zlib checksum are
// verified, so a damaged file is refused rather than decoded to wrong pixels.
Image decode_png(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits = {});
Image decode_png_file(const std::filesystem::path& path, const DecodeLimits& limits = {});

// Levels for encode_png, on libdeflate's scale. 0 stores; 1 (the default)
// is the fastest and, with each strip's filter chosen by compressing a sample,
// smaller than the zlib level 2 of earlier versions; higher levels are slower
// and smaller; 10 and 11 also sample all five filters; 12 compresses every
// strip with every filter and keeps the smallest (for release builds: tens
// of times slower).
inline constexpr int kPngFast = 1;
inline constexpr int kPngSmallest = 12;

// An RGBA8 PNG, non-interlaced, with no ancillary chunks, encoded on the
// calling thread (PngEncoding spreads one image over threads). The same image
// and level always give the same bytes. Levels outside 0..12 are clamped.
// Throws ImageError for an image with a zero side (no PNG can hold one) or
// with fewer pixels than width * height.
std::vector<uint8_t> encode_png(const Image& image, int level = kPngFast);

}  // namespace quench::tool
