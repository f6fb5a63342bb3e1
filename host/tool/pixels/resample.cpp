#include "pixels/resample.hpp"

#include <cmath>

// The resizer is a single header (a system header, so the project's warning
// flags do not apply to it); its implementation is compiled here once.
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include <new>

namespace quench::tool::pixels {

int32_t scaled_side(int32_t side, double scale) {
    if (side <= 0) return 0;
    const double s = std::floor(static_cast<double>(side) * scale + 0.5);
    return s < 1 ? 1 : static_cast<int32_t>(s);
}

Image resample(const Image& image, double scale) {
    if (scale == 1.0 || image.width <= 0 || image.height <= 0) return image;
    return resize(image, scaled_side(image.width, scale), scaled_side(image.height, scale), ResizeFilter::Mitchell,
                  false);
}

Image resize(const Image& image, int32_t width, int32_t height, ResizeFilter filter, bool premultiplied) {
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    const auto* in = reinterpret_cast<const unsigned char*>(image.pixels.data());
    auto* to = reinterpret_cast<unsigned char*>(out.pixels.data());
    // Alpha is channel 3; without STBIR_FLAG_ALPHA_PREMULTIPLIED the resizer
    // weights colour by alpha. Values are filtered as stored (no sRGB
    // decoding), as engines filter and build mipmaps of such textures.
    const int ok = stbir_resize_uint8_generic(
        in, image.width, image.height, image.width * 4, to, out.width, out.height, out.width * 4, 4, 3,
        premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0, STBIR_EDGE_CLAMP,
        filter == ResizeFilter::Box ? STBIR_FILTER_BOX : STBIR_FILTER_MITCHELL, STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) throw std::bad_alloc();
    return out;
}

}  // namespace quench::tool::pixels
