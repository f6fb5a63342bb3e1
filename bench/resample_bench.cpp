// The resampler behind --scale (stb_image_resize's Mitchell filter, weighted
// by alpha) beside pixman's separable convolution with the same kernel on
// premultiplied pixels, on sprite-like art shrunk by 0.5 and 0.3 and grown by
// 2. Each run reports Mpixel/s of output and, as counters, the largest and the
// mean error (in 8-bit steps) against the double-precision reference of the
// tests; colour is compared where the reference alpha is at least 16.
//
//   cmake --preset release -DQUENCH_BUILD_BENCHMARKS=ON && cmake --build --preset release
//   build/release/bench/resample_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "image/image.hpp"
#include "pixels/premultiply.hpp"
#include "pixels/resample.hpp"
#include "support/resample_model.hpp"

#ifdef QUENCH_HAVE_PIXMAN
#include <pixman.h>
#endif

namespace {

using quench::tool::Image;
namespace px = quench::tool::pixels;

Image sprite(std::mt19937& rng, int w, int h) {
    Image image{w, h, {}};
    std::uniform_real_distribution<double> unit(0, 1);
    const double cx = w * 0.5, cy = h * 0.5, r = std::min(w, h) * 0.42;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            const double a = std::clamp((r - d) / 2 + 0.5, 0.0, 1.0);
            image.pixels.push_back({uint8_t(255 * x / (w - 1)), uint8_t(unit(rng) * 60 + 90),
                                    uint8_t(255 * y / (h - 1)), uint8_t(std::lround(a * 255))});
        }
    return image;
}

const std::vector<Image>& sprites() {
    static const std::vector<Image> all = [] {
        std::mt19937 rng(1);
        std::vector<Image> v;
        for (int i = 0; i < 24; ++i) v.push_back(sprite(rng, 96 + 8 * (i % 5), 80 + 8 * (i % 7)));
        return v;
    }();
    return all;
}

void report_error(benchmark::State& state, const std::vector<Image>& outputs) {
    double worst = 0, sum = 0;
    std::size_t count = 0;
    for (std::size_t s = 0; s < outputs.size(); ++s) {
        const Image& out = outputs[s];
        const auto ref = quench::test::reference_resample(sprites()[s], out.width, out.height);
        for (std::size_t i = 0; i < out.pixels.size(); ++i) {
            const Color32 p = out.pixels[i];
            const double* want = &ref.rgba[i * 4];
            const double got[4] = {double(p.r), double(p.g), double(p.b), double(p.a)};
            for (int k = want[3] >= 16 ? 0 : 3; k < 4; ++k) {
                const double e = std::abs(got[k] - want[k]);
                worst = std::max(worst, e), sum += e, ++count;
            }
        }
    }
    state.counters["max_error"] = worst;
    state.counters["mean_error"] = sum / double(count);
}

void run(benchmark::State& state, Image (*resize)(const Image&, double)) {
    const double scale = double(state.range(0)) / 10;
    std::vector<Image> outputs;
    int64_t pixels = 0;
    for (auto _ : state) {
        outputs.clear();
        for (const Image& image : sprites()) outputs.push_back(resize(image, scale));
        benchmark::DoNotOptimize(outputs.data());
    }
    for (const Image& o : outputs) pixels += int64_t{o.width} * o.height;
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    report_error(state, outputs);
}

void BM_Stb(benchmark::State& state) { run(state, &px::resample); }
BENCHMARK(BM_Stb)->Arg(5)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);

#ifdef QUENCH_HAVE_PIXMAN
// Premultiply, filter with pixman (8-bit premultiplied throughout), divide back.
// The filter treats the colour channels alike, so red and blue may swap places
// in pixman's view (its a8b8g8r8 fetch gave stray pixels with this filter).
Image pixman_resample(const Image& image, double scale) {
    Image pre = image;
    px::premultiply(px::whole(pre));
    Image out;
    out.width = px::scaled_side(image.width, scale);
    out.height = px::scaled_side(image.height, scale);
    out.pixels.resize(std::size_t(out.width) * out.height);
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, pre.width, pre.height,
                                                   reinterpret_cast<uint32_t*>(pre.pixels.data()), pre.width * 4);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, out.width, out.height,
                                                   reinterpret_cast<uint32_t*>(out.pixels.data()), out.width * 4);
    const double sx = double(image.width) / out.width, sy = double(image.height) / out.height;
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src, &t);
    const bool shrink = sx > 1;
    int n = 0;
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_double_to_fixed(std::max(sx, 1.0)), pixman_double_to_fixed(std::max(sy, 1.0)),
        shrink ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC, shrink ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC,
        shrink ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_IMPULSE, shrink ? PIXMAN_KERNEL_CUBIC : PIXMAN_KERNEL_IMPULSE, 4,
        4);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, out.width, out.height);
    free(params);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    for (Color32& p : out.pixels) {
        if (p.a == 0 || p.a == 255) continue;
        auto un = [&](uint8_t c) { return uint8_t(std::min(255L, std::lround(c * 255.0 / p.a))); };
        p = {un(p.r), un(p.g), un(p.b), p.a};
    }
    return out;
}

void BM_Pixman(benchmark::State& state) { run(state, &pixman_resample); }
BENCHMARK(BM_Pixman)->Arg(5)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
