// Strips compressed by libdeflate, joined the way parallel gzip tools join
// theirs. libdeflate always ends its output with a final block and pads it to
// a byte, so the join must find that block's header, which only decoding the
// strip reveals: zlib's inflate stops at every block boundary when asked to.
#include "image/deflate_strips.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <new>
#include <stdexcept>

namespace quench::tool {

namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
};

// One compressor per level and thread: the slow levels allocate megabytes
// of match-finder state, too much to set up again for every strip.
libdeflate_compressor* compressor(int level) {
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> cache;
    auto& slot = cache.at(static_cast<std::size_t>(level));
    if (!slot) {
        slot.reset(libdeflate_alloc_compressor(level));
        if (!slot) throw std::bad_alloc();
    }
    return slot.get();
}

std::vector<uint8_t> compress(std::span<const uint8_t> data, int level) {
    // The bound is well above what compressible pixels need: compress into a
    // buffer kept by the thread (its pages already mapped) and copy out.
    libdeflate_compressor* c = compressor(level);
    thread_local std::vector<uint8_t> scratch;
    scratch.resize(libdeflate_deflate_compress_bound(c, data.size()));
    const std::size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), scratch.data(), scratch.size());
    if (n == 0) throw std::logic_error("deflate_strip: output bound too small");
    std::vector<uint8_t> out;
    out.reserve(n + 5);  // room for the stored block that may follow
    out.assign(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Clears the final-block bit of the complete raw deflate stream `bytes` and
// appends an empty stored block after its last block.
void make_continuable(std::vector<uint8_t>& bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::bad_alloc();
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, &inflateEnd);
    std::array<uint8_t, 1 << 15> sink;  // the decoded bytes are not needed
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    uint64_t lastHeaderBit = 0;
    int unusedBits = -1;
    for (;;) {
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        const int ret = inflate(&stream, Z_BLOCK);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) throw std::logic_error("deflate_strip: compressor output does not decode");
        // data_type: 128 at a block boundary, 64 once the final block's header
        // is read, plus the bits of the last byte not yet consumed.
        if (stream.data_type & 128) {
            const uint64_t consumed = static_cast<uint64_t>(stream.next_in - bytes.data());
            const int unused = stream.data_type & 7;
            if (stream.data_type & 64)
                unusedBits = unused;  // after the final block
            else
                lastHeaderBit = consumed * 8 - static_cast<uint64_t>(unused);  // where the next header starts
        }
    }
    if (stream.avail_in != 0 || unusedBits < 0) throw std::logic_error("deflate_strip: unexpected stream end");
    bytes[lastHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (lastHeaderBit % 8)));
    // A stored block's header is three zero bits, then padding to the byte;
    // the compressor padded with zeros, so the header may already be there.
    if (unusedBits < 3) bytes.push_back(0);
    for (int b : {0x00, 0x00, 0xFF, 0xFF}) bytes.push_back(static_cast<uint8_t>(b));
}

}  // namespace

DeflatedStrip deflate_strip(std::span<const uint8_t> data, int level, bool last) {
    DeflatedStrip strip;
    strip.bytes = compress(data, level);
    strip.adler = libdeflate_adler32(1, data.data(), data.size());
    strip.length = data.size();
    if (!last) make_continuable(strip.bytes);
    return strip;
}

std::size_t deflated_size(std::span<const uint8_t> data, int level) {
    libdeflate_compressor* c = compressor(level);
    thread_local std::vector<uint8_t> out;
    out.resize(libdeflate_deflate_compress_bound(c, data.size()));
    return libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
}

ZlibFraming zlib_framing(std::span<const DeflatedStrip> strips, int level) {
    // Deflate with a 32 KiB window; the level hint is informative only.
    const unsigned cmf = 0x78;
    const unsigned hint = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    unsigned flg = hint << 6;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;  // FCHECK
    ZlibFraming framing;
    framing.header = {static_cast<uint8_t>(cmf), static_cast<uint8_t>(flg)};
    uLong adler = 1;
    for (const DeflatedStrip& s : strips) adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.length));
    for (int i = 0; i < 4; ++i)
        framing.trailer[static_cast<std::size_t>(i)] = static_cast<uint8_t>(adler >> (24 - 8 * i));
    return framing;
}

void append_zlib_stream(std::vector<uint8_t>& out, std::span<const DeflatedStrip> strips, int level) {
    const ZlibFraming framing = zlib_framing(strips, level);
    out.insert(out.end(), framing.header.begin(), framing.header.end());
    for (const DeflatedStrip& s : strips) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    out.insert(out.end(), framing.trailer.begin(), framing.trailer.end());
}

}  // namespace quench::tool
