// The whole packing job against its floor, phase by phase, on three sets:
//   generated1k   the 1,000 generated sprites of compare.mjs (same generator),
//   generated20k  20,000 from the same generator, over several 4096x4096 pages,
//   hedgewars     Debian's hedgewars-data graphics (skipped when not installed),
//   units         Debian's wesnoth-1.16-data data/core/images/units (the same).
// For each: the job at N threads (median of --reps runs) and at 1 thread; the
// floor, measured in the same run: decoding every input plus encoding every
// output page, each on all threads; encoding against the encoder of earlier
// versions (libspng, zlib level 2, "up" filter) on the same pages; the
// current encoder's CPU against the same encoder joining its strips by
// inflating them (--only-encoder yes: that alone, on one job's pages); the peak
// RSS of a job in a fresh process against the model (trimmed pixels + the
// pages in flight + a fixed allowance per thread); the data files at 50,000
// and 100,000 frames. --rss-only yes runs the peak RSS lines alone;
// --only-decode yes the headers and decode of the inputs at 1..N threads.
//
// With --earlier QUENCH (a `quench` binary of an earlier commit, built in its
// own worktree: bench/pack/earlier.sh COMMIT builds one), each set first runs
// `quench pack` against it, alternating, in four configurations: CPU time of
// the whole job beside wall time, their ratios, and the pages' total area.
//
//   cmake --preset bench && cmake --build --preset bench --target pack_bench quench
//   build/bench/bench/pack_bench [--set NAME]... [--threads N] [--reps R] [--earlier QUENCH]
//                                [--only-against yes] [--rss-only yes] [--only-encoder yes]
//                                [--only-decode yes]
#include <emmintrin.h>
#include <libdeflate.h>
#include <spng.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <quench/runtime.hpp>

#include "image/decode_files.hpp"
#include "image/deflate_strips.hpp"
#include "image/image.hpp"
#include "image/png_encoding.hpp"
#include "image/png_filters.hpp"
#include "pack/formats/atlas.hpp"
#include "pack/formats/exporter.hpp"
#include "pack/job.hpp"
#include "pack/phases.hpp"
#include "util/inputs.hpp"
#include "util/parallel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quench::tool;
using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run can't distort a result. An
// exception from f passes through to the caller and no time comes back.
double seconds_of(const std::function<void()>& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even count the upper of
// the two middle values is returned, not their mean: {1, 2, 3, 4} gives index 2, which is 3. An
// empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// compare.mjs's generator: sides 8..128, transparent margins up to a quarter
// of each side, opaque noise inside.
std::vector<Image> generated_sprites(std::size_t count) {
    // The sequence of draws defines the set: adding, dropping or reordering one changes every
    // sprite after it. generated_1000 in layout_bench.cpp starts from the same seed and skips
    // three draws per opaque pixel to arrive at the same trimmed sizes.
    uint32_t seed = 12345;
    const auto random = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so the quotient below lies in [0, 1). The first
        // draw gives 3554416254, or about 0.8276.
        seed = seed * 1103515245u + 12345u;
        return seed / 4294967296.0;
    };
    // Both ends are included. For uniform(8, 128) the first draw gives 8 + int(0.8276 * 121) =
    // 108, the width of the first sprite.
    const auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(random() * (hi - lo + 1)); };
    std::vector<Image> out;
    for (std::size_t i = 0; i < count; ++i) {
        const int w = uniform(8, 128), h = uniform(8, 128);
        // Each margin is at most a quarter of its side, so at least half of each side stays opaque
        // and no sprite is empty. A width of 8 allows margins of 0 to 2, which leaves 4 to 8
        // columns.
        const int l = uniform(0, w / 4), r = uniform(0, w / 4), t = uniform(0, h / 4), b = uniform(0, h / 4);
        Image image{w, h, std::vector<Color32>(static_cast<std::size_t>(w) * h, Color32{0, 0, 0, 0})};
        for (int y = t; y < h - b; ++y)
            for (int x = l; x < w - r; ++x) {
                Color32& p = image.pixels[static_cast<std::size_t>(y) * w + x];
                // Three separate statements fix the order of the draws as red, green, blue; as
                // arguments of one call their order would be unspecified.
                p.r = static_cast<uint8_t>(uniform(0, 255));
                p.g = static_cast<uint8_t>(uniform(0, 255));
                p.b = static_cast<uint8_t>(uniform(0, 255));
                p.a = 255;
            }
        out.push_back(std::move(image));
    }
    return out;
}

// The encoder of earlier versions, for the page-bytes and speed comparison.
std::vector<uint8_t> legacy_encode(const Image& image) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes libspng collect the file in a buffer of its own, which spng_get_png_buffer can hand
    // over below. The options and the header have to be set before the image is encoded.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(image.width);
    ihdr.height = static_cast<uint32_t>(image.height);
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    // SPNG_FMT_PNG means that the pixels already have the layout named in the header, so Color32
    // must be four bytes in the order r, g, b, a. The finalize flag also writes the end of the
    // file, without which there is no complete buffer to fetch.
    spng_encode_image(ctx, image.pixels.data(), image.pixels.size() * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    std::size_t length = 0;
    int err = 0;
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &err));
    std::vector<uint8_t> out(buffer, buffer + length);
    // spng_get_png_buffer passes ownership to the caller, and spng_ctx_free doesn't release the
    // buffer. The bytes have been copied into the vector by now.
    std::free(buffer);
    spng_ctx_free(ctx);
    return out;
}

// The strip encoder as it was when each strip's last block was found by
// inflating it (zlib stops at every block boundary when asked to): the same
// strips, filters and compressor, so its files must equal the current ones
// byte for byte, and the two differ only in what the encoder costs.
namespace inflate_join {

constexpr std::size_t kStripBytes = std::size_t{1} << 19;
constexpr std::size_t kSampleShare = 32;

libdeflate_compressor* compressor(int level) {
    struct Free {
        void operator()(libdeflate_compressor* c) const noexcept { libdeflate_free_compressor(c); }
    };
    thread_local std::unique_ptr<libdeflate_compressor, Free> cache[13];
    if (!cache[level]) cache[level].reset(libdeflate_alloc_compressor(level));
    return cache[level].get();
}

std::vector<uint8_t> compress(std::span<const uint8_t> data, int level) {
    libdeflate_compressor* c = compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, data.size()));
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    return out;
}

std::vector<uint8_t> filtered(const Image& image, std::size_t first, std::size_t end, PngFilter filter) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 4;
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    std::vector<uint8_t> out((end - first) * (rowBytes + 1));
    for (std::size_t y = first; y < end; ++y) {
        const uint8_t* row = pixels + y * rowBytes;
        filter_row(filter, row, y > 0 ? row - rowBytes : nullptr, rowBytes, 4, &out[(y - first) * (rowBytes + 1)]);
    }
    return out;
}

// "None" or "up", whichever compresses two sample bands smaller (level 1..9).
PngFilter sampled_filter(const Image& image, std::size_t first, std::size_t end) {
    const std::size_t rows = end - first, band = std::max<std::size_t>(1, rows / kSampleShare);
    PngFilter best = PngFilter::None;
    std::size_t bestSize = SIZE_MAX;
    for (PngFilter filter : {PngFilter::None, PngFilter::Up}) {
        std::size_t size = 0;
        for (std::size_t at : {first + rows / 4, first + rows * 3 / 4})
            size += compress(filtered(image, at, std::min(end, at + band), filter), 1).size();
        if (size < bestSize) best = filter, bestSize = size;
    }
    return best;
}

// Clears the last block's final bit, found by inflating, and appends an empty stored block.
void make_continuable(std::vector<uint8_t>& bytes) {
    z_stream stream{};
    inflateInit2(&stream, -15);
    std::vector<uint8_t> sink(1 << 15);
    stream.next_in = bytes.data();
    stream.avail_in = static_cast<uInt>(bytes.size());
    uint64_t lastHeaderBit = 0;
    int unusedBits = -1;
    for (;;) {
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        const int ret = inflate(&stream, Z_BLOCK);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) std::abort();
        if (stream.data_type & 128) {
            const uint64_t consumed = static_cast<uint64_t>(stream.next_in - bytes.data());
            const int unused = stream.data_type & 7;
            if (stream.data_type & 64)
                unusedBits = unused;
            else
                lastHeaderBit = consumed * 8 - static_cast<uint64_t>(unused);
        }
    }
    inflateEnd(&stream);
    bytes[lastHeaderBit / 8] &= static_cast<uint8_t>(~(1u << (lastHeaderBit % 8)));
    if (unusedBits < 3) bytes.push_back(0);
    for (int b : {0x00, 0x00, 0xFF, 0xFF}) bytes.push_back(static_cast<uint8_t>(b));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, std::span<const uint8_t> a, std::span<const uint8_t> b = {},
               std::span<const uint8_t> c = {}) {
    put32(out, static_cast<uint32_t>(a.size() + b.size() + c.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    for (std::span<const uint8_t> part : {a, b, c}) out.insert(out.end(), part.begin(), part.end());
    put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

struct Encoding {
    const Image* image = nullptr;
    std::size_t stripRows = 1;
    std::vector<DeflatedStrip> strips;
};

Encoding begin(const Image& image) {
    Encoding e{&image, 1, {}};
    e.stripRows = std::max<std::size_t>(1, kStripBytes / (static_cast<std::size_t>(image.width) * 4 + 1));
    e.strips.resize((static_cast<std::size_t>(image.height) + e.stripRows - 1) / e.stripRows);
    return e;
}

// At the default level (kPngFast), the only one the benchmark compares.
void encode_strip(Encoding& e, std::size_t s) {
    const std::size_t first = s * e.stripRows;
    const std::size_t end = std::min(static_cast<std::size_t>(e.image->height), first + e.stripRows);
    const std::vector<uint8_t> data = filtered(*e.image, first, end, sampled_filter(*e.image, first, end));
    DeflatedStrip& strip = e.strips[s];
    strip.bytes = compress(data, kPngFast);
    strip.adler = libdeflate_adler32(1, data.data(), data.size());
    strip.length = data.size();
    if (s + 1 != e.strips.size()) make_continuable(strip.bytes);
}

std::vector<uint8_t> finish(Encoding& e) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(static_cast<uint32_t>(e.image->width) >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(e.image->height) >> (24 - 8 * i));
    }
    ihdr[8] = 8, ihdr[9] = 6;
    put_chunk(out, "IHDR", ihdr);
    const ZlibFraming framing = zlib_framing(e.strips, kPngFast);
    for (std::size_t k = 0; k < e.strips.size(); ++k)
        put_chunk(out, "IDAT", k == 0 ? std::span<const uint8_t>(framing.header) : std::span<const uint8_t>(),
                  e.strips[k].bytes,
                  k + 1 == e.strips.size() ? std::span<const uint8_t>(framing.trailer) : std::span<const uint8_t>());
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace inflate_join

// The process's CPU time, every thread's.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct EncoderRun {
    double cpu = 0, wall = 0;
};

// Encodes every page at the default level, every strip of every page one
// task, with the current encoder or the one that joined strips by inflating.
EncoderRun encode_all(const std::vector<Image>& pages, bool current, const ParallelFor& parallel,
                      std::vector<std::vector<uint8_t>>& files) {
    files.assign(pages.size(), {});
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    std::vector<std::pair<std::size_t, std::size_t>> strips;
    if (current) {
        std::vector<PngEncoding> encodings;
        encodings.reserve(pages.size());
        for (std::size_t k = 0; k < pages.size(); ++k) {
            encodings.emplace_back(pages[k], kPngFast);
            for (std::size_t s = 0; s < encodings[k].strips(); ++s) strips.emplace_back(k, s);
        }
        parallel(strips.size(), [&](std::size_t t) { encodings[strips[t].first].encode_strip(strips[t].second); });
        parallel(pages.size(), [&](std::size_t k) { files[k] = encodings[k].finish(); });
    } else {
        std::vector<inflate_join::Encoding> encodings;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            encodings.push_back(inflate_join::begin(pages[k]));
            for (std::size_t s = 0; s < encodings[k].strips.size(); ++s) strips.emplace_back(k, s);
        }
        parallel(strips.size(),
                 [&](std::size_t t) { inflate_join::encode_strip(encodings[strips[t].first], strips[t].second); });
        parallel(pages.size(), [&](std::size_t k) { files[k] = inflate_join::finish(encodings[k]); });
    }
    return {cpu_seconds() - cpu, std::chrono::duration<double>(Clock::now() - start).count()};
}

// The current encoder against the one that joined its strips by inflating,
// on the same pages: CPU (every thread's) beside wall, alternating runs,
// medians; the files must be the same bytes.
void report_encoder(const std::string& name, const std::vector<Image>& pages, const ParallelFor& parallel, int reps) {
    std::vector<double> cpu[2], wall[2];
    std::vector<std::vector<uint8_t>> files[2];
    for (int r = 0; r < std::max(reps, 5); ++r)
        for (int k = 0; k < 2; ++k) {
            const EncoderRun run = encode_all(pages, k == 0, parallel, files[k]);
            cpu[k].push_back(run.cpu), wall[k].push_back(run.wall);
        }
    int64_t bytes = 0;
    for (const std::vector<uint8_t>& f : files[0]) bytes += static_cast<int64_t>(f.size());
    std::printf("  %-44s CPU %6.3f s vs %6.3f s = %4.2fx   wall %6.3f s vs %6.3f s = %4.2fx   %s (%.2f MiB)\n",
                ("encoder vs strips joined by inflating, " + name).c_str(), median(cpu[0]), median(cpu[1]),
                median(cpu[0]) / median(cpu[1]), median(wall[0]), median(wall[1]), median(wall[0]) / median(wall[1]),
                files[0] == files[1] ? "same bytes" : "BYTES DIFFER", static_cast<double>(bytes) / 1048576.0);
}

// The blit's placement with the host's own row copy, whose whole 16-byte
// pieces go out as streaming stores: the other choice for composing pages.
void streaming_blit(const Color32* source, const int4& from, const int4& to, int32_t sourceStride, int32_t outputStride,
                    Color32* output) {
    const int32_t rows = std::min(from.w, to.w), columns = std::min(from.z, to.z);
    if (rows <= 0 || columns <= 0) return;
    const int32_t ox = std::max(0, (to.z - from.z) / 2), oy = std::max(0, (to.w - from.w) / 2);
    for (int32_t r = 0; r < rows; ++r) {
        const Color32* s = source + static_cast<std::ptrdiff_t>(from.y + r) * sourceStride + from.x;
        Color32* d = output + static_cast<std::ptrdiff_t>(to.y + oy + r) * outputStride + to.x + ox;
        int32_t c = 0;
        for (; c < columns && (reinterpret_cast<uintptr_t>(d + c) & 15) != 0; ++c) d[c] = s[c];
        for (; c + 4 <= columns; c += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + c),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + c)));
        for (; c < columns; ++c) d[c] = s[c];
    }
    _mm_sfence();
}

std::vector<pack::PackInput> inputs_of(const fs::path& folder) {
    const InputList list = collect_png_inputs(std::vector<std::string>{folder.string()});
    std::vector<pack::PackInput> inputs;
    for (const InputFile& f : list.files) inputs.push_back({f.path, f.name});
    return inputs;
}

std::vector<fs::path> pages_in(const fs::path& folder) {
    std::vector<fs::path> pages;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".png") pages.push_back(e.path());
    // A directory iterator returns entries in no fixed order. report_set matches decoded pages
    // with files by index across two calls, so the order has to be repeatable.
    std::sort(pages.begin(), pages.end());
    return pages;
}

// Current resident size in KiB, the unit that ru_maxrss also has on Linux, so the two can be
// subtracted. atol skips the blanks after the label and stops at the unit. Returns 0 if the line
// isn't found.
long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// The job into `outdir`, as `quench pack` runs it.
void pack_into(quench::Runtime& runtime, const std::vector<pack::PackInput>& inputs, const pack::PackSettings& settings,
               const fs::path& outdir, const pack::PackObserver& observer = {}) {
    const std::unique_ptr<pack::StagedOutput> out = pack::open_pack_output(outdir, settings);
    pack::FolderSink sink(*out);
    pack::run_job(runtime, inputs, settings, nullptr, sink, observer);
}

// Runs the job in this (fresh) process and prints its RSS before and at peak.
int rss_child(const fs::path& inputDir, const fs::path& outdir, unsigned threads) {
    const std::vector<pack::PackInput> inputs = inputs_of(inputDir);
    quench::Runtime::Options options;
    options.threads = threads;
    quench::Runtime runtime(options);
    const long before = rss_kb();
    const pack::PackSettings settings;
    pack_into(runtime, inputs, settings, outdir);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld\n", before, usage.ru_maxrss);
    return 0;
}

struct RssResult {
    double before_mb = 0, peak_mb = 0, trimmed_mb = 0, in_flight_mb = 0, decoded_mb = 0, per_thread_mb = 0;
    unsigned threads = 0;
};

RssResult measure_rss(const char* self, const fs::path& inputDir, const fs::path& outdir, unsigned threads) {
    // Starts this program again in the mode that main recognises by its first argument. The
    // argument order must match what main passes to rss_child. The quotes keep a path with spaces
    // in one argument.
    const std::string command = std::string("'") + self + "' --rss-child '" + inputDir.string() + "' '" +
                                outdir.string() + "' " + std::to_string(threads);
    RssResult r;
    // The deleter closes the pipe and waits for the child to exit; unique_ptr doesn't call it for
    // a null pointer. If two numbers can't be read, both values stay 0.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    long before = 0, peak = 0;
    if (pipe && std::fscanf(pipe.get(), "%ld %ld", &before, &peak) == 2) {
        r.before_mb = before / 1024.0;
        r.peak_mb = peak / 1024.0;
    }
    return r;
}

// The memory each thread holds whatever the inputs: its stack as touched,
// its malloc arena, and the encoder's buffers it keeps (a filtered strip of
// about 512 KiB, the compressed bound of one, the compressor's state) and the
// decoder's (a file read, the inflate window). Measured on a job that gives
// every thread whole strips to encode (kNoiseSprites 256x256 noise sprites,
// one page of about 2048x2048) as (peak at N threads - peak at 1) / (N - 1).
constexpr double kPerThreadMiB = 1.5;
constexpr int kNoiseSprites = 64;

// The peak RSS of the job on `inputDir` at `threads` threads in a fresh
// process, against the model: the trimmed pixels (each region once), the
// largest group of pages in flight (their pixels and files, grouped as the
// job groups them) and kPerThreadMiB per thread; with the per-thread cost
// measured on the noise sprites, which the allowance must cover.
RssResult rss_of(const char* self, const std::vector<pack::PackInput>& inputs, const fs::path& inputDir,
                 const fs::path& scratch, const std::string& name, unsigned threads) {
    const fs::path outdir = scratch / ("rss-" + name);
    fs::remove_all(outdir);
    RssResult rss = measure_rss(self, inputDir, outdir, threads);
    rss.threads = threads;
    const fs::path noise = scratch / "rss-noise-input";
    if (!fs::is_directory(noise)) {
        fs::create_directories(noise);
        uint32_t seed = 777;
        for (int i = 0; i < kNoiseSprites; ++i) {
            Image sprite{256, 256, std::vector<Color32>(256 * 256)};
            for (Color32& p : sprite.pixels) {
                seed = seed * 1103515245u + 12345u;
                p = {static_cast<uint8_t>(seed >> 24), static_cast<uint8_t>(seed >> 16),
                     static_cast<uint8_t>(seed >> 8), 255};
            }
            const std::vector<uint8_t> png = encode_png(sprite);
            std::ofstream(noise / ("noise" + std::to_string(i) + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
    }
    if (threads > 1) {
        const RssResult many = measure_rss(self, noise, scratch / "rss-noise", threads);
        fs::remove_all(scratch / "rss-noise");
        const RssResult one = measure_rss(self, noise, scratch / "rss-noise", 1);
        fs::remove_all(scratch / "rss-noise");
        rss.per_thread_mb = ((many.peak_mb - many.before_mb) - (one.peak_mb - one.before_mb)) / (threads - 1);
    }

    quench::Runtime::Options options;
    options.threads = threads;
    quench::Runtime runtime(options);
    const ParallelFor parallel = pool_for(runtime.pool());
    const pack::PackSettings settings;
    const pack::Decoded decoded = pack::decode_inputs(inputs, settings.limits, parallel);
    const pack::Trimmed trimmed = pack::trim_sprites(runtime, inputs, decoded, settings.trim, parallel);
    int64_t trimmedBytes = 0, decodedBytes = 0;
    for (const pack::Region& r : trimmed.set.regions) trimmedBytes += int64_t{r.w} * r.h * int64_t{sizeof(Color32)};
    for (const Image& image : decoded.images)
        decodedBytes += static_cast<int64_t>(image.pixels.size() * sizeof(Color32));
    int64_t largest = 0;
    const std::vector<fs::path> files = pages_in(outdir);
    for (std::size_t first = 0; first < files.size();) {
        int64_t pixels = 0, group = 0;
        std::size_t end = first;
        for (; end < files.size() && (end == first || pixels < (int64_t{64} << 20)); ++end) {
            const Image page = decode_png_file(files[end]);
            pixels += static_cast<int64_t>(page.pixels.size() * sizeof(Color32));
            group += static_cast<int64_t>(fs::file_size(files[end]));
        }
        largest = std::max(largest, pixels + group);
        first = end;
    }
    rss.trimmed_mb = static_cast<double>(trimmedBytes) / (1 << 20);
    rss.in_flight_mb = static_cast<double>(largest) / (1 << 20);
    rss.decoded_mb = static_cast<double>(decodedBytes) / (1 << 20);
    fs::remove_all(outdir);
    return rss;
}

void print_rss(const RssResult& rss) {
    const double allowance = kPerThreadMiB * rss.threads;
    const double model = rss.trimmed_mb + rss.in_flight_mb + allowance;
    std::printf(
        "  %-44s %8.2f   target <= 1.50  (peak %.1f MiB over %.1f MiB at start; trimmed %.1f + pages in flight %.1f "
        "+ %u threads x %.2f MiB; whole decoded inputs %.1f MiB)\n",
        "peak RSS / model", (rss.peak_mb - rss.before_mb) / model, rss.peak_mb, rss.before_mb, rss.trimmed_mb,
        rss.in_flight_mb, rss.threads, kPerThreadMiB, rss.decoded_mb);
    std::printf("  %-44s %8.2f   target <= 1.00  (%.2f MiB per thread over the first, on %d noise sprites)\n",
                "measured per-thread cost / allowance", rss.per_thread_mb / kPerThreadMiB, rss.per_thread_mb,
                kNoiseSprites);
}

struct PhaseTimes {
    std::map<std::string, double> seconds;
    double total = 0;
};

PhaseTimes run_job(quench::Runtime& runtime, const std::vector<pack::PackInput>& inputs, const fs::path& outdir) {
    PhaseTimes t;
    pack::PackObserver observer;
    observer.end = [&](const char* phase, double s, const std::string&) { t.seconds[phase] = s; };
    fs::remove_all(outdir);
    const pack::PackSettings settings;
    t.total = seconds_of([&] { pack_into(runtime, inputs, settings, outdir, observer); });
    return t;
}

void report_set(const char* self, const std::string& name, const fs::path& inputDir, const fs::path& scratch,
                unsigned threads, int reps) {
    const std::vector<pack::PackInput> inputs = inputs_of(inputDir);
    const fs::path outdir = scratch / ("out-" + name);
    quench::Runtime::Options options;
    options.threads = threads;
    quench::Runtime runtime(options);
    const unsigned n = static_cast<unsigned>(runtime.pool().size());
    const ParallelFor parallel = pool_for(runtime.pool());

    // The job, phase by phase.
    std::vector<PhaseTimes> runs;
    for (int r = 0; r < reps; ++r) runs.push_back(run_job(runtime, inputs, outdir));
    const auto phase = [&](const char* p) {
        std::vector<double> v;
        for (const PhaseTimes& t : runs) v.push_back(t.seconds.count(p) ? t.seconds.at(p) : 0.0);
        return median(v);
    };
    std::vector<double> totals;
    for (const PhaseTimes& t : runs) totals.push_back(t.total);
    const double whole = median(totals);

    // The floor: decode every input, encode every output page.
    std::vector<fs::path> paths;
    for (const pack::PackInput& in : inputs) paths.push_back(in.path);
    std::vector<double> decodeTimes, encodeTimes, legacyTimes;
    for (int r = 0; r < reps; ++r)
        decodeTimes.push_back(seconds_of([&] { decode_png_files(paths, DecodeLimits{}, parallel); }));
    std::vector<Image> pages;
    int64_t pageBytes = 0, newBytes = 0, legacyBytes = 0;
    for (const fs::path& p : pages_in(outdir)) {
        pages.push_back(decode_png_file(p));
        pageBytes += static_cast<int64_t>(pages.back().pixels.size() * 4);
        newBytes += static_cast<int64_t>(fs::file_size(p));
    }
    for (int r = 0; r < reps; ++r) {
        encodeTimes.push_back(seconds_of([&] {
            std::vector<PngEncoding> encodings;
            std::vector<std::pair<std::size_t, std::size_t>> strips;
            encodings.reserve(pages.size());
            for (std::size_t k = 0; k < pages.size(); ++k) {
                encodings.emplace_back(pages[k], kPngFast);
                for (std::size_t s = 0; s < encodings[k].strips(); ++s) strips.emplace_back(k, s);
            }
            parallel(strips.size(), [&](std::size_t t) { encodings[strips[t].first].encode_strip(strips[t].second); });
            for (PngEncoding& e : encodings) e.finish();
        }));
        // Earlier versions encoded each page on one thread, pages side by side.
        legacyTimes.push_back(seconds_of([&] {
            std::vector<int64_t> sizes(pages.size());
            parallel(pages.size(),
                     [&](std::size_t k) { sizes[k] = static_cast<int64_t>(legacy_encode(pages[k]).size()); });
            legacyBytes = 0;
            for (int64_t s : sizes) legacyBytes += s;
        }));
    }
    // One thread each, for the encoders' own speed.
    double oneNew = 0, oneLegacy = 0;
    for (const Image& page : pages) {
        oneNew += seconds_of([&] { encode_png(page, kPngFast); });
        oneLegacy += seconds_of([&] { legacy_encode(page); });
    }
    const double decodeFloor = median(decodeTimes), encodeFloor = median(encodeTimes);
    const double floor = decodeFloor + encodeFloor;
    std::printf("\n== %s: the PNG encoder\n", name.c_str());
    report_encoder("all threads", pages, parallel, reps);
    report_encoder("1 thread", pages, serial_for(), reps);

    // Composing the pages with the library's blit against streaming stores.
    double composeLibrary = 0, composeStreaming = 0;
    {
        const pack::PackSettings settings;
        const pack::Decoded decoded = pack::decode_inputs(inputs, settings.limits, parallel);
        const pack::Trimmed trimmed = pack::trim_sprites(runtime, inputs, decoded, settings.trim, parallel);
        const pack::LaidOut laidOut = pack::lay_out(inputs, trimmed, settings, parallel);
        std::vector<pack::RegionSource> sources;
        for (const pack::Region& r : trimmed.set.regions)
            sources.push_back({&decoded.images[r.sprite], trimmed.set.sprites[r.sprite].rect});
        const pack::BlitFn library = [&runtime](const Color32* source, const int4& from, const int4& to,
                                                int32_t sourceStride, int32_t outputStride, Color32* output) {
            runtime.blit(source, from, to, sourceStride, outputStride, output);
        };
        for (std::size_t p = 0; p < laidOut.pages.size(); ++p) {
            std::vector<double> a, b;
            for (int r = 0; r < reps; ++r) {
                a.push_back(seconds_of(
                    [&] { pack::compose_page(laidOut.pages[p], laidOut.gaps, sources, library, parallel); }));
                b.push_back(seconds_of(
                    [&] { pack::compose_page(laidOut.pages[p], laidOut.gaps, sources, streaming_blit, parallel); }));
            }
            composeLibrary += median(a), composeStreaming += median(b);
        }
    }

    // One thread, the whole job.
    quench::Runtime::Options single;
    single.threads = 1;
    quench::Runtime one(single);
    const double whole1 = run_job(one, inputs, outdir).total;

    const RssResult rss = rss_of(self, inputs, inputDir, scratch, name, n);

    std::printf("\n== %s: %zu sprites, %zu page%s (%.1f Mpixel), %u threads, median of %d\n", name.c_str(),
                inputs.size(), pages.size(), pages.size() == 1 ? "" : "s", static_cast<double>(pageBytes) / 4e6, n,
                reps);
    std::printf(
        "  phases (s): decode %.3f  trim %.3f  pack %.3f  write %.3f  (compose+encode+stage+commit)  whole %.3f\n",
        phase("decode"), phase("trim"), phase("pack"), phase("write"), whole);
    std::printf("  floor (s): decode inputs %.3f + encode pages %.3f = %.3f\n", decodeFloor, encodeFloor, floor);
    std::printf("  %-44s %8.2f   target <= 1.50\n", "whole job / floor", whole / floor);
    std::printf("  %-44s %8.2f   (the layout phase is the layout search's)\n", "whole job less layout / floor",
                (whole - phase("pack")) / floor);
    std::printf("  %-44s %8.2f   (library blit %.3f s, streaming stores %.3f s)\n",
                "compose: library blit / streaming stores", composeLibrary / composeStreaming, composeLibrary,
                composeStreaming);
    std::printf("  %-44s %8.2f   (1 thread %.3f s)\n", "thread speed-up 1 -> N", whole1 / whole, whole1);
    std::printf("  %-44s %8.2f   target >= 1.50\n", "encode speed vs earlier encoder, all threads",
                median(legacyTimes) / encodeFloor);
    std::printf("  %-44s %8.2f   (per thread, no strips in parallel)\n", "encode speed vs earlier encoder, 1 thread",
                oneLegacy / oneNew);
    std::printf("  %-44s %8.3f   target <= 1.000  (%.2f MiB vs %.2f MiB)\n", "page bytes vs earlier encoder",
                static_cast<double>(newBytes) / static_cast<double>(legacyBytes), newBytes / 1048576.0,
                legacyBytes / 1048576.0);
    print_rss(rss);
    fs::remove_all(outdir);
}

// Only the encoders' comparison, on the pages of one job.
void report_encoder_only(const std::string& name, const fs::path& inputDir, const fs::path& scratch, unsigned threads,
                         int reps) {
    quench::Runtime::Options options;
    options.threads = threads;
    quench::Runtime runtime(options);
    const fs::path outdir = scratch / ("enc-" + name);
    fs::remove_all(outdir);
    pack_into(runtime, inputs_of(inputDir), pack::PackSettings{}, outdir);
    std::vector<Image> pages;
    int64_t pixels = 0;
    for (const fs::path& p : pages_in(outdir)) {
        pages.push_back(decode_png_file(p));
        pixels += static_cast<int64_t>(pages.back().pixels.size());
    }
    std::printf("\n== %s: the PNG encoder on its %zu page%s (%.1f Mpixel), %u threads\n", name.c_str(), pages.size(),
                pages.size() == 1 ? "" : "s", static_cast<double>(pixels) / 1e6, runtime.pool().size());
    report_encoder("all threads", pages, pool_for(runtime.pool()), reps);
    report_encoder("1 thread", pages, serial_for(), reps);
    fs::remove_all(outdir);
}

// One `quench pack` in a child process: wall time and the CPU time of all its
// threads (user + system).
struct ToolRun {
    double wall = 0, cpu = 0;
    bool ok = false;
};

ToolRun run_tool(const std::string& quench, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {quench, "pack"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ToolRun r;
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The total area of the PNG pages in a folder, from their headers.
int64_t page_area(const fs::path& folder) {
    int64_t area = 0;
    for (const fs::path& page : pages_in(folder)) {
        std::ifstream in(page, std::ios::binary);
        unsigned char header[24] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        const auto be = [&](int at) {
            return int64_t{header[at]} << 24 | int64_t{header[at + 1]} << 16 | int64_t{header[at + 2]} << 8 |
                   int64_t{header[at + 3]};
        };
        area += be(16) * be(20);
    }
    return area;
}

// The whole job as the command line runs it, against the same job of an
// earlier build, runs alternating: CPU beside wall time, medians of `reps`.
void report_against(const std::string& name, const fs::path& inputDir, const fs::path& scratch, const std::string& tool,
                    const std::string& earlier, int reps) {
    struct Config {
        const char* name;
        std::vector<std::string> args;
    };
    const Config configs[] = {{"defaults", {}},
                              {"--padding 2 --max-size 4096", {"--padding", "2", "--max-size", "4096"}},
                              {"--effort fast", {"--effort", "fast"}},
                              {"--effort max", {"--effort", "max"}}};
    std::printf("\n== %s: quench pack against the earlier build (%s), median of %d, alternating\n", name.c_str(),
                earlier.c_str(), reps);
    for (const Config& c : configs) {
        const bool effort = c.args.size() == 2 && c.args[0] == "--effort";
        std::vector<double> wall[2], cpu[2];
        bool ok = true;
        for (int r = 0; r < reps && ok; ++r) {
            for (int k = 0; k < 2; ++k) {
                const fs::path out = scratch / ("cmp-" + name + "-" + std::to_string(k));
                fs::remove_all(out);
                std::vector<std::string> args = {inputDir.string(), "-o", out.string()};
                // The earlier build has no effort levels: its one search is the default.
                if (!(k == 1 && effort)) args.insert(args.end(), c.args.begin(), c.args.end());
                const ToolRun run = run_tool(k == 0 ? tool : earlier, args);
                ok = ok && run.ok;
                wall[k].push_back(run.wall), cpu[k].push_back(run.cpu);
            }
        }
        if (!ok) {
            std::printf("  %-30s a run failed\n", c.name);
            continue;
        }
        // Pixels and data files may differ for reasons other than the layout;
        // the pages' total area is the layout's.
        const double areas = static_cast<double>(page_area(scratch / ("cmp-" + name + "-0"))) /
                             static_cast<double>(page_area(scratch / ("cmp-" + name + "-1")));
        std::printf("  %-28s CPU %6.2f s vs %6.2f s = %4.2fx   wall %6.2f s vs %6.2f s = %4.2fx   page area %.4fx\n",
                    c.name, median(cpu[0]), median(cpu[1]), median(cpu[0]) / median(cpu[1]), median(wall[0]),
                    median(wall[1]), median(wall[0]) / median(wall[1]), areas);
    }
    for (int k = 0; k < 2; ++k) fs::remove_all(scratch / ("cmp-" + name + "-" + std::to_string(k)));
}

// Times only the exporter's write; building the atlas and opening the exporter happen outside the
// clock. Doubling the frames should double the time, while quadratic work would show a ratio near
// 4.
void report_data_files() {
    const auto atlas_of = [](std::size_t count) {
        pack::formats::Atlas atlas;
        atlas.name = "atlas";
        atlas.pages.push_back({"atlas.png", 4096, 4096});
        atlas.frames.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            pack::formats::Frame& f = atlas.frames[i];
            f.name = "sprites/frame_" + std::to_string(i) + ".png";
            f.w = 10, f.h = 12, f.source_w = 16, f.source_h = 16;
        }
        return atlas;
    };
    std::printf("\n== data files, one page\n");
    for (const char* format : {"json-hash", "json-array", "phaser3"}) {
        pack::PackSettings settings;
        settings.format = *pack::formats::find_format(format);
        const std::unique_ptr<pack::formats::Exporter> exporter = pack::open_exporter(settings);
        // The page count of 1 must agree with the single page that atlas_of adds.
        const std::vector<std::string> names = pack::data_file_names(*exporter, settings, 1);
        double t[2] = {};
        for (int k = 0; k < 2; ++k) {
            const pack::formats::Atlas atlas = atlas_of(k == 0 ? 50000 : 100000);
            t[k] = seconds_of([&] { exporter->write(atlas, names); });
        }
        std::printf("  %-10s 50k frames %.3f s, 100k frames %.3f s, ratio %.2f   target ~2 (linear)\n", format, t[0],
                    t[1], t[1] / t[0]);
    }
}

// Reading every input's header and decoding every input, as the job's
// decode phase does, at 1, 2, 4, 8 and N threads: CPU (every thread's)
// beside wall, medians of `reps`.
void report_decode_only(const std::string& name, const fs::path& inputDir, unsigned threads, int reps) {
    std::vector<fs::path> paths;
    for (const pack::PackInput& in : inputs_of(inputDir)) paths.push_back(in.path);
    quench::Runtime::Options all;
    all.threads = threads;
    const unsigned n = static_cast<unsigned>(quench::Runtime(all).pool().size());
    std::printf("\n== %s: headers and decode of %zu files, median of %d\n", name.c_str(), paths.size(), reps);
    double wallOne = 0;
    for (const unsigned t : {1u, 2u, 4u, 8u, n}) {
        if (t > n || (t == 8 && n == 8)) continue;
        quench::Runtime::Options options;
        options.threads = t;
        quench::Runtime runtime(options);
        const ParallelFor parallel = pool_for(runtime.pool());
        std::vector<double> cpu, wall;
        for (int r = 0; r < reps; ++r) {
            const double c = cpu_seconds();
            wall.push_back(seconds_of([&] {
                check_pixel_budget(paths, DecodeLimits{}, parallel, 1.0);
                decode_png_files(paths, DecodeLimits{}, parallel);
            }));
            cpu.push_back(cpu_seconds() - c);
        }
        if (t == 1) wallOne = median(wall);
        std::printf("  %2u threads: CPU %6.3f s  wall %6.3f s  speed-up %5.2f\n", t, median(cpu), median(wall),
                    wallOne / median(wall));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--rss-child") == 0)
        return rss_child(argv[2], argv[3], static_cast<unsigned>(std::atoi(argv[4])));
    std::vector<std::string> sets;
    unsigned threads = 0;
    int reps = 3;
    fs::path scratch = fs::temp_directory_path() / "quench-pack-bench";
    bool only_against = false, rss_only = false, only_encoder = false, only_decode = false;
    std::string earlier, tool = (fs::path(argv[0]).parent_path() / ".." / "host" / "tool" / "quench").string();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--set")
            sets.push_back(argv[i + 1]);
        else if (flag == "--threads")
            threads = static_cast<unsigned>(std::atoi(argv[i + 1]));
        else if (flag == "--reps")
            reps = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--scratch")
            scratch = argv[i + 1];
        else if (flag == "--only-against")
            only_against = std::strcmp(argv[i + 1], "yes") == 0;
        else if (flag == "--rss-only")
            rss_only = std::strcmp(argv[i + 1], "yes") == 0;
        else if (flag == "--only-decode")
            only_decode = std::strcmp(argv[i + 1], "yes") == 0;
        else if (flag == "--only-encoder")
            only_encoder = std::strcmp(argv[i + 1], "yes") == 0;
        else if (flag == "--earlier")
            earlier = argv[i + 1];
        else if (flag == "--quench")
            tool = argv[i + 1];
    }
    if (sets.empty()) sets = {"generated1k", "generated20k", "hedgewars", "units"};
    fs::create_directories(scratch);

    for (const std::string& set : sets) {
        fs::path inputDir;
        if (set == "hedgewars" || set == "units") {
            inputDir = set == "hedgewars" ? "/usr/share/games/hedgewars/Data/Graphics"
                                          : "/usr/share/games/wesnoth/1.16/data/core/images/units";
            if (!fs::is_directory(inputDir)) {
                std::printf("\n== %s: skipped (apt-get install %s)\n", set.c_str(),
                            set == "hedgewars" ? "hedgewars-data" : "wesnoth-1.16-data");
                continue;
            }
        } else {
            const std::size_t count = set == "generated1k" ? 1000 : 20000;
            inputDir = scratch / set;
            if (!fs::is_directory(inputDir)) {
                fs::create_directories(inputDir);
                const std::vector<Image> sprites = generated_sprites(count);
                for (std::size_t i = 0; i < sprites.size(); ++i) {
                    char file[32];
                    std::snprintf(file, sizeof file, "sprite%05zu.png", i);
                    const std::vector<uint8_t> png = encode_png(sprites[i]);
                    std::ofstream(inputDir / file, std::ios::binary)
                        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
                }
            }
        }
        if (only_encoder) {
            report_encoder_only(set, inputDir, scratch, threads, reps);
            continue;
        }
        if (only_decode) {
            report_decode_only(set, inputDir, threads, reps);
            continue;
        }
        if (!earlier.empty()) report_against(set, inputDir, scratch, tool, earlier, reps);
        if (only_against) continue;
        if (rss_only) {
            const std::vector<pack::PackInput> inputs = inputs_of(inputDir);
            quench::Runtime::Options options;
            options.threads = threads;
            const unsigned n = static_cast<unsigned>(quench::Runtime(options).pool().size());
            std::printf("\n== %s: %zu sprites, %u threads\n", set.c_str(), inputs.size(), n);
            print_rss(rss_of(argv[0], inputs, inputDir, scratch, set, n));
            continue;
        }
        report_set(argv[0], set, inputDir, scratch, threads, reps);
    }
    if (rss_only || only_decode) return 0;
    report_data_files();
    std::printf(
        "\nblit against memcpy per row: build/bench/bench/blit_bench (targets: >= 1.0 in cache at every width "
        "with 1 MiB blocks, >= 1.2 from DRAM at 1024 px and wider)\n");
    return 0;
}
