// Strips compressed by libdeflate, joined the way parallel gzip tools join
// theirs. libdeflate always ends its output with a final block and pads it to
// a byte, so the join must find that block's header, which only walking the
// strip's codes reveals: the walk decodes every code but writes nothing.
#include "image/deflate_strips.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <array>
#include <cstring>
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

// Reads a deflate stream's bits, low bits first, through a 64-bit buffer
// refilled eight bytes at a time.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    uint64_t position() const noexcept { return uint64_t{next_} * 8 - count_; }
    // The next 32 bits (zeros past the end), not consumed.
    uint32_t peek() {
        if (count_ < 32) refill();
        return static_cast<uint32_t>(buffer_);
    }
    void skip(unsigned n) {
        if (n > count_) {
            refill();
            if (n > count_) {
                // Past what the buffer holds: whole bytes, then the rest.
                const uint64_t end = position() + n;
                if (end > uint64_t{size_} * 8) throw std::logic_error("deflate stream ends early");
                next_ = static_cast<std::size_t>(end / 8), buffer_ = 0, count_ = 0;
                refill();
                const auto rest = static_cast<unsigned>(end % 8);
                buffer_ >>= rest, count_ -= rest;
                return;
            }
        }
        buffer_ >>= n, count_ -= n;
    }
    uint32_t take(unsigned n) {
        const uint32_t v = n == 0 ? 0 : peek() & ((uint32_t{1} << n) - 1);
        skip(n);
        return v;
    }
    void to_byte() { skip(count_ & 7); }

    // The walk's unchecked reads: fill() leaves at least 56 bits in the
    // buffer (all that are left near the end), bits() shows them, drop(n)
    // consumes n of them; overrun() tells that a drop took more bits than the
    // stream has, after which nothing else may be read.
    void fill() { refill(); }
    uint64_t bits() const noexcept { return buffer_; }
    void drop(unsigned n) { buffer_ >>= n, count_ -= n; }
    bool overrun() const noexcept { return count_ > 64; }

private:
    void refill() {
        if (next_ + 8 <= size_) {
            // The bits loaded past the count are the stream's next ones, so
            // loading them again later changes nothing.
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            buffer_ |= word << count_;
            next_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            while (count_ <= 56 && next_ < size_) buffer_ |= uint64_t{data_[next_++]} << count_, count_ += 8;
        }
    }

    const uint8_t* data_;
    std::size_t size_, next_ = 0;
    uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

// A canonical Huffman code: a table on the first kFastBits bits, and the
// counts and symbols by length for the longer codes.
class HuffmanCode {
public:
    static constexpr unsigned kFastBits = 10;

    void build(std::span<const uint8_t> lengths) {
        count_.fill(0);
        for (uint8_t l : lengths) ++count_[l];
        count_[0] = 0;
        std::array<uint16_t, 16> offset{};
        for (std::size_t l = 1; l < 16; ++l) offset[l] = static_cast<uint16_t>(offset[l - 1] + count_[l - 1]);
        symbols_.assign(lengths.size(), 0);
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] != 0) symbols_[offset[lengths[s]]++] = static_cast<uint16_t>(s);
        }
        fast_.fill(0);
        uint32_t code = 0;
        std::size_t index = 0;
        for (unsigned l = 1; l < 16; ++l) {
            for (unsigned k = 0; k < count_[l]; ++k, ++code, ++index) {
                if (l > kFastBits) continue;
                // The table is indexed by the bits as read: the code reversed.
                uint32_t reversed = 0;
                for (unsigned b = 0; b < l; ++b) reversed |= ((code >> b) & 1u) << (l - 1 - b);
                const auto entry = static_cast<uint16_t>((symbols_[index] << 4) | l);
                for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << l) fast_[fill] = entry;
            }
            code <<= 1;
        }
    }

    // The table's entry for the next bits: the symbol above four bits, the
    // code's length in them; 0 where the code is longer than the table.
    uint16_t fast_entry(uint32_t bits) const { return fast_[bits & ((1u << kFastBits) - 1)]; }

    unsigned decode(BitReader& in) const {
        const uint32_t bits = in.peek();
        const uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
        if (entry != 0) {
            in.skip(entry & 15u);
            return entry >> 4;
        }
        // A longer code, one bit at a time.
        int code = 0, first = 0, index = 0;
        for (unsigned l = 1; l < 16; ++l) {
            code |= static_cast<int>((bits >> (l - 1)) & 1u);
            const int count = count_[l];
            if (code - count < first) {
                in.skip(l);
                return symbols_.at(static_cast<std::size_t>(index + (code - first)));
            }
            index += count, first += count;
            first <<= 1, code <<= 1;
        }
        throw std::logic_error("deflate stream has an invalid code");
    }

private:
    std::array<uint16_t, 1u << kFastBits> fast_{};
    std::array<uint16_t, 16> count_{};
    std::vector<uint16_t> symbols_;
};

// Extra bits of the length codes 257..285 and of the distance codes 0..29.
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned distance_extra(unsigned code) { return code < 4 ? 0 : code / 2 - 1; }

// A literal/length code as the walk reads it: for each value of the next
// kFastBits bits, the bits taken by the codes wholly inside them (a run of
// literals, ended by a length code with its extra bits or by the end of the
// block) and what follows the run. 0 where the first code is longer than
// the table, or is none or invalid: the canonical decode handles (or refuses) it.
class LiteralRuns {
public:
    enum Next : unsigned { kLiterals = 0, kDistance = 1, kEnd = 2 };
    static constexpr unsigned kBits = HuffmanCode::kFastBits;
    // A run's bits (codes, and a length's extra bits) fit below what follows it.
    static_assert(kBits + 5 < 32);

    void build(const HuffmanCode& code) {
        // The run in a window of k bits holding j sits at (1 << k) | j; a
        // literal's run is the literal and the run in the bits after it, a
        // smaller window, so the windows are filled from the smallest up. A
        // code longer than its window is not known to be there: it ends the run.
        runs_[1] = 0;
        for (unsigned k = 1; k <= kBits; ++k) {
            for (uint32_t j = 0; j < (1u << k); ++j) {
                const uint16_t e = code.fast_entry(j);
                const unsigned length = e & 15u, symbol = e >> 4;
                uint32_t run = 0;
                if (length == 0 || length > k) {
                    run = 0;
                } else if (symbol < 256) {
                    const uint32_t rest = runs_[(1u << (k - length)) | (j >> length)];
                    run = rest + length;
                } else if (symbol == 256) {
                    run = length | kEnd << 5;
                } else if (symbol <= 285) {
                    run = (length + kLengthExtra[symbol - 257]) | kDistance << 5;
                }
                runs_[(1u << k) | j] = static_cast<uint16_t>(run);
            }
        }
    }
    // Bits to skip in the low five bits, what follows above them; 0: decode one code.
    uint16_t at(uint64_t bits) const { return runs_[(1u << kBits) | (bits & ((1u << kBits) - 1))]; }

private:
    std::array<uint16_t, 2u << kBits> runs_{};
};

// A distance code as the walk reads it: the bits of each code with its extra
// bits, by the next kFastBits bits; 0 where the canonical decode must run.
class DistanceSkips {
public:
    void build(const HuffmanCode& code) {
        for (uint32_t i = 0; i < skips_.size(); ++i) {
            const uint16_t e = code.fast_entry(i);
            const unsigned length = e & 15u, symbol = e >> 4;
            skips_[i] = static_cast<uint8_t>(length == 0 || symbol > 29 ? 0 : length + distance_extra(symbol));
        }
    }
    uint8_t at(uint64_t bits) const { return skips_[bits & (skips_.size() - 1)]; }

private:
    std::array<uint8_t, 1u << HuffmanCode::kFastBits> skips_{};
};

// A block's two codes, with the walk's tables.
struct BlockCodes {
    HuffmanCode literals, distances;
    LiteralRuns runs;
    DistanceSkips skips;
    void build_tables() {
        runs.build(literals);
        skips.build(distances);
    }
};

// Walks one Huffman block's codes to its end-of-block code, a run of codes
// per table look-up where they fit and one code at a time where they do not.
void walk_codes(BitReader& reader, const BlockCodes& codes) {
    // A local copy, which the compiler keeps in registers.
    BitReader in = reader;
    for (;;) {
        // A run takes at most kFastBits + 5 bits and a distance 28, so one fill serves both.
        in.fill();
        const uint64_t bits = in.bits();
        const uint16_t run = codes.runs.at(bits);
        if (run != 0) {
            const unsigned taken = run & 31u, next = run >> 5;
            in.drop(taken);
            if (next == LiteralRuns::kLiterals) {
                if (in.overrun()) throw std::logic_error("deflate stream ends early");
                continue;
            }
            if (next == LiteralRuns::kEnd) break;
            if (const uint8_t skip = codes.skips.at(in.bits()); skip != 0) {
                in.drop(skip);
                if (in.overrun()) throw std::logic_error("deflate stream ends early");
                continue;
            }
            if (in.overrun()) throw std::logic_error("deflate stream ends early");
            const unsigned d = codes.distances.decode(in);
            if (d > 29) throw std::logic_error("deflate stream has an invalid distance");
            in.skip(distance_extra(d));
            continue;
        }
        // A code longer than the table, or none: one code at a time.
        const unsigned symbol = codes.literals.decode(in);
        if (symbol < 256) continue;
        if (symbol == 256) break;
        if (symbol > 285) throw std::logic_error("deflate stream has an invalid length");
        in.skip(kLengthExtra[symbol - 257]);
        const unsigned d = codes.distances.decode(in);
        if (d > 29) throw std::logic_error("deflate stream has an invalid distance");
        in.skip(distance_extra(d));
    }
    if (in.overrun()) throw std::logic_error("deflate stream ends early");
    reader = in;
}

void read_dynamic_codes(BitReader& in, BlockCodes& codes) {
    HuffmanCode& literals = codes.literals;
    HuffmanCode& distances = codes.distances;
    const unsigned literalCount = in.take(5) + 257, distanceCount = in.take(5) + 1, lengthCount = in.take(4) + 4;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> lengthLengths{};
    for (unsigned k = 0; k < lengthCount; ++k) lengthLengths[kOrder[k]] = static_cast<uint8_t>(in.take(3));
    HuffmanCode lengthCode;
    lengthCode.build(lengthLengths);
    std::array<uint8_t, 286 + 30> lengths{};
    const unsigned total = literalCount + distanceCount;
    if (literalCount > 286 || distanceCount > 30) throw std::logic_error("deflate stream has too many codes");
    for (unsigned k = 0; k < total;) {
        const unsigned symbol = lengthCode.decode(in);
        unsigned repeat = 1;
        uint8_t value = 0;
        if (symbol < 16) {
            value = static_cast<uint8_t>(symbol);
        } else if (symbol == 16) {
            if (k == 0) throw std::logic_error("deflate stream repeats no length");
            value = lengths[k - 1], repeat = 3 + in.take(2);
        } else {
            repeat = symbol == 17 ? 3 + in.take(3) : 11 + in.take(7);
        }
        if (k + repeat > total) throw std::logic_error("deflate stream has too many lengths");
        for (unsigned r = 0; r < repeat; ++r) lengths[k++] = value;
    }
    literals.build(std::span<const uint8_t>(lengths.data(), literalCount));
    distances.build(std::span<const uint8_t>(lengths.data() + literalCount, distanceCount));
    codes.build_tables();
}

// Clears the final-block bit of the complete raw deflate stream `bytes` and
// appends an empty stored block after its last block.
void make_continuable(std::vector<uint8_t>& bytes) {
    const LastBlock last = find_last_block(bytes);
    bytes[last.header_bit / 8] &= static_cast<uint8_t>(~(1u << (last.header_bit % 8)));
    // A stored block's header is three zero bits, then padding to the byte;
    // the compressor padded with zeros, so the header may already be there.
    if (last.unused_bits < 3) bytes.push_back(0);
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

LastBlock find_last_block(std::span<const uint8_t> bytes) {
    BitReader in(bytes);
    BlockCodes dynamic;  // built again for every dynamic block
    static const BlockCodes* const kFixed = [] {
        static BlockCodes codes;
        std::array<uint8_t, 288> l{};
        for (std::size_t s = 0; s < l.size(); ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        codes.literals.build(l);
        std::array<uint8_t, 32> d{};
        d.fill(5);
        codes.distances.build(d);
        codes.build_tables();
        return &codes;
    }();
    for (;;) {
        LastBlock block{in.position(), 0};
        const bool final = in.take(1) != 0;
        switch (in.take(2)) {
        case 0: {
            in.to_byte();
            const uint32_t length = in.take(16), inverse = in.take(16);
            if ((length ^ 0xFFFFu) != inverse) throw std::logic_error("deflate stream has a bad stored block");
            in.skip(8 * length);
            break;
        }
        case 1: walk_codes(in, *kFixed); break;
        case 2:
            read_dynamic_codes(in, dynamic);
            walk_codes(in, dynamic);
            break;
        default: throw std::logic_error("deflate stream has a reserved block type");
        }
        if (!final) continue;
        const uint64_t end = in.position();
        if ((end + 7) / 8 != bytes.size()) throw std::logic_error("deflate stream has bytes after its end");
        block.unused_bits = static_cast<int>((8 - (end & 7)) & 7);
        return block;
    }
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
