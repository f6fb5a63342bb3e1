// The PNG codecs: the encoder's strips (compressed apart, joined into one
// zlib stream, the same bytes on any number of threads), and the direct
// decoder against libspng on every PNG kind, whole and damaged.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>

#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <quench/runtime.hpp>

#include "image/deflate_strips.hpp"
#include "image/image.hpp"
#include "image/png_decoders.hpp"
#include "image/png_encoding.hpp"
#include "image/png_structure.hpp"
#include "pack/phases.hpp"
#include "util/parallel.hpp"

namespace {

using quench::tool::DeflatedStrip;
using quench::tool::Image;

// Bytes with long runs, short repeats and noise, so that the compressor ends
// its blocks at every bit position.
std::vector<uint8_t> mixed_bytes(std::size_t n, uint32_t seed) {
    // A fixed seed makes mt19937 give the same numbers everywhere, so a failing case can be
    // rebuilt from the seed in its trace.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (std::size_t i = 0; i < n;) {
        // A run is 1 to 3000 bytes, cut to what is left so that the inner loop never writes past
        // the end. With n = 0 nothing is drawn and the result is empty.
        const std::size_t run = std::min<std::size_t>(n - i, 1 + rng() % 3000);
        const uint32_t kind = rng() % 3;
        // The inner loop moves i; the outer loop has no step of its own. The short repeats count 0
        // to 6 again from the start of their run, and noise takes one draw per byte.
        for (std::size_t k = 0; k < run; ++k, ++i) out[i] = kind == 0 ? 0 : kind == 1 ? uint8_t(k % 7) : uint8_t(rng());
    }
    return out;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& zlib, std::size_t expected) {
    // The spare byte lets a stream that inflates to one byte too many still finish and show up as
    // a difference in the caller's comparison. It also keeps the buffer non-empty when nothing is
    // expected.
    std::vector<uint8_t> out(expected + 1);
    uLongf length = out.size();
    // uncompress takes the capacity in length and leaves the byte count there. It also verifies
    // the Adler-32 at the end of the stream, so a wrongly joined checksum fails here even if the
    // data is right.
    EXPECT_EQ(uncompress(out.data(), &length, zlib.data(), zlib.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST(DeflateStrips, JoinedStripsInflateToTheirConcatenation) {
    for (int level : {0, 1, 6, 12}) {
        for (uint32_t seed = 0; seed < 12; ++seed) {
            SCOPED_TRACE("level " + std::to_string(level) + " seed " + std::to_string(seed));
            const std::vector<uint8_t> data = mixed_bytes(level == 12 ? 60000 : 400000, seed);
            // Cuts at random points, with an empty strip and a one-byte strip among them.
            std::mt19937 rng(seed);
            // Once sorted, the two zeros bound the empty strip, and 0 and 1 the one-byte strip.
            // With five random cuts and the end that makes nine cuts, so eight strips. The random
            // cuts stay below data.size(), so the last strip is never empty.
            std::vector<std::size_t> cuts = {0, 0, 1};
            for (int k = 0; k < 5; ++k) cuts.push_back(rng() % data.size());
            cuts.push_back(data.size());
            std::sort(cuts.begin(), cuts.end());
            std::vector<DeflatedStrip> strips;
            // Strip k lies between cuts k and k + 1. The final flag is true for k + 2 ==
            // cuts.size() alone: with nine cuts, that is k = 7.
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k)
                strips.push_back(quench::tool::deflate_strip(std::span(data).subspan(cuts[k], cuts[k + 1] - cuts[k]),
                                                             level, k + 2 == cuts.size()));
            std::vector<uint8_t> zlib;
            quench::tool::append_zlib_stream(zlib, strips, level);
            EXPECT_EQ(inflate_all(zlib, data.size()), data);
        }
    }
}

// zlib's inflate, stopping at every block boundary, as the reference for where
// the last block starts and how many bits of the last byte follow it.
quench::tool::LastBlock last_block_by_inflate(const std::vector<uint8_t>& raw) {
    z_stream stream{};
    // Negative window bits select raw deflate, without zlib header or checksum; 15 is the full 32
    // KiB window.
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    std::vector<uint8_t> sink(1 << 15);
    stream.next_in = const_cast<uint8_t*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    quench::tool::LastBlock last;
    for (;;) {
        // The output is thrown away, so each round overwrites the same sink. Inflate keeps its own
        // window for back references and does not need the earlier output here.
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        const int ret = inflate(&stream, Z_BLOCK);
        if (ret == Z_STREAM_END) break;
        // An error would come back on every further call, so the loop must end. Breaking instead
        // of returning still reaches inflateEnd, which frees the stream's state.
        if (ret != Z_OK) {
            ADD_FAILURE() << "inflate: " << ret;
            break;
        }
        // In data_type, 128 marks a stop at a block boundary, 64 says the block just read was the
        // last, and the low three bits count the unused bits of the last byte taken. A stop merely
        // because the sink is full lacks 128 and is passed over.
        if (stream.data_type & 128) {
            const uint64_t consumed = static_cast<uint64_t>(stream.next_in - raw.data());
            const int unused = stream.data_type & 7;
            if (stream.data_type & 64)
                last.unused_bits = unused;
            else
                last.header_bit = consumed * 8 - static_cast<uint64_t>(unused);
        }
    }
    inflateEnd(&stream);
    return last;
}

TEST(DeflateStrips, TheLastBlockIsFoundWhereInflateFindsIt) {
    // Every level, sizes from empty (one fixed or stored block) to several
    // dynamic blocks; then damaged streams are refused, never read past.
    for (int level = 0; level <= 12; ++level) {
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{5000}, std::size_t{70000},
                                 std::size_t{300000}}) {
            // The three slowest levels skip the largest size to keep the test's running time down.
            if (level >= 10 && size > 70000) continue;
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(size));
            const std::vector<uint8_t> data = mixed_bytes(size, static_cast<uint32_t>(size + level));
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            std::vector<uint8_t> raw(libdeflate_deflate_compress_bound(c, data.size()));
            // The bound is large enough for any input of this size, so the compressor can't run
            // out of room; the second resize drops the unused tail.
            raw.resize(libdeflate_deflate_compress(c, data.data(), data.size(), raw.data(), raw.size()));
            libdeflate_free_compressor(c);
            const quench::tool::LastBlock walked = quench::tool::find_last_block(raw);
            const quench::tool::LastBlock inflated = last_block_by_inflate(raw);
            EXPECT_EQ(walked.header_bit, inflated.header_bit);
            EXPECT_EQ(walked.unused_bits, inflated.unused_bits);
            if (raw.size() > 2) {
                // Cut anywhere, a stream is refused: the walk reads ahead
                // unchecked and must notice when it went past the end.
                const std::size_t step = size <= 5000 ? 1 : raw.size() / 97 + 1;
                for (std::size_t keep = 0; keep < raw.size(); keep += step) {
                    // The copy ends at the cut. A view into raw would still have the true rest of
                    // the stream behind it, and a walk reading too far would find valid bits
                    // there.
                    const std::vector<uint8_t> cut(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(keep));
                    EXPECT_THROW(quench::tool::find_last_block(cut), std::logic_error) << keep << " bytes kept";
                }
                // The larger steps can miss the very end of the stream, so a loss of just two
                // bytes is tried on its own.
                std::vector<uint8_t> cut(raw.begin(), raw.end() - 2);
                EXPECT_THROW(quench::tool::find_last_block(cut), std::logic_error);
                std::vector<uint8_t> longer = raw;
                // The last block has to end in the last byte, so even one extra zero byte is
                // refused.
                longer.push_back(0);
                EXPECT_THROW(quench::tool::find_last_block(longer), std::logic_error);
            }
        }
    }
}

// Noise beside flat and striped areas, so that strips choose different filters.
Image page_like(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    // The width is widened before multiplying, so the pixel count is not computed in 32 bits.
    Image image{w, h, std::vector<Color32>(static_cast<std::size_t>(w) * h)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = rng();
            Color32& p = image.pixels[static_cast<std::size_t>(y) * w + x];
            // The bands use integer division: with h = 5, row 0 is noise, rows 1 and 2 are
            // striped, and rows 3 and 4 are the gradient. Only the noise band uses the random
            // draws.
            if (y < h / 3)
                p = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
            else if (y < 2 * h / 3)
                p = {uint8_t(x), uint8_t(x * 3), 0, uint8_t(x < w / 2 ? 0 : 255)};
            else
                p = {uint8_t(x + y), uint8_t(y), uint8_t(x ^ y), 200};
        }
    return image;
}

TEST(PngEncoding, StripsGiveTheSameBytesOnAnyThreadsAndDecodeToThePixels) {
    quench::Runtime runtime;
    quench::ThreadPool& pool = runtime.pool();
    struct Case {
        int32_t w, h;
        int level;
    };
    // Sizes around one strip (255 rows of 512 pixels make the 512 KiB of one)
    // and several, one row per strip for the widest.
    const Case cases[] = {{512, 255, 1},  {512, 256, 1},   {700, 1300, 0},  {700, 1300, 1},
                          {700, 1300, 6}, {1000, 600, 10}, {300, 1000, 12}, {70000, 5, 1}};
    // A row is a filter byte and four bytes per pixel: at width 512 that is 2049 bytes, so 255
    // rows take 522495 of the 524288 bytes and a 256th no longer fits. At width 70000 two rows
    // already exceed a strip.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " level " + std::to_string(c.level));
        const Image image = page_like(c.w, c.h, static_cast<uint32_t>(c.w + c.h));
        const std::vector<uint8_t> serial = quench::tool::encode_png(image, c.level);
        quench::tool::PngEncoding encoding(image, c.level);
        // The shared counter gives each strip number to exactly one worker, in whatever order they
        // ask. A worker stops when its number is past the last strip.
        std::atomic<std::size_t> next{0};
        pool.run(pool.size(), [&](unsigned) {
            for (std::size_t s; (s = next.fetch_add(1)) < encoding.strips();) encoding.encode_strip(s);
        });
        // finish() needs every strip encoded, so it must come after the pool's run.
        EXPECT_EQ(encoding.finish(), serial);
        // The side limit is raised because the 70000-pixel-wide case exceeds the default one.
        const Image back = quench::tool::decode_png(serial, "strips.png", {100000, int64_t{1} << 30});
        // A size mismatch has to stop the test here, since the memcmp below reads as many bytes
        // from both images.
        ASSERT_EQ(back.pixels.size(), image.pixels.size());
        EXPECT_EQ(std::memcmp(back.pixels.data(), image.pixels.data(), image.pixels.size() * 4), 0);
    }
}

// A writer that keeps its file's pieces (where the test can see them after
// the writer is gone), refusing any after it was closed.
struct KeptFile final : quench::tool::pack::FileWriter {
    // Both references point at the test's own variables, which must outlive the writer.
    std::vector<uint8_t>& bytes;
    bool& closed;
    int failAt = -1;  // the append that throws, -1 for none
    KeptFile(std::vector<uint8_t>& into, bool& shut, int fail) : bytes(into), closed(shut), failAt(fail) {}
    void append(std::span<const uint8_t> piece) override {
        EXPECT_FALSE(closed);
        // The count drops with each append: a start of 4 lets four pieces through and throws on
        // the fifth. A start of -1 only moves further from zero and never throws.
        if (failAt-- == 0) throw quench::tool::pack::PackError({"disk full"});
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    void close() override { closed = true; }
};

TEST(PngEncoding, PagesWrittenAsTheirStripsAreEncodedAreTheWholeFiles) {
    namespace pack = quench::tool::pack;
    // Pages of one strip and of many, each with a map's page: every writer
    // gets its whole file, in order, as encode_pages makes it, on any number
    // of threads; one that fails stops the job with its error.
    pack::Composed composed;
    // maps[0] runs parallel to pages, one map image per page. The map has its page's size but is
    // seeded with the height instead of the width, so swapping the two would show.
    composed.maps.emplace_back();
    const int32_t sizes[][2] = {{700, 1300}, {512, 255}, {3000, 400}};
    for (const auto& [w, h] : sizes) {
        composed.pages.push_back(page_like(w, h, static_cast<uint32_t>(w)));
        composed.maps[0].push_back(page_like(w, h, static_cast<uint32_t>(h)));
    }
    pack::PackSettings settings;
    settings.pixels.maps = {"_n"};
    const std::vector<pack::OutputFile> whole =
        pack::encode_pages(composed, settings, 0, composed.pages.size(), quench::tool::serial_for());
    // Three pages, each with one map, make six files.
    ASSERT_EQ(whole.size(), 6u);
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        for (int fail : {-1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, failing append " + std::to_string(fail));
            quench::Runtime::Options options;
            options.threads = threads;
            quench::Runtime runtime(options);
            std::vector<std::vector<uint8_t>> files(whole.size());
            // A vector<bool> would not do, since its elements can't bind to the writer's bool&.
            // The trailing () starts all flags at false.
            std::unique_ptr<bool[]> closed(new bool[whole.size()]());
            std::size_t opened = 0;
            const auto open = [&](std::size_t i, const std::string& name) {
                // The plain counter checks that files are opened in index order; it is not atomic,
                // so calls to open must not overlap.
                EXPECT_EQ(i, opened++);
                EXPECT_EQ(name, whole[i].name);
                return std::make_unique<KeptFile>(files[i], closed[i], i == 2 ? fail : -1);
            };
            int64_t written = 0;
            const auto run = [&] {
                written = pack::write_png_pages(composed, settings, 0, composed.pages.size(),
                                                quench::tool::pool_for(runtime.pool()), open);
            };
            if (fail >= 0) {
                EXPECT_THROW(run(), pack::PackError);
                // A file whose append failed must not be closed as if it were complete. How far
                // the other files got is left open, so nothing more is checked for this round.
                EXPECT_FALSE(closed[2]);
                continue;
            }
            run();
            int64_t total = 0;
            for (std::size_t i = 0; i < whole.size(); ++i) {
                EXPECT_TRUE(closed[i]);
                EXPECT_EQ(files[i], whole[i].bytes) << whole[i].name;
                total += static_cast<int64_t>(whole[i].bytes.size());
            }
            EXPECT_EQ(written, total);
        }
    }
}

// A PNG of `kind` made by libspng (which chooses every filter somewhere on
// this content): gradients, flat runs and noise, with a palette and tRNS
// where asked.
struct Kind {
    // PNG's own numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA. The depth is in bits
    // per sample, or per index for a palette.
    int colorType, bitDepth;
    bool interlaced, trns;
};

std::string describe(const Kind& k) {
    return "type " + std::to_string(k.colorType) + " depth " + std::to_string(k.bitDepth) +
           (k.interlaced ? " interlaced" : "") + (k.trns ? " tRNS" : "");
}

std::vector<uint8_t> libspng_file(const Kind& k, uint32_t w, uint32_t h, uint32_t seed) {
    const int channels = k.colorType == 2 ? 3 : k.colorType == 4 ? 2 : k.colorType == 6 ? 4 : 1;
    // Palette indices stop at 40 even at depth 8, so that file has 41 entries; at depth 4 the
    // maximum is 15.
    const uint32_t maxSample = k.colorType == 3 ? std::min((1u << k.bitDepth) - 1, 40u) : (1u << k.bitDepth) - 1;
    std::mt19937 rng(seed);
    // Rows are padded to whole bytes: 61 one-bit pixels take 8 bytes.
    const std::size_t rowBytes = (static_cast<std::size_t>(w) * channels * k.bitDepth + 7) / 8;
    std::vector<uint8_t> raw(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < w * channels; ++i) {
            const uint32_t x = i / channels;
            const uint32_t v = y < h / 3 ? (x * 3 + y) : y < 2 * h / 3 ? (x / 8) * 5 : rng();
            const uint32_t sample = v % (maxSample + 1);
            if (k.bitDepth == 16) {
                // Mixing the low byte into the high one keeps small samples from having a zero
                // high byte: 100 is stored as 100, 100, and 0x1234 as 0x26, 0x34.
                raw[y * rowBytes + 2 * i] = uint8_t(sample >> 8 ^ (sample & 0xFF));
                raw[y * rowBytes + 2 * i + 1] = uint8_t(sample);
            } else {
                // Samples fill each byte from its top bit: at depth 2, sample 5 starts at bit 10,
                // so it goes into byte 1 shifted left by 4. The OR relies on raw starting zeroed.
                const std::size_t bit = static_cast<std::size_t>(i) * k.bitDepth;
                raw[y * rowBytes + bit / 8] |= uint8_t(sample << (8 - k.bitDepth - bit % 8));
            }
        }
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{w, h, uint8_t(k.bitDepth), uint8_t(k.colorType), 0, 0, uint8_t(k.interlaced ? 1 : 0)};
    EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
    spng_plte plte{};
    spng_trns trns{};
    if (k.colorType == 3) {
        plte.n_entries = maxSample + 1;
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {uint8_t(i * 13), uint8_t(255 - i), uint8_t(i * 29), 0};
        EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
        // The table may not be longer than the palette, which has only two entries at depth 1.
        // Palette entries beyond it are opaque.
        trns.n_type3_entries = std::min(9u, plte.n_entries);
        for (uint32_t i = 0; i < trns.n_type3_entries; ++i) trns.type3_alpha[i] = uint8_t(i * 31);
    } else {
        // The remainder keeps the key within the bit depth: at depth 1, the grey key 3 becomes 1.
        trns.gray = trns.red = uint16_t(3 % (maxSample + 1));
        trns.green = uint16_t(6 % (maxSample + 1));
        trns.blue = uint16_t(9 % (maxSample + 1));
    }
    if (k.trns) {
        EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
    }
    EXPECT_EQ(spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE), 0);
    std::size_t length = 0;
    int err = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &err));
    // The buffer now belongs to the caller, so it is copied and then released with free; freeing
    // the context does not cover it.
    std::vector<uint8_t> png(buffer, buffer + length);
    std::free(buffer);
    spng_ctx_free(ctx);
    return png;
}

std::vector<Kind> every_kind() {
    std::vector<Kind> kinds;
    const std::pair<int, std::vector<int>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    // Types 4 and 6 carry their own alpha, and PNG forbids tRNS with them. That leaves 52 kinds:
    // 44 of types 0, 2 and 3, and 8 of types 4 and 6.
    for (const auto& [type, list] : depths)
        for (int depth : list)
            for (bool interlaced : {false, true})
                for (bool trns : {false, true})
                    if (!trns || type == 0 || type == 2 || type == 3) kinds.push_back({type, depth, interlaced, trns});
    return kinds;
}

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
           std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Color32)) == 0;
}

void repair_crcs(std::vector<uint8_t>& bytes) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so at least 12 bytes,
    // and the first follows the 8-byte signature. After an IHDR of 13 bytes, at moves from 8 to
    // 33.
    for (std::size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length =
            uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
        // A damaged length can point past the end; the walk then stops, leaving this chunk and
        // what follows as they are. The loop condition keeps the subtraction from wrapping.
        if (length > bytes.size() - at - 12) return;
        // The CRC covers the type and the data but not the length, hence the start at + 4 and the
        // four extra bytes.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], length + 4));
        for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = uint8_t(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

// Where the direct decoder gives pixels, libspng gives the same pixels. Both
// see only files whose structure and CRCs passed the chunk walk.
void expect_agreement(const std::vector<uint8_t>& png, const quench::tool::DecodeLimits& limits) {
    try {
        quench::tool::check_png_structure(png, "damaged.png", limits);
    } catch (const quench::tool::ImageError&) {
        return;
    }
    const std::optional<Image> direct = quench::tool::decode_png_direct(png, limits);
    // Declining is always allowed, even for a file libspng can read. Only pixels that libspng
    // refuses or reads differently count as a failure.
    if (!direct) return;
    Image reference;
    try {
        reference = quench::tool::decode_png_libspng(png, "damaged.png", limits);
    } catch (const quench::tool::ImageError& e) {
        ADD_FAILURE() << "direct decoder accepted what libspng refuses: " << e.what();
        return;
    }
    EXPECT_TRUE(same(*direct, reference));
}

TEST(PngDirectDecoder, DecodesEightBitNonInterlacedKindsAsLibspngDoesAndLeavesTheRest) {
    const quench::tool::DecodeLimits limits;
    for (const Kind& k : every_kind()) {
        SCOPED_TRACE(describe(k));
        const std::vector<uint8_t> png = libspng_file(k, 61, 37, static_cast<uint32_t>(k.colorType * 97 + k.bitDepth));
        const std::optional<Image> direct = quench::tool::decode_png_direct(png, limits);
        const Image reference = quench::tool::decode_png_libspng(png, "kind.png", limits);
        // The direct decoder must take every 8-bit non-interlaced kind, not merely may: silently
        // declining one would fail here.
        EXPECT_EQ(direct.has_value(), k.bitDepth == 8 && !k.interlaced);
        if (direct) {
            EXPECT_TRUE(same(*direct, reference));
        }
        // The public entry must give the same pixels whether or not the direct decoder takes the
        // file.
        EXPECT_TRUE(same(quench::tool::decode_png(png, "kind.png", limits), reference));
    }
    // Several IDAT chunks, and files from the encoder's own strips.
    const Image page = page_like(700, 1300, 5);
    const std::vector<uint8_t> png = quench::tool::encode_png(page, 1);
    const std::optional<Image> direct = quench::tool::decode_png_direct(png, limits);
    ASSERT_TRUE(direct.has_value());
    // These pixels are compared with the source page itself, so encoder and decoder are checked
    // together without libspng.
    EXPECT_TRUE(same(*direct, page));
}

TEST(PngDirectDecoder, NeverAcceptsADamagedFileThatLibspngRefusesOrReadsDifferently) {
    // One byte changed anywhere (CRCs repaired, so that the change reaches the
    // stream, the filters and the palette), or the file cut short.
    const quench::tool::DecodeLimits limits;
    std::mt19937 rng(77);
    for (const Kind& k : every_kind()) {
        // The direct decoder declines the other kinds, so there would be nothing to compare.
        if (k.bitDepth != 8 || k.interlaced) continue;
        SCOPED_TRACE(describe(k));
        const std::vector<uint8_t> png = libspng_file(k, 23, 11, static_cast<uint32_t>(k.colorType + 5));
        // The first failure ends the trials, for the kinds after it too, as HasFailure looks at
        // the whole test.
        for (int trial = 0; trial < 300 && !HasFailure(); ++trial) {
            std::vector<uint8_t> damaged = png;
            if (trial % 10 == 0) {
                // Every tenth trial cuts the file to between 8 bytes and one less than its full
                // length, so the signature stays and at least one byte is lost.
                damaged.resize(8 + rng() % (png.size() - 8));
            } else {
                // The XOR value is 1 to 255, never 0, so the byte really changes; the signature is
                // left alone.
                damaged[8 + rng() % (png.size() - 8)] ^= uint8_t(1 + rng() % 255);
                // Odd trials get their CRCs repaired. The others keep the mismatch, which tests
                // that the chunk walk stops them.
                if (trial % 2) repair_crcs(damaged);
            }
            expect_agreement(damaged, limits);
        }
    }
}

}  // namespace
