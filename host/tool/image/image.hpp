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
    int64_t max_dimension = 16384;        // per side, in pixels
    int64_t max_pixels = int64_t{1} << 27;  // width * height (512 MiB of RGBA)
};

// A file that cannot be read or decoded. what() names the file and the reason
// ("unreadable: ...", "not a PNG", "truncated", "too large: ...", "corrupt: ...").
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any PNG (palette, grey, 16-bit, with or without alpha) converted to RGBA8.
Image decode_png(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits = {});
Image decode_png_file(const std::filesystem::path& path, const DecodeLimits& limits = {});

// An RGBA8 PNG. The same image always gives the same bytes.
std::vector<uint8_t> encode_png(const Image& image);

}  // namespace quench::tool
