#include <charconv>

#include "pixels/pixel_settings.hpp"

namespace quench::tool::pixels {

std::string variant_suffix(double scale) {
    if (scale == 1.0) return "";
    // The shortest decimal that reads back as the same scale, never in
    // exponent form (a file name): 0.5, 0.25, 0.3, 10.
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, scale, std::chars_format::fixed).ptr;
    std::string suffix(1, '@');
    suffix.append(text, end);
    suffix += 'x';
    return suffix;
}

}  // namespace quench::tool::pixels
