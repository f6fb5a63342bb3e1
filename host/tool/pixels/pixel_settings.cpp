#include <cstdio>
#include <cstdlib>

#include "pixels/pixel_settings.hpp"

namespace quench::tool::pixels {

std::string variant_suffix(double scale) {
    if (scale == 1.0) return "";
    // The shortest decimal that reads back as the same scale: 0.5, 0.25, 0.3.
    char text[32];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, scale);
        if (std::strtod(text, nullptr) == scale) break;
    }
    return std::string("@") + text + "x";
}

}  // namespace quench::tool::pixels
