// The layout search alone, on lists of trimmed sprite sizes: occupancy in
// each configuration beside the best figure of the strongest other packers
// (measured on the same lists under the same rules), layout time on the
// thread pool, rotation against no rotation, how time grows with the
// sprite count, and the free-rectangle scans of one bin at each vector width
// against 4 lanes (one thread; every width places alike, which is checked).
//
//   layout_bench [--threads N] [--repeat N] [--effort fast|default|max] [--only SET] [--config CONFIG]
//                [NAME=SIZES_FILE]...
//
// Built-in sets: the 1,000 sprites of bench/pack/compare.mjs (the same
// generator, so the same trimmed sizes) and tiny sprites (sides 4..24) by
// the 10k, 20k and 100k. A SIZES_FILE holds one "w h" per line
// (bench/layout/sizes_from_images.sh writes one from a folder of PNGs); the
// name "hedgewars" gets the anchors of Debian's hedgewars-data Data/Graphics.
#include <quench/runtime.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "layout/layout.hpp"
#include "layout/maxrects.hpp"
#include "util/parallel.hpp"

namespace {

using namespace quench::tool::pack;
using quench::tool::ParallelFor;

struct SizeSet {
    std::string name;
    std::vector<LayoutItem> items;
};

// compare.mjs's generator: an LCG whose draws also colour every opaque
// pixel, so those draws are replayed to keep the sequence in step.
SizeSet generated_1000() {
    uint32_t seed = 12345;
    auto random = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed / 4294967296.0;
    };
    auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(random() * (hi - lo + 1)); };
    SizeSet set{"generated", {}};
    for (int i = 0; i < 1000; ++i) {
        const int w = uniform(8, 128), h = uniform(8, 128);
        const int l = uniform(0, w / 4), r = uniform(0, w / 4);
        const int t = uniform(0, h / 4), b = uniform(0, h / 4);
        const int tw = w - l - r, th = h - t - b;
        for (long k = 0; k < 3L * tw * th; ++k) random();
        set.items.push_back({tw, th});
    }
    return set;
}

SizeSet tiny(int count) {
    uint32_t seed = 1;
    auto uniform = [&](int lo, int hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + static_cast<int>(seed / 4294967296.0 * (hi - lo + 1));
    };
    SizeSet set{"tiny " + std::to_string(count / 1000) + "k", {}};
    for (int i = 0; i < count; ++i) {
        const int w = uniform(4, 24), h = uniform(4, 24);
        set.items.push_back({w, h});
    }
    return set;
}

std::optional<SizeSet> read_sizes(const std::string& name, const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    SizeSet set{name, {}};
    for (int32_t w, h; in >> w >> h;) set.items.push_back({w, h});
    return set;
}

struct Config {
    const char* name;
    LayoutOptions options;
};

constexpr int32_t kFree = 16384;
const Config kConfigs[] = {
    {"free page", {.max_width = kFree, .max_height = kFree}},
    {"--rotate", {.max_width = kFree, .max_height = kFree, .rotate = true}},
    {"--padding 2", {.max_width = kFree, .max_height = kFree, .padding = 2}},
    {"1024^2 pages", {.max_width = 1024, .max_height = 1024}},
};

// The best other packer's occupancy (percent) by set and configuration.
const std::map<std::pair<std::string, std::string>, double> kAnchors = {
    {{"generated", "free page"}, 99.26},    {{"generated", "--rotate"}, 99.45},  {{"generated", "--padding 2"}, 91.98},
    {{"generated", "1024^2 pages"}, 99.16}, {{"hedgewars", "free page"}, 99.46}, {{"hedgewars", "--padding 2"}, 96.71},
};

struct Result {
    double occupancy = 0;  // percent
    std::size_t pages = 0;
    double seconds = 0;   // median of the repetitions
    double cpu = 0;       // CPU seconds of all threads, median of the repetitions
    uint64_t trials = 0;  // trial packings of one run, as the progress callback counts them
};

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

Result measure(const SizeSet& set, const LayoutOptions& options, const ParallelFor& parallel, int repeat) {
    Result r;
    std::vector<double> times, cpus;
    std::vector<PageLayout> layout;
    for (int k = 0; k < repeat; ++k) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpu_seconds();
        std::atomic<uint64_t> trials{0};
        layout = find_layout(set.items, options, parallel, [&] { trials.fetch_add(1, std::memory_order_relaxed); });
        r.trials = trials.load();
        cpus.push_back(cpu_seconds() - cpuStart);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::sort(cpus.begin(), cpus.end());
    r.seconds = times[times.size() / 2];
    r.cpu = cpus[cpus.size() / 2];
    int64_t itemArea = 0, pageArea = 0;
    for (const LayoutItem& it : set.items) itemArea += int64_t{it.w} * it.h;
    for (const PageLayout& p : layout) pageArea += int64_t{p.width} * p.height;
    r.occupancy = 100.0 * static_cast<double>(itemArea) / static_cast<double>(pageArea);
    r.pages = layout.size();
    return r;
}

// Bottom-left packings of a set, tallest first, into bins 0.9, 1.1 and 1.3
// times the side of the square of its area wide and 4 sides tall, at one scan
// width: seconds of wall and CPU per million inserts, the mean count of free
// rectangles an insert scans, and a digest of every placement.
struct ScanRun {
    double wall = 0, cpu = 0, free = 0;
    uint64_t digest = 1469598103934665603ull;
};

ScanRun run_scans(const SizeSet& set, ScanWidth width, bool rotate) {
    std::vector<LayoutItem> items = set.items;
    std::sort(items.begin(), items.end(), [](const LayoutItem& a, const LayoutItem& b) { return a.h > b.h; });
    int64_t area = 0;
    for (const LayoutItem& it : items) area += int64_t{it.w} * it.h;
    const double side = std::sqrt(static_cast<double>(area));
    ScanRun r;
    uint64_t inserts = 0, scanned = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpu_seconds();
    for (int step = 0; step < 3; ++step) {
        const auto binW = static_cast<int32_t>(side * (0.9 + 0.2 * step));
        MaxRectsBin bin(binW, static_cast<int32_t>(4 * side), rotate, width);
        for (const LayoutItem& it : items) {
            scanned += bin.free_count();
            const auto p = bin.insert(it.w, it.h, Heuristic::BottomLeft);
            const uint64_t placed = p ? (uint64_t(uint32_t(p->x)) << 32 | uint32_t(p->y) << 1 | p->rotated) : 7;
            r.digest = (r.digest ^ placed) * 1099511628211ull;
            ++inserts;
        }
    }
    const double million = static_cast<double>(inserts) / 1e6;
    r.cpu = (cpu_seconds() - cpuStart) / million;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / million;
    r.free = static_cast<double>(scanned) / static_cast<double>(inserts);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = std::min(15u, std::max(1u, std::thread::hardware_concurrency()));
    int repeat = 3;
    std::string only, onlyConfig;
    Effort effort = Effort::Default;
    std::vector<SizeSet> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--effort" && i + 1 < argc) {
            const std::string name = argv[++i];
            effort = name == "fast" ? Effort::Fast : name == "max" ? Effort::Max : Effort::Default;
        } else if (arg == "--config" && i + 1 < argc) {
            onlyConfig = argv[++i];
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            auto set = read_sizes(arg.substr(0, eq), arg.substr(eq + 1));
            if (!set) {
                std::fprintf(stderr, "error: %s: cannot read\n", arg.substr(eq + 1).c_str());
                return 1;
            }
            sets.push_back(std::move(*set));
        } else {
            std::fprintf(stderr,
                         "usage: layout_bench [--threads N] [--repeat N] [--effort fast|default|max] [--only SET] "
                         "[--config CONFIG] "
                         "[NAME=SIZES_FILE]...\n");
            return 2;
        }
    }
    sets.insert(sets.begin(), generated_1000());
    for (int n : {10000, 20000, 100000}) sets.push_back(tiny(n));

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    quench::ThreadPool pool(threads);
    const ParallelFor parallel = quench::tool::pool_for(pool);
    std::printf("layout on %u threads, effort %s, median of %d runs; occupancy = sprite area / page area\n\n", threads,
                effort_name(effort), repeat);
    std::printf("%-10s %6s | %-13s | %8s %5s %9s %9s %7s | %7s %7s\n", "set", "count", "config", "occup.", "pages",
                "time", "cpu", "trials", "anchor", "delta");
    std::map<std::string, double> tinyTime;
    for (const SizeSet& set : sets) {
        if (!only.empty() && set.name.find(only) == std::string::npos) continue;
        const bool isTiny = set.name.starts_with("tiny");
        std::optional<Result> plain;
        for (const Config& c : kConfigs) {
            // The tiny sets measure growth: one configuration is enough.
            if (!onlyConfig.empty() && std::string(c.name).find(onlyConfig) == std::string::npos) continue;
            if (isTiny && (c.options.rotate || c.options.padding || c.options.max_width != kFree)) continue;
            LayoutOptions options = c.options;
            options.effort = effort;
            const Result r = measure(set, options, parallel, repeat);
            std::printf("%-10s %6zu | %-13s | %7.3f%% %5zu %8.3fs %8.3fs %7llu |", set.name.c_str(), set.items.size(),
                        c.name, r.occupancy, r.pages, r.seconds, r.cpu, static_cast<unsigned long long>(r.trials));
            if (const auto a = kAnchors.find({set.name, c.name}); a != kAnchors.end()) {
                std::printf(" %6.2f%% %+7.2f", a->second, r.occupancy - a->second);
            }
            if (c.options.rotate && plain) {
                std::printf("  rotation: %+.2f points, %.2fx time", r.occupancy - plain->occupancy,
                            r.seconds / plain->seconds);
            }
            std::printf("\n");
            if (c.options.max_width == kFree && !c.options.rotate && !c.options.padding) plain = r;
            if (isTiny && c.options.max_width == kFree) tinyTime[set.name] = r.seconds;
        }
    }
    if (tinyTime.count("tiny 10k") && tinyTime.count("tiny 100k")) {
        std::printf("\ngrowth: time(100k tiny) / time(10k tiny) = %.1f (20k: %.1f)\n",
                    tinyTime["tiny 100k"] / tinyTime["tiny 10k"],
                    tinyTime.count("tiny 20k") ? tinyTime["tiny 20k"] / tinyTime["tiny 10k"] : 0.0);
    }

    std::printf(
        "\nfree-rectangle scans of one bottom-left bin, one thread, seconds per million inserts "
        "(median of %d runs)\n",
        repeat);
    int status = 0;
    for (const SizeSet& set : sets) {
        if (!only.empty() && set.name.find(only) == std::string::npos) continue;
        for (bool rotate : {false, true}) {
            // Turned tiny sprites leave tens of thousands of free rectangles.
            if (rotate && set.items.size() > 20000) continue;
            std::vector<ScanRun> runs(static_cast<std::size_t>(repeat));
            const auto median = [&](ScanWidth width) {
                for (ScanRun& run : runs) run = run_scans(set, width, rotate);
                std::sort(runs.begin(), runs.end(), [](const ScanRun& a, const ScanRun& b) { return a.cpu < b.cpu; });
                return runs[runs.size() / 2];
            };
            const ScanRun base = median(ScanWidth::Lanes4);
            std::printf("%-10s %-8s %6.0f free | 4 lanes cpu %6.3f wall %6.3f", set.name.c_str(),
                        rotate ? "--rotate" : "", base.free, base.cpu, base.wall);
            if (scan_width_supported(ScanWidth::Lanes8)) {
                const ScanRun wide = median(ScanWidth::Lanes8);
                std::printf(" | 8 lanes cpu %6.3f wall %6.3f = %.2fx cpu", wide.cpu, wide.wall, wide.cpu / base.cpu);
                if (wide.digest != base.digest) {
                    std::printf("  PLACEMENTS DIFFER");
                    status = 1;
                }
            }
            std::printf("\n");
        }
    }
    return status;
}
