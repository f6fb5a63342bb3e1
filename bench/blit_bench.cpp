// The blit through the real shared object beside the per-pixel loop it replaces
// and glibc memcpy per row, for rows of 16 to 4096 pixels, in cache and from DRAM.
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/blit_bench [--earlier LIBRARY]
//
// --earlier LIBRARY (the shared object of an earlier build, copied aside) runs
// it beside this build's, in the same run, for a "vs earlier" column.
//
// A source sprite (rows back to back) goes into an atlas whose rows are 19 pixels
// longer, so the output rows start at every alignment. Five places:
//   cache    one 128 KiB block copied again and again (source and output in L2);
//   atlas    one 128 KiB source block into successive places of 512 MiB of
//            output, as when sprites are composed into a page not in any cache;
//   cache1m  one 1 MiB block again and again (in the last-level cache, the size
//            from which the library used to stream);
//   dram     successive 4 MiB blocks walking through 512 MiB of source and output;
//   dram16m  successive 16 MiB blocks likewise (past the 8 MiB from which the
//            library streams), as when a sprite sheet is cut or a page is copied.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quench/runtime.hpp"

namespace {

constexpr int32_t kWidths[] = {16, 64, 256, 512, 768, 1024, 4096};
constexpr int32_t kAtlasPadding = 19;
constexpr size_t kColdRegionBytes = size_t{512} << 20;

struct Place {
    const char* name;
    size_t blockBytes;
    // Each side walks through kColdRegionBytes instead of repeating one block.
    bool coldSource, coldOutput;
};
constexpr Place kPlaces[] = {
    {"cache", size_t{128} << 10, false, false}, {"atlas", size_t{128} << 10, false, true},
    {"cache1m", size_t{1} << 20, false, false}, {"dram", size_t{4} << 20, true, true},
    {"dram16m", size_t{16} << 20, true, true},
};

quench_blit_fn g_blit = nullptr;
quench_blit_fn g_earlier_blit = nullptr;

// The per-pixel loop, as a compiler builds it from the plain description.
void PerPixelBlit(const Color32* originalBuffer, const int4* rectFrom, const int4* rectTo, int32_t bytesPerRow,
                  int32_t bufferBytesPerRow, Color32* outputBuffer) {
    if (rectFrom->w <= 0) return;
    const auto offset = [](int32_t cell, int32_t source) {
        const float d = static_cast<float>(cell) * 0.5f - static_cast<float>(source) * 0.5f;
        return d < 0.0f || d >= 2147483648.0f ? 0 : static_cast<int32_t>(d);
    };
    int32_t start =
        (offset(rectTo->w, rectFrom->w) + rectTo->y) * bufferBytesPerRow + offset(rectTo->z, rectFrom->z) + rectTo->x;
    for (int32_t r = 0; r < rectFrom->w && r < rectTo->w; ++r) {
        for (int32_t c = 0; c < rectFrom->z && c < rectTo->z; ++c)
            outputBuffer[start + c] = originalBuffer[rectFrom->x + c + (rectFrom->y + r) * bytesPerRow];
        start += bufferBytesPerRow;
    }
}

// glibc memcpy, one call per row.
void MemcpyPerRow(const Color32* originalBuffer, const int4* rectFrom, const int4* rectTo, int32_t bytesPerRow,
                  int32_t bufferBytesPerRow, Color32* outputBuffer) {
    const int32_t rows = std::min(rectFrom->w, rectTo->w), columns = std::min(rectFrom->z, rectTo->z);
    const Color32* s = originalBuffer + rectFrom->x + rectFrom->y * bytesPerRow;
    Color32* d = outputBuffer + rectTo->x + rectTo->y * bufferBytesPerRow;
    for (int32_t r = 0; r < rows; ++r, s += bytesPerRow, d += bufferBytesPerRow)
        std::memcpy(d, s, static_cast<size_t>(columns) * 4);
}

void Library(const Color32* a, const int4* b, const int4* c, int32_t d, int32_t e, Color32* f) {
    g_blit(a, b, c, d, e, f);
}

void EarlierLibrary(const Color32* a, const int4* b, const int4* c, int32_t d, int32_t e, Color32* f) {
    g_earlier_blit(a, b, c, d, e, f);
}

struct Region {
    uint8_t* data = nullptr;
    size_t size = 0;
    explicit Region(size_t bytes) : size(bytes) {
        data = static_cast<uint8_t*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (data == MAP_FAILED) std::abort();
        madvise(data, bytes, MADV_HUGEPAGE);
        std::memset(data, 0x5A, bytes);
    }
    ~Region() { munmap(data, size); }
};

Region& Source(bool cold) {
    static Region hot(8 << 20), dram(kColdRegionBytes);
    return cold ? dram : hot;
}
Region& Output(bool cold) {
    static Region hot(8 << 20), dram(kColdRegionBytes);
    return cold ? dram : hot;
}

void RunBlit(benchmark::State& state, quench_blit_fn blit, int32_t width, const Place& place) {
    const size_t blockBytes = place.blockBytes;
    const int32_t rows = static_cast<int32_t>(blockBytes / (static_cast<size_t>(width) * 4));
    const int32_t outputStride = width + kAtlasPadding;
    const size_t outputBlockBytes = static_cast<size_t>(rows) * outputStride * 4;
    const int4 from{0, 0, width, rows}, to{0, 0, width, rows};
    uint8_t* const source = Source(place.coldSource).data;
    uint8_t* const output = Output(place.coldOutput).data;
    const size_t blocks = place.coldSource
                              ? std::min(kColdRegionBytes / blockBytes, kColdRegionBytes / outputBlockBytes)
                          : place.coldOutput ? kColdRegionBytes / outputBlockBytes
                                             : 1;
    const size_t sourceStep = place.coldSource ? blockBytes : 0, outputStep = place.coldOutput ? outputBlockBytes : 0;
    size_t block = 0;
    for (auto _ : state) {
        blit(reinterpret_cast<const Color32*>(source + block * sourceStep), &from, &to, width, outputStride,
             reinterpret_cast<Color32*>(output + block * outputStep));
        benchmark::ClobberMemory();
        if (++block == blocks) block = 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(blockBytes));
}

// Collects every run's throughput to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // With --benchmark_repetitions the median stands for a benchmark, else its one run.
        for (const Run& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) rates_[run.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        std::printf("\nthroughput ratios (library / baseline, same run)\n");
        std::printf("%-8s %6s  %12s  %12s  %12s  %12s\n", "where", "width", "GB/s library", "vs memcpy", "vs per-pixel",
                    "vs earlier");
        for (const Place& place : kPlaces)
            for (int32_t width : kWidths) {
                const char* where = place.name;
                const auto rate = [&](const char* impl) {
                    const auto it = rates_.find(Name(impl, where, width));
                    return it == rates_.end() ? 0.0 : it->second;
                };
                const double lib = rate("library"), mem = rate("memcpy_per_row"), pix = rate("per_pixel"),
                             earlier = rate("earlier");
                if (lib == 0.0) continue;
                std::printf("%-8s %6d  %12.2f  %12.2f  %12.2f  %12.2f\n", where, width, lib / 1e9,
                            mem ? lib / mem : 0.0, pix ? lib / pix : 0.0, earlier ? lib / earlier : 0.0);
            }
    }
    static std::string Name(const char* impl, const char* where, int32_t width) {
        return std::string("blit/") + impl + "/" + where + "/" + std::to_string(width);
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    // --earlier LIBRARY or --earlier=LIBRARY, taken out before the benchmark flags are read.
    std::string earlierPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int taken = 0;
        if (arg == "--earlier" && i + 1 < argc) {
            earlierPath = argv[i + 1];
            taken = 2;
        } else if (arg.rfind("--earlier=", 0) == 0) {
            earlierPath = arg.substr(10);
            taken = 1;
        }
        if (taken == 0) continue;
        std::copy(argv + i + taken, argv + argc + 1, argv + i);
        argc -= taken;
        --i;
    }

    quench::Library library;
    library.initialize();
    g_blit = library.blit_entry();
    std::optional<quench::Library> earlier;
    if (!earlierPath.empty()) {
        earlier.emplace(std::filesystem::path(earlierPath));
        earlier->initialize();
        g_earlier_blit = earlier->blit_entry();
    }

    std::vector<std::pair<const char*, quench_blit_fn>> impls = {
        {"per_pixel", PerPixelBlit}, {"memcpy_per_row", MemcpyPerRow}, {"library", Library}};
    if (earlier) impls.emplace_back("earlier", EarlierLibrary);
    for (const Place& place : kPlaces)
        for (int32_t width : kWidths)
            for (const auto& [name, fn] : impls)
                benchmark::RegisterBenchmark(
                    RatioReporter::Name(name, place.name, width).c_str(),
                    [fn = fn, width, &place](benchmark::State& s) { RunBlit(s, fn, width, place); })
                    ->MinTime(place.coldSource || place.coldOutput ? 0.5 : 0.2);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
