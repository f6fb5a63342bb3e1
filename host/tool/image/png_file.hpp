// Reading a PNG file from disk without trusting it: only regular files are
// opened for reading, and no more is read than the file's own header justifies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "image/image.hpp"
#include "image/png_structure.hpp"

namespace quench::tool {

struct PngFile {
    PngHeader header;
    std::vector<uint8_t> bytes;  // the whole file
};

// The header alone, from the first kPngHeadBytes: enough to count an input's
// pixels before anything is decoded. Throws ImageError naming the file.
PngHeader read_png_file_header(const std::filesystem::path& path, const DecodeLimits& limits);

// The whole file, after its signature and header passed read_png_header and
// its size passed max_png_file_bytes. A FIFO, device or socket is refused
// without a blocking open or any read. Throws ImageError naming the file.
PngFile read_png_file(const std::filesystem::path& path, const DecodeLimits& limits);

}  // namespace quench::tool
