// The whole tight-rect job through quench::Runtime on 1, 2, 4, ... all cores,
// beside the read-every-byte loop on as many threads.
//
// sprites64_cold: 10,000 sprites of 64x64 (160 MB, far above the last-level
// cache); sprites64_hot: 1,000 of them (16 MB) scanned 20 times over in one job
// (index i is sprite i % 1000), so the pool's start-up is amortised.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench_images.hpp"
#include "quench/runtime.hpp"

namespace {

using quench::bench::ImageSet;

// Registers a byte-reading baseline and the library's job as a pair for each image set and thread
// count, then lets the benchmark library run them. Both sides fetch the runtime kept for their
// thread count: the job goes through its entry call, the baseline straight onto its pool. The two
// image sets are function-local statics, built on first use and shared by address, so jobs can
// hold raw pointers into them and a set can be recognised by its address.
ImageSet& ColdSet() {
    static ImageSet set = quench::bench::Sprites("sprites64_cold", 64, 10000, 1);
    return set;
}
ImageSet& HotSet() {
    static ImageSet set = quench::bench::Sprites("sprites64_hot", 64, 1000, 2);
    return set;
}

// A job record over a set, built once; the runtime copies it per worker.
struct Job {
    std::vector<intptr_t> pixels;
    std::vector<int32_t> widths, heights;
    std::vector<RectInt> rects;
    quench::SafetyHandle safety[4];
    // Its views point into the vectors above, so this object must outlive every run that uses the
    // record.
    FindTightRectJob record{};

    Job(const ImageSet& set, int32_t length)
        : pixels(length), widths(length, set.width), heights(length, set.height), rects(length) {
        // Indices wrap round the set: with 1,000 sprites, index 1000 points at sprite 0 again, so
        // no pixels are duplicated.
        for (int32_t i = 0; i < length; ++i) pixels[i] = reinterpret_cast<intptr_t>(set.image(i % set.count));
        Bind(record.images, pixels.data(), safety[0]);
        Bind(record.widths, widths.data(), safety[1]);
        Bind(record.heights, heights.data(), safety[2]);
        Bind(record.rects, rects.data(), safety[3]);
    }
    // All four arrays have the length of pixels, so that one size serves every view. maxIndex is
    // inclusive, hence length - 1.
    void Bind(NativeArrayView& v, void* buffer, const quench::SafetyHandle& s) {
        v = NativeArrayView{};
        v.buffer = buffer;
        v.length = static_cast<int32_t>(pixels.size());
        v.maxIndex = v.length - 1;
        v.safety = s.handle();
    }
};

// Creates a runtime on the first request for a thread count and reuses it afterwards, so later
// runs don't pay for its construction. The count is the index, so it must not exceed
// hardware_concurrency().
quench::Runtime& RuntimeFor(unsigned threads) {
    static std::vector<std::unique_ptr<quench::Runtime>> runtimes(std::thread::hardware_concurrency() + 1);
    auto& r = runtimes[threads];
    if (!r) {
        quench::Runtime::Options options;
        options.threads = threads;
        r = std::make_unique<quench::Runtime>(options);
    }
    return *r;
}

// Compares addresses, not contents: only the HotSet() object itself gets 20 passes, a copy would
// get 1.
int32_t Repeats(const ImageSet* set) { return set == &HotSet() ? 20 : 1; }

void Counters(benchmark::State& state, const ImageSet& set) {
    const int64_t repeats = Repeats(&set);
    state.SetItemsProcessed(int64_t(state.iterations()) * set.count * repeats);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes()) * repeats);
}

void BM_Job(benchmark::State& state, ImageSet* set) {
    const auto threads = static_cast<unsigned>(state.range(0));
    quench::Runtime& runtime = RuntimeFor(threads);
    const int32_t length = set->count * Repeats(set);
    // Built before the timed loop, so filling the arrays isn't measured.
    Job job(*set, length);
    const quench::RangePatchData patch{{offsetof(FindTightRectJob, rects)}};
    for (auto _ : state) {
        runtime.run_tight_rect_job(job.record, length, patch, 0, threads);
        benchmark::ClobberMemory();
    }
    Counters(state, *set);
}

uint32_t ReadEveryByte(const Color32* p, std::size_t pixels) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    // Eight 4-byte pixels fill one vector, so a 64x64 sprite is 512 vectors, read in 128 steps of
    // four. Separate accumulators keep the ORs from waiting on each other.
    for (std::size_t i = 0; i + 4 <= pixels / 8; i += 4) {
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v + i));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(v + i + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(v + i + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(v + i + 3));
    }
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
    return static_cast<uint32_t>(_mm256_testz_si256(all, all));
}

// Every byte read once, the images split into equal contiguous shares.
void BM_ReadEveryByte(benchmark::State& state, ImageSet* set) {
    const auto threads = static_cast<unsigned>(state.range(0));
    quench::ThreadPool& pool = RuntimeFor(threads).pool();
    std::atomic<uint32_t> sink{0};
    for (auto _ : state) {
        pool.run(threads, [&](unsigned worker) {
            const int64_t length = int64_t(set->count) * Repeats(set);
            // Multiplying before dividing makes each end equal the next begin, with no gap or
            // overlap: 10,000 images on 6 threads give worker 0 0..1665 and worker 1 1666..3332.
            const int64_t begin = length * worker / threads, end = length * (worker + 1) / threads;
            uint32_t acc = 0;
            for (int64_t i = begin; i < end; ++i)
                acc += ReadEveryByte(set->image(int32_t(i % set->count)), set->pixels_per_image());
            // One atomic add per worker keeps contention out of the scan; relaxed order suffices
            // because only the sum matters.
            sink.fetch_add(acc, std::memory_order_relaxed);
        });
    }
    benchmark::DoNotOptimize(sink.load());
    Counters(state, *set);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> threads;
    const auto cores = static_cast<int64_t>(std::thread::hardware_concurrency());
    // Stops below cores, which is then added once: 12 cores give 1, 2, 4, 8, 12, and 8 give 1, 2,
    // 4, 8.
    for (int64_t t = 1; t < cores; t *= 2) threads.push_back(t);
    threads.push_back(cores);
    for (ImageSet* set : {&ColdSet(), &HotSet()}) {
        for (int64_t t : threads) {
            // Wall time is used because the work is spread over pool threads, which the main
            // thread's CPU time would not cover.
            benchmark::RegisterBenchmark(("parallel/read_every_byte/" + set->name).c_str(), BM_ReadEveryByte, set)
                ->Arg(t)
                ->UseRealTime()
                ->MinTime(0.3);
            benchmark::RegisterBenchmark(("parallel/library/" + set->name).c_str(), BM_Job, set)
                ->Arg(t)
                ->UseRealTime()
                ->MinTime(0.3);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
