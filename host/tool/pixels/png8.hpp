// Palette PNG pages (--image-format png8): at most 256 colours with alpha
// (PLTE and tRNS), quantised and optionally dithered by libimagequant.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.hpp"

namespace quench::tool::pixels {

struct Png8Options {
    bool dither = true;  // error-diffusion dithering of the remapped pixels
    // The quantiser's quality scale (0..100, 100 the best it can): it uses as
    // few colours as reach `max_quality` and refuses a page it cannot bring
    // to `min_quality`.
    int min_quality = 0;
    int max_quality = 100;
};

// A page whose palette cannot reach Png8Options::min_quality; what() names
// the page and the quality reached.
class Png8QualityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The image as an 8-bit palette PNG. The same image and options give the same
// bytes on any thread, however many threads the process runs. Fully
// transparent pixels share one palette entry, so colour under alpha 0 is not
// kept. `name` is the page's file name, for the error.
std::vector<uint8_t> encode_png8(const Image& image, const Png8Options& options, const std::string& name);

}  // namespace quench::tool::pixels
