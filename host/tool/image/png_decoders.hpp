// The two decoders behind decode_png, apart so that tests can compare them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/image.hpp"

namespace quench::tool {

// libdeflate's inflate and a plain unfilter, for the files sprites usually
// are: non-interlaced, 8 bits per sample, grey, grey with alpha, RGB, RGBA or
// palette, with or without tRNS, within `limits`. `bytes` must have passed
// check_png_structure (so every CRC is good). Returns nothing for any other
// file and for anything irregular in one (a chunk out of place, a short or
// long stream, a bad filter byte, a palette index past the palette), so that
// libspng decides and explains; where it returns an image, libspng decodes
// the same pixels.
std::optional<Image> decode_png_direct(std::span<const uint8_t> bytes, const DecodeLimits& limits);

// check_png_structure, then libspng, for every PNG kind, with the reasons of
// decode_png.
Image decode_png_libspng(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits);

}  // namespace quench::tool
