/*
 * Turns one row of pixel bytes into its filtered PNG form and back, replacing bytes by their
 * difference from a prediction made from neighbouring bytes. Both directions share the same
 * predictor and wrapping arithmetic, so unfiltering restores the row exactly. Nothing is kept
 * between calls. Rows can therefore be filtered in any order, but must be unfiltered from top to
 * bottom, because each needs the restored row above it.
 */
#include "image/png_filters.hpp"

#include <cstdlib>
#include <cstring>

namespace quench::tool {

namespace {

// The neighbour of a, b (above) and c (above left) closest to a + b - c, ties
// going to a, then b.
inline uint8_t paeth(int a, int b, int c) {
    // Needs int: the estimate can leave the byte range. With a = 100, b = 120, c = 118, p is 102
    // and the distances are 2, 18 and 16, so a wins.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Both wrap modulo 256, which makes them exact inverses: minus(3, 5) gives 254 and plus(254, 5)
// gives 3 again.
inline uint8_t minus(uint8_t x, int y) { return static_cast<uint8_t>(x - y); }
inline uint8_t plus(uint8_t x, int y) { return static_cast<uint8_t>(x + y); }

}  // namespace

void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* previous, std::size_t bytes,
                std::size_t pixelBytes, uint8_t* out) {
    // Without a row above, "up" is "none", "average" halves the left byte
    // and Paeth picks the left byte.
    if (!previous && filter == PngFilter::Up) {
        out[0] = static_cast<uint8_t>(filter);
        std::memcpy(out + 1, row, bytes);
        return;
    }
    out[0] = static_cast<uint8_t>(filter);
    uint8_t* o = out + 1;
    // The first pixel has no left neighbour, so its bytes are handled apart; the minimum keeps a
    // row shorter than one pixel in bounds.
    const std::size_t head = pixelBytes < bytes ? pixelBytes : bytes;
    switch (filter) {
    case PngFilter::None: std::memcpy(o, row, bytes); return;
    case PngFilter::Sub:
        std::memcpy(o, row, head);
        for (std::size_t i = head; i < bytes; ++i) o[i] = minus(row[i], row[i - pixelBytes]);
        return;
    case PngFilter::Up:
        for (std::size_t i = 0; i < bytes; ++i) o[i] = minus(row[i], previous[i]);
        return;
    case PngFilter::Average:
        if (!previous) {
            std::memcpy(o, row, head);
            for (std::size_t i = head; i < bytes; ++i) o[i] = minus(row[i], row[i - pixelBytes] >> 1);
            return;
        }
        for (std::size_t i = 0; i < head; ++i) o[i] = minus(row[i], previous[i] >> 1);
        // The sum is taken in int before halving, so 200 and 100 average to 150 instead of
        // wrapping first.
        for (std::size_t i = head; i < bytes; ++i) o[i] = minus(row[i], (row[i - pixelBytes] + previous[i]) >> 1);
        return;
    case PngFilter::Paeth:
        if (!previous) {
            std::memcpy(o, row, head);
            for (std::size_t i = head; i < bytes; ++i) o[i] = minus(row[i], row[i - pixelBytes]);
            return;
        }
        for (std::size_t i = 0; i < head; ++i) o[i] = minus(row[i], previous[i]);
        for (std::size_t i = head; i < bytes; ++i)
            o[i] = minus(row[i], paeth(row[i - pixelBytes], previous[i], previous[i - pixelBytes]));
        return;
    }
}

bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, std::size_t bytes, std::size_t pixelBytes) {
    const std::size_t head = pixelBytes < bytes ? pixelBytes : bytes;
    switch (static_cast<PngFilter>(filter)) {
    case PngFilter::None: return true;
    case PngFilter::Sub:
        // Runs left to right because the byte one pixel back must already be restored when it is
        // added.
        for (std::size_t i = head; i < bytes; ++i) row[i] = plus(row[i], row[i - pixelBytes]);
        return true;
    case PngFilter::Up:
        // With no row above the prediction is zero, so the bytes already are the pixels.
        if (previous)
            for (std::size_t i = 0; i < bytes; ++i) row[i] = plus(row[i], previous[i]);
        return true;
    case PngFilter::Average:
        if (!previous) {
            for (std::size_t i = head; i < bytes; ++i) row[i] = plus(row[i], row[i - pixelBytes] >> 1);
            return true;
        }
        for (std::size_t i = 0; i < head; ++i) row[i] = plus(row[i], previous[i] >> 1);
        for (std::size_t i = head; i < bytes; ++i) row[i] = plus(row[i], (row[i - pixelBytes] + previous[i]) >> 1);
        return true;
    case PngFilter::Paeth:
        if (!previous) {
            for (std::size_t i = head; i < bytes; ++i) row[i] = plus(row[i], row[i - pixelBytes]);
            return true;
        }
        for (std::size_t i = 0; i < head; ++i) row[i] = plus(row[i], previous[i]);
        for (std::size_t i = head; i < bytes; ++i)
            row[i] = plus(row[i], paeth(row[i - pixelBytes], previous[i], previous[i - pixelBytes]));
        return true;
    }
    // Reached only for an unknown filter byte, with the row left unchanged.
    return false;
}

}  // namespace quench::tool
