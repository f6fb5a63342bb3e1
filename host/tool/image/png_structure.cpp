/*
 * Checks a PNG's outer structure without decompressing any pixels. The header reader tests the
 * signature and the IHDR chunk, then applies the caller's size limits; from the accepted header a
 * generous upper bound on the file's size can be computed. The structure check runs the header
 * reader first, then walks the chunks up to IEND, testing lengths, types and CRCs. Failures are
 * thrown as ImageError with the given name in front.
 */
#include "image/png_structure.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace quench::tool {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The largest 31-bit value, used as the ceiling for chunk lengths and for the width and height in
// IHDR.
constexpr uint32_t kMaxChunkLength = 0x7fffffff;
// Room for ancillary chunks (text, profiles) beyond the pixel data; the
// decoder caches at most this much of them.
constexpr uint64_t kAncillaryAllowance = uint64_t{64} << 20;

[[noreturn]] void fail(const std::string& name, const std::string& reason) { throw ImageError(name + ": " + reason); }

uint32_t load_be32(const uint8_t* p) {
    // Each byte is widened to unsigned before shifting; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// CRC-32 of a chunk's type and data, as stored after them.
uint32_t chunk_crc(const uint8_t* type, uint32_t length) { return libdeflate_crc32(0, type, std::size_t{4} + length); }

// Bytes that are not visible ASCII become '?', so a corrupt type can still be put in an error
// message.
std::string chunk_name(const uint8_t* type) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(type[i]);
        out += (c >= 0x21 && c <= 0x7e) ? c : '?';
    }
    return out;
}

bool valid_chunk_type(const uint8_t* type) {
    return std::all_of(type, type + 4, [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Samples per pixel, or 0 for an unknown colour type, which valid_depth refuses before the size
// bound is computed.
int channels(uint8_t color_type) {
    switch (color_type) {
    case 0: return 1;  // grey
    case 2: return 3;  // RGB
    case 3: return 1;  // palette index
    case 4: return 2;  // grey and alpha
    case 6: return 4;  // RGBA
    default: return 0;
    }
}

bool valid_depth(uint8_t color_type, uint8_t depth) {
    switch (color_type) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

}  // namespace

PngHeader read_png_header(std::span<const uint8_t> head, const std::string& name, const DecodeLimits& limits) {
    // Only the bytes present are compared, so a file cut off inside a correct signature is
    // reported as truncated, while an empty one is not a PNG.
    const std::size_t signature = std::min(head.size(), sizeof kSignature);
    if (signature == 0 || std::memcmp(head.data(), kSignature, signature) != 0) fail(name, "not a PNG");
    if (head.size() < kPngHeadBytes) fail(name, "truncated");
    // From here the length is at offset 0, the type at 4, the 13 data bytes at 8 and the CRC at
    // 21.
    const uint8_t* chunk = head.data() + sizeof kSignature;
    if (load_be32(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0) fail(name, "corrupt: no IHDR chunk first");
    if (chunk_crc(chunk + 4, 13) != load_be32(chunk + 8 + 13))
        fail(name, "corrupt: bad CRC in the IHDR chunk at byte 8");

    PngHeader h;
    h.width = load_be32(chunk + 8);
    h.height = load_be32(chunk + 12);
    h.bit_depth = chunk[16];
    h.color_type = chunk[17];
    h.interlace = chunk[20];
    if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength)
        fail(name, "corrupt: image size " + std::to_string(h.width) + "x" + std::to_string(h.height));
    if (!valid_depth(h.color_type, h.bit_depth))
        fail(name,
             "corrupt: colour type " + std::to_string(h.color_type) + " with bit depth " + std::to_string(h.bit_depth));
    if (chunk[18] != 0 || chunk[19] != 0 || h.interlace > 1)
        fail(name, "corrupt: unknown compression, filter or interlace method");

    // The size is refused on the header's own numbers, before anything
    // proportional to it is read or allocated.
    const std::string size = std::to_string(h.width) + "x" + std::to_string(h.height);
    // Capping the limit at INT32_MAX means accepted sides fit a signed 32-bit int, whatever the
    // caller allows.
    const int64_t max_dimension = std::min<int64_t>(limits.max_dimension, INT32_MAX);
    if (h.width > max_dimension || h.height > max_dimension)
        fail(name, "too large: " + size + " exceeds " + std::to_string(max_dimension) + " pixels per side");
    if (static_cast<int64_t>(h.pixels()) > limits.max_pixels)
        fail(name, "too large: " + size + " exceeds " + std::to_string(limits.max_pixels) + " pixels");
    return h;
}

// Expects a header that read_png_header accepted. For 100x50 RGBA at 8 bits, a row is 400 bytes,
// filtered is 20266, zlib 20277 and chunked 21736, before the fixed allowances.
uint64_t max_png_file_bytes(const PngHeader& header) {
    const uint64_t bits =
        uint64_t{header.width} * static_cast<uint64_t>(channels(header.color_type)) * header.bit_depth;
    // Rounds up to whole bytes: ten 1-bit pixels take 2 bytes.
    const uint64_t row = (bits + 7) / 8;
    // Filter bytes, and the partial bytes of Adam7's passes (at most 15/8 of the
    // rows plus 7 more, each with a filter byte and a rounded-up row).
    const uint64_t filtered = header.height * (row + 5) + 16;
    // Stored deflate blocks (5 bytes per 65,535) and the zlib wrapper.
    const uint64_t zlib = filtered + 5 * (filtered / 65535 + 1) + 6;
    // IDAT chunks of 256 bytes or more, 12 bytes of overhead each.
    const uint64_t chunked = zlib + zlib / 16 + 12 * 16;
    // The last 12 bytes are the empty IEND chunk.
    return kPngHeadBytes + chunked + kAncillaryAllowance + 12;
}

void check_png_structure(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    read_png_header(bytes.first(std::min(bytes.size(), kPngHeadBytes)), name, limits);
    // Starts just after the signature, so IHDR is walked like any other chunk.
    std::size_t at = sizeof kSignature;
    bool seen_idat = false;
    for (;;) {
        // `at` never passes the end, so the subtraction cannot wrap; 12 bytes is the smallest
        // chunk: length, type and CRC.
        if (bytes.size() - at < 12) fail(name, "truncated");
        const uint8_t* chunk = bytes.data() + at;
        const uint32_t length = load_be32(chunk);
        const uint8_t* type = chunk + 4;
        const std::string where = "the " + chunk_name(type) + " chunk at byte " + std::to_string(at);
        if (!valid_chunk_type(type)) fail(name, "corrupt: bad chunk type in " + where);
        if (length > kMaxChunkLength) fail(name, "corrupt: bad length in " + where);
        // Must come before the CRC test, which reads the whole chunk. Subtracting from the bytes
        // left avoids an overflowing sum.
        if (length > bytes.size() - at - 12) fail(name, "truncated");
        if (chunk_crc(type, length) != load_be32(chunk + 8 + length)) fail(name, "corrupt: bad CRC in " + where);
        if (std::memcmp(type, "IDAT", 4) == 0) seen_idat = true;
        if (std::memcmp(type, "IEND", 4) == 0) {
            if (!seen_idat) fail(name, "corrupt: no IDAT chunk before IEND");
            // Bytes after IEND are not looked at.
            return;
        }
        // Moves on by at least 12 bytes each time, so the walk ends at IEND or in a failure.
        at += 12 + std::size_t{length};
    }
}

}  // namespace quench::tool
