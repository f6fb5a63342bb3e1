// The chunk structure of a PNG file, checked apart from decoding: the
// signature, the header, and every chunk's length and CRC up to IEND. A decoder
// runs only on bytes that passed check_png_structure, and may then skip its
// own CRC checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "image/image.hpp"

namespace quench::tool {

// The signature and the IHDR chunk: the first bytes a reader needs to decide
// whether, and how much of, a file to read.
inline constexpr std::size_t kPngHeadBytes = 8 + 12 + 13;

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bit_depth = 0;
    uint8_t color_type = 0;
    uint8_t interlace = 0;

    uint64_t pixels() const noexcept { return uint64_t{width} * height; }
};

// Checks the first kPngHeadBytes of a file (fewer when the file is shorter):
// the signature, an IHDR chunk with a good CRC and valid fields, and the size
// against `limits`. Throws ImageError ("<name>: not a PNG", "truncated",
// "corrupt: ...", "too large: ...").
PngHeader read_png_header(std::span<const uint8_t> head, const std::string& name, const DecodeLimits& limits);

// The most bytes a well-formed PNG with this header can reasonably take: its
// filtered pixel data stored uncompressed, cut into small chunks, plus room for
// ancillary chunks. Reading stops there, so a file cannot make the reader hold
// more than its own header justifies.
uint64_t max_png_file_bytes(const PngHeader& header);

// Walks every chunk from the signature to IEND: each length fits in the file,
// each CRC matches, IHDR comes first, at least one IDAT comes before IEND.
// Bytes after IEND are ignored. Throws ImageError ("truncated" when the file
// ends before IEND, "corrupt: ..." naming the chunk and its offset otherwise).
void check_png_structure(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits);

}  // namespace quench::tool
