/*
 * Finds the visible rectangle of an image under an alpha threshold and widens it by a margin.
 * threshold_rect scans the pixels itself, while threshold_mask turns the same test into an image
 * on which a plain alpha > 0 rule gives the same rectangle. with_margin works on a rectangle alone
 * and needs the image size just for clamping.
 */
#include "pixels/trim_rules.hpp"

#include <algorithm>

namespace quench::tool::pixels {

RectInt threshold_rect(const Image& image, uint8_t threshold) {
    const int32_t w = image.width, h = image.height;
    int32_t top = 0;
    auto row_has = [&](int32_t y) {
        const Color32* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
        return std::any_of(row, row + w, [&](Color32 c) { return c.a > threshold; });
    };
    while (top < h && !row_has(top)) ++top;
    if (top == h) return {w, h, 0, 0};
    // The loop below needs no bound: row top is known to be visible, so it stops there at the
    // latest.
    int32_t bottom = h - 1;
    while (!row_has(bottom)) --bottom;
    // Columns: narrow [left, right] row by row, looking only outside what is
    // already known to be covered.
    int32_t left = w, right = -1;
    // If the first row is visible at x = 3 and 5 of 10, left becomes 3 and right 5, and later rows
    // are searched only at 0..2 and 6..9.
    for (int32_t y = top; y <= bottom; ++y) {
        const Color32* row = image.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int32_t x = 0; x < left; ++x) {
            if (row[x].a > threshold) {
                left = x;
                break;
            }
        }
        for (int32_t x = w - 1; x > right; --x) {
            if (row[x].a > threshold) {
                right = x;
                break;
            }
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

Image threshold_mask(const Image& image, uint8_t threshold) {
    Image mask;
    mask.width = image.width;
    mask.height = image.height;
    mask.pixels.resize(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        mask.pixels[i] = Color32{0, 0, 0, static_cast<uint8_t>(image.pixels[i].a > threshold ? 255 : 0)};
    }
    return mask;
}

RectInt with_margin(const RectInt& rect, int32_t margin, int32_t width, int32_t height) {
    if (rect.width <= 0 || rect.height <= 0 || margin <= 0) return rect;
    // The sums are 64-bit so that they cannot overflow. {2, 3, 4, 5} with margin 3 in an 8 x 20
    // image spans x 0..8 and y 0..11, which gives {0, 0, 8, 11}.
    const int64_t x0 = std::max<int64_t>(0, int64_t{rect.x} - margin);
    const int64_t y0 = std::max<int64_t>(0, int64_t{rect.y} - margin);
    const int64_t x1 = std::min<int64_t>(width, int64_t{rect.x} + rect.width + margin);
    const int64_t y1 = std::min<int64_t>(height, int64_t{rect.y} + rect.height + margin);
    return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
            static_cast<int32_t>(y1 - y0)};
}

}  // namespace quench::tool::pixels
