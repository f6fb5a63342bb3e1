// The five PNG row filters, both ways, for rows of whole 8-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quench::tool {

enum class PngFilter : uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

inline constexpr PngFilter kPngFilters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                                            PngFilter::Paeth};

// Writes the filter byte and then `bytes` filtered bytes of `row` to `out`
// (bytes + 1 in all). `previous` is the row above, or null for the image's
// first row; `pixelBytes` is the distance to the byte on the left.
void filter_row(PngFilter filter, const uint8_t* row, const uint8_t* previous, std::size_t bytes,
                std::size_t pixelBytes, uint8_t* out);

// Undoes `filter` in place on `row` (the bytes after the filter byte).
// `previous` is the unfiltered row above, or null for the first row. Returns
// false for a filter byte above 4.
bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, std::size_t bytes, std::size_t pixelBytes);

}  // namespace quench::tool
