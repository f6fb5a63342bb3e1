// GPU pages against the codec library's own command-line encoder on the same
// PNG pages: for each page, the PSNR (premultiplied colour and alpha over the
// visible pixels) and the encode time of the tool's ASTC path beside
// `astcenc -cl ... -medium` at the same thread count, then BC1/BC3 and png8
// (bytes against the PNG page). Prints one line per page and the totals'
// ratios, wall time and CPU time side by side.
// Usage: gpu_bench THREADS FOOTPRINT PAGE.png...   (FOOTPRINT: astc6x6 etc.)
#include <astcenc.h>
#include <squish.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <quench/runtime.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "pixels/png8.hpp"
#include "texture/block_encode.hpp"
#include "util/parallel.hpp"

namespace {

namespace fs = std::filesystem;
namespace tx = quench::tool::texture;
using quench::tool::Image;
using Clock = std::chrono::steady_clock;

// User plus system time in seconds. RUSAGE_SELF sums all threads of this process, so pool workers
// count. RUSAGE_CHILDREN covers only children that have ended and been waited for, which run()
// does before it returns.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The two images are not interchangeable: the alpha of a alone picks which pixels count, and b is
// read at the same indices, so it needs at least as many pixels. Identical visible pixels, or none
// visible at all, give 99 instead of a division by zero. If every compared channel is off by 1,
// sum equals n and the result is 10 * log10(65025), about 48.13 dB.
double visible_psnr(const Image& a, const Image& b) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const Color32 p = a.pixels[i], q = b.pixels[i];
        if (p.a == 0) continue;
        // Premultiplying weighs a colour error by how much it shows: at alpha 51 a red of 200
        // becomes 40, and an error of 10 in red counts as 2. Alpha itself enters unscaled as the
        // fourth channel.
        const double pc[4] = {p.r * p.a / 255.0, p.g * p.a / 255.0, p.b * p.a / 255.0, double(p.a)};
        const double qc[4] = {q.r * q.a / 255.0, q.g * q.a / 255.0, q.b * q.a / 255.0, double(q.a)};
        for (int c = 0; c < 4; ++c) sum += (pc[c] - qc[c]) * (pc[c] - qc[c]);
        n += 4;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Both our blocks and the reference encoder's go through this one decoder, so a difference in PSNR
// comes from the encoding. The footprint in f must be the one the blocks were encoded with.
Image decode_astc(const std::vector<uint8_t>& blocks, const tx::GpuFormat& f, int w, int h) {
    astcenc_config config{};
    astcenc_config_init(ASTCENC_PRF_LDR, f.block_width, f.block_height, 1, ASTCENC_PRE_FASTEST,
                        ASTCENC_FLG_DECOMPRESS_ONLY, &config);
    astcenc_context* context = nullptr;
    // The context is allocated for one thread, which is why the decompress call passes thread
    // index 0.
    astcenc_context_alloc(&config, 1, &context);
    Image out{w, h, std::vector<Color32>(std::size_t(w) * h)};
    void* slice = out.pixels.data();
    // The library takes an array of slice pointers. A 2D image has one slice, so the address of a
    // single pointer is enough, and the texels are written straight into out.pixels.
    astcenc_image image{unsigned(w), unsigned(h), 1, ASTCENC_TYPE_U8, &slice};
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    astcenc_decompress_image(context, blocks.data(), blocks.size(), &image, &identity, 0);
    astcenc_context_free(context);
    return out;
}

// Runs a command, returning false when it fails.
bool run(const std::vector<std::string>& words) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit leaves without flushing the stdio buffers copied
        // from the parent, which would print pending output twice, and the 127 makes the parent's
        // call return false.
        _exit(127);
    }
    int status = 0;
    // Waiting also adds the child's CPU time to RUSAGE_CHILDREN, which main reads right
    // afterwards.
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as failed too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The blocks of an .astc file (16-byte header).
std::vector<uint8_t> astc_blocks(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file shorter than the header yields no blocks.
    return bytes.size() < 16 ? std::vector<uint8_t>{} : std::vector<uint8_t>(bytes.begin() + 16, bytes.end());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: gpu_bench THREADS FOOTPRINT PAGE.png...\n");
        return 2;
    }
    const unsigned threads = unsigned(std::atoi(argv[1]));
    const tx::GpuFormat* astc = tx::find_gpu_format(argv[2]);
    if (!astc || astc->codec != tx::BlockCodec::Astc) {
        std::fprintf(stderr, "gpu_bench: %s is no ASTC footprint\n", argv[2]);
        return 2;
    }
    quench::ThreadPool pool(threads);
    const quench::tool::ParallelFor parallel = quench::tool::pool_for(pool);
    // The process id keeps runs going on at the same time out of each other's scratch files.
    const fs::path scratch = fs::temp_directory_path() / ("quench-gpu-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    // Drops the "astc" prefix: "astc6x6" becomes "6x6", the form the command-line encoder expects.
    const std::string dims = std::string(argv[2]).substr(4);

    // The minima start at 99, the value visible_psnr gives for an exact match.
    double oursWall = 0, oursCpu = 0, refWall = 0, refCpu = 0, worstDelta = -99;
    double pngBytes = 0, png8Bytes = 0, worstPng8 = 99, worstBc3 = 99, worstBc1 = 99;
    std::printf("%-28s %8s %8s %7s | %8s %8s | %6s %6s | %6s %6s\n", "page", "ours dB", "ref dB", "delta", "ours s",
                "ref s", "bc3 dB", "bc1 dB", "png8dB", "bytes");
    for (int i = 3; i < argc; ++i) {
        const fs::path page = argv[i];
        const Image image = quench::tool::decode_png_file(page);

        double cpu0 = cpu_seconds(RUSAGE_SELF);
        auto t0 = Clock::now();
        // Only this call is timed on our side; the page is already decoded, and the PSNR is
        // computed after both clocks are read.
        const tx::Texture ours = tx::encode_texture({&image, 1}, *astc, {.threads = threads}, parallel);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        oursWall += wall;
        oursCpu += cpu_seconds(RUSAGE_SELF) - cpu0;
        const double oursDb = visible_psnr(image, decode_astc(ours.levels[0], *astc, image.width, image.height));

        const fs::path out = scratch / "page.astc";
        cpu0 = cpu_seconds(RUSAGE_CHILDREN);
        t0 = Clock::now();
        // The timed span here is the whole command: process start, reading the PNG, encoding and
        // writing the .astc file.
        if (!run({"astcenc", "-cl", page.string(), out.string(), dims, "-medium", "-j", std::to_string(threads),
                  "-silent"})) {
            std::fprintf(stderr, "gpu_bench: astcenc failed on %s (Debian package astcenc)\n", page.c_str());
            return 1;
        }
        const double refSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        refWall += refSeconds;
        refCpu += cpu_seconds(RUSAGE_CHILDREN) - cpu0;
        const double refDb = visible_psnr(image, decode_astc(astc_blocks(out), *astc, image.width, image.height));
        // Positive when ours is worse, the opposite sign of the table's delta column: ours 40.2
        // and reference 40.5 give 0.30 here and -0.30 there.
        worstDelta = std::max(worstDelta, refDb - oursDb);

        double bc[2];
        for (int k = 0; k < 2; ++k) {
            // Index 0 is BC3 and 1 is BC1; the squish flag below must follow the same order, as
            // DXT5 is BC3 and DXT1 is BC1.
            const tx::GpuFormat& f = *tx::find_gpu_format(k == 0 ? "bc3" : "bc1");
            const tx::Texture t = tx::encode_texture({&image, 1}, f, {.threads = threads}, parallel);
            // Decoded by the library that encoded it.
            Image back{image.width, image.height, std::vector<Color32>(image.pixels.size())};
            squish::DecompressImage(reinterpret_cast<squish::u8*>(back.pixels.data()), image.width, image.height,
                                    t.levels[0].data(), k == 0 ? squish::kDxt5 : squish::kDxt1);
            bc[k] = visible_psnr(image, back);
        }
        worstBc3 = std::min(worstBc3, bc[0]);
        worstBc1 = std::min(worstBc1, bc[1]);

        const std::vector<uint8_t> png8 = quench::tool::pixels::encode_png8(image, {}, page.filename().string());
        const double png8Db = visible_psnr(image, quench::tool::decode_png(png8, "png8"));
        const double size = double(fs::file_size(page));
        pngBytes += size;
        png8Bytes += double(png8.size());
        worstPng8 = std::min(worstPng8, png8Db);
        std::printf("%-28s %8.2f %8.2f %+7.2f | %8.3f %8.3f | %6.2f %6.2f | %6.2f %5.2fx\n", page.filename().c_str(),
                    oursDb, refDb, oursDb - refDb, wall, refSeconds, bc[0], bc[1], png8Db, double(png8.size()) / size);
    }
    fs::remove_all(scratch);
    std::printf("\n%s, %u threads, %d pages\n", argv[2], threads, argc - 3);
    // When ours beats the reference on every page worstDelta is negative, and the clamp prints
    // 0.00.
    std::printf("ASTC: worst page %.2f dB under astcenc -medium (target <= 0.5)\n", std::max(0.0, worstDelta));
    std::printf(
        "ASTC encode: ours %.3f s wall %.3f s CPU, astcenc %.3f s wall %.3f s CPU: %.2fx wall, %.2fx CPU "
        "(target <= 1.1x)\n",
        oursWall, oursCpu, refWall, refCpu, oursWall / refWall, oursCpu / refCpu);
    std::printf("BC3 worst %.2f dB, BC1 worst %.2f dB\n", worstBc3, worstBc1);
    // A ratio of summed bytes, so large pages weigh more than in a mean of the per-page ratios.
    std::printf("png8: worst %.2f dB (target >= 30), %.2fx the PNG pages' bytes (target <= 0.6)\n", worstPng8,
                png8Bytes / pngBytes);
    return 0;
}
