// WebP pages (--image-format webp), on libwebp.
#pragma once

#include <cstdint>
#include <vector>

#include "image/image.hpp"

namespace quench::tool::pixels {

// WebP cannot hold an image wider or taller than this.
inline constexpr int32_t kWebpMaxSide = 16383;

struct WebpOptions {
    bool lossless = true;
    int quality = 90;  // 0..100, lossy only
};

// The image as a WebP file. Lossless keeps every pixel exactly, colour under
// alpha 0 included (which a bleed or an engine's filtering depends on).
// Equal input gives equal bytes. Throws ImageError for a zero or too-long side.
std::vector<uint8_t> encode_webp(const Image& image, const WebpOptions& options);

}  // namespace quench::tool::pixels
