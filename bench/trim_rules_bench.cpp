// The cost of --alpha-threshold: the library's tight rect (which counts every
// pixel with alpha > 0) beside the two host-side ways to apply a threshold,
// a host scan of the alpha (pixels/trim_rules threshold_rect) and a thresholded
// mask handed to the library. All single-threaded over the same sprites.
//
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/trim_rules_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_images.hpp"
#include "image/image.hpp"
#include "pixels/trim_rules.hpp"
#include "quench/runtime.hpp"

namespace {

using quench::bench::ImageSet;
using quench::tool::Image;
namespace px = quench::tool::pixels;

struct Set {
    std::vector<Image> images;
    std::vector<quench::ImageRef> refs;
    int64_t pixels = 0;
};

const Set& sprites(int size) {
    static std::vector<std::pair<int, Set>> cache;
    for (auto& [s, set] : cache)
        if (s == size) return set;
    const ImageSet raw = quench::bench::Sprites("sprites", size, size == 64 ? 4000 : 250, 7);
    Set set;
    for (int32_t i = 0; i < raw.count; ++i) {
        const Color32* p = raw.image(i);
        set.images.push_back(Image{size, size, std::vector<Color32>(p, p + raw.pixels_per_image())});
        set.pixels += int64_t{size} * size;
    }
    for (const Image& image : set.images) set.refs.push_back({image.pixels.data(), image.width, image.height});
    cache.emplace_back(size, std::move(set));
    return cache.back().second;
}

quench::Runtime& runtime() {
    static quench::Runtime r({.threads = 1});
    return r;
}

void rate(benchmark::State& state, const Set& set) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(set.pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_Library(benchmark::State& state) {
    const Set& set = sprites(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(runtime().find_tight_rects(set.refs));
    rate(state, set);
}

void BM_HostScan(benchmark::State& state) {
    const Set& set = sprites(int(state.range(0)));
    for (auto _ : state)
        for (const Image& image : set.images) benchmark::DoNotOptimize(px::threshold_rect(image, 100));
    rate(state, set);
}

void BM_MaskThenLibrary(benchmark::State& state) {
    const Set& set = sprites(int(state.range(0)));
    for (auto _ : state) {
        std::vector<Image> masks;
        std::vector<quench::ImageRef> refs;
        for (const Image& image : set.images) masks.push_back(px::threshold_mask(image, 100));
        for (const Image& m : masks) refs.push_back({m.pixels.data(), m.width, m.height});
        benchmark::DoNotOptimize(runtime().find_tight_rects(refs));
    }
    rate(state, set);
}

BENCHMARK(BM_Library)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostScan)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaskThenLibrary)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
