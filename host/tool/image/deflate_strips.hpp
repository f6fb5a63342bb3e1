// One zlib stream built from strips of data compressed independently, so that
// the strips of one large image can be compressed on several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quench::tool {

// One strip, compressed.
struct DeflatedStrip {
    std::vector<uint8_t> bytes;  // raw deflate blocks
    uint32_t adler = 1;          // adler32 of the strip's uncompressed bytes
    std::size_t length = 0;      // uncompressed bytes
};

// Compresses `data` at `level` (libdeflate's scale, 0 to 12) into raw deflate
// blocks. Unless `last`, the final block is made an ordinary one and an empty
// stored block follows it (what a sync flush leaves), so that the next
// strip's blocks may follow at the next byte.
DeflatedStrip deflate_strip(std::span<const uint8_t> data, int level, bool last);

// The compressed size of `data` on its own at `level`, for comparing ways of
// preparing the same bytes.
std::size_t deflated_size(std::span<const uint8_t> data, int level);

// What goes around the strips, in order (the last one made with `last`), to
// make one zlib stream: the header, and the adler32 of all their bytes.
struct ZlibFraming {
    std::array<uint8_t, 2> header{};
    std::array<uint8_t, 4> trailer{};
};
ZlibFraming zlib_framing(std::span<const DeflatedStrip> strips, int level);

// Where the last block of a complete raw deflate stream starts (the bit index
// of its header, counting from bit 0 of byte 0, low bits first), and how many
// bits of the last byte follow its end. Found by walking the blocks' codes
// without producing their output; throws std::logic_error on a stream that
// is not one complete deflate stream.
struct LastBlock {
    uint64_t header_bit = 0;
    int unused_bits = 0;
};
LastBlock find_last_block(std::span<const uint8_t> bytes);

// Appends the whole zlib stream: header, every strip's blocks, trailer.
void append_zlib_stream(std::vector<uint8_t>& out, std::span<const DeflatedStrip> strips, int level);

}  // namespace quench::tool
