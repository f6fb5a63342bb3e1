// Tight-rect search, single thread, through the real shared object, beside
// the read-every-byte limit and (when built with it) OpenCV.
//
//   tight_rect_bench [--dump-images=DIR] [benchmark flags]
//
// Every figure is one pass over a whole image set; the side-by-side script
// divides each by the read-every-byte pass over the same set.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_images.hpp"
#include "quench/runtime.hpp"

#if defined(QUENCH_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

// The scan kernels (quench_tight_rect_kernels), so each strategy can be timed on its own.
#include "jobs/FindTightRectFast.h"

namespace {

using quench::bench::ImageSet;

// One range covering the whole job, granted once: the driver then runs every
// index on this thread.
struct SingleRange {
    int32_t length;
    bool granted;
};

bool GrantOnce(void* ranges, int32_t, int32_t* begin, int32_t* end) {
    auto* r = static_cast<SingleRange*>(ranges);
    if (r->granted) return false;
    r->granted = true;
    *begin = 0;
    *end = r->length;
    return true;
}
void NoPatch(void*, void*, int32_t, int32_t) {}
void CheckReturns(const AtomicSafetyHandle*) {}

quench::Library& Lib() {
    static quench::Library* library = [] {
        auto* l = new quench::Library();
        quench::HostServices services = quench::HostServices::defaults();
        services.get_work_stealing_range = &GrantOnce;
        services.patch_buffer_min_max_ranges = &NoPatch;
        services.check_read = &CheckReturns;
        services.check_write = &CheckReturns;
        l->initialize(services);
        return l;
    }();
    return *library;
}

// The job record over one image set, every view unrestricted.
struct JobRecord {
    std::vector<intptr_t> addresses;
    std::vector<int32_t> widths, heights;
    std::vector<RectInt> rects;
    int32_t words[4] = {};
    FindTightRectJob job{};

    explicit JobRecord(const ImageSet& set)
        : addresses(set.count), widths(set.count, set.width), heights(set.count, set.height), rects(set.count) {
        for (int32_t i = 0; i < set.count; ++i) addresses[i] = reinterpret_cast<intptr_t>(set.image(i));
        Bind(job.images, addresses.data(), 0);
        Bind(job.widths, widths.data(), 1);
        Bind(job.heights, heights.data(), 2);
        Bind(job.rects, rects.data(), 3);
    }
    void Bind(NativeArrayView& v, void* buffer, int k) {
        v.buffer = buffer;
        v.length = static_cast<int32_t>(addresses.size());
        v.minIndex = 0;
        v.maxIndex = v.length - 1;
        v.safety = AtomicSafetyHandle{&words[k], 0, k};
    }
    void Run() {
        SingleRange ranges{static_cast<int32_t>(addresses.size()), false};
        entry(&job, 0, nullptr, &ranges, 0);
    }
    quench_tight_rect_entry_fn entry = Lib().tight_rect_entry();
};

// The limit for any scan that reads every pixel: every byte ORed in once.
uint32_t ReadEveryByte(const Color32* p, std::size_t pixels) {
    const auto* v = reinterpret_cast<const __m256i*>(p);
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t i = 0;
    const std::size_t vectors = pixels / 8;
    for (; i + 4 <= vectors; i += 4) {
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v + i));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(v + i + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(v + i + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(v + i + 3));
    }
    for (; i < vectors; ++i) a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v + i));
    const __m256i all = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
    uint32_t tail = 0;
    for (std::size_t k = vectors * 8; k < pixels; ++k) {
        uint32_t word;
        std::memcpy(&word, p + k, 4);
        tail |= word;
    }
    return static_cast<uint32_t>(_mm256_testz_si256(all, all)) ^ tail;
}

void Counters(benchmark::State& state, const ImageSet& set) {
    state.SetItemsProcessed(int64_t(state.iterations()) * set.count);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes()));
}

void BM_ReadEveryByte(benchmark::State& state, const ImageSet* set) {
    for (auto _ : state) {
        uint32_t acc = 0;
        for (int32_t i = 0; i < set->count; ++i) acc += ReadEveryByte(set->image(i), set->pixels_per_image());
        benchmark::DoNotOptimize(acc);
    }
    Counters(state, *set);
}

// The whole job through the library's entry point. With `checked`, the images
// handle is stale: the check service is called once per image and returns, and
// the checked body runs (one host call per image on top of the body itself).
void BM_Library(benchmark::State& state, const ImageSet* set, bool checked) {
    JobRecord record(*set);
    if (checked) record.job.images.safety.version = 8;
    for (auto _ : state) {
        record.Run();
        benchmark::ClobberMemory();
    }
    Counters(state, *set);
}

template <quench::FindTightRectFast::Bounds (*Scan)(const Color32*, int32_t, int32_t)>
void BM_Strategy(benchmark::State& state, const ImageSet* set) {
    for (auto _ : state) {
        int32_t acc = 0;
        for (int32_t i = 0; i < set->count; ++i) acc += Scan(set->image(i), set->width, set->height).maxX;
        benchmark::DoNotOptimize(acc);
    }
    Counters(state, *set);
}

#if defined(QUENCH_HAVE_OPENCV)
// What a user of OpenCV writes: pull the alpha plane out, box its non-zero pixels.
void BM_OpenCV(benchmark::State& state, const ImageSet* set) {
    cv::Mat alpha(set->height, set->width, CV_8UC1);
    for (auto _ : state) {
        int acc = 0;
        for (int32_t i = 0; i < set->count; ++i) {
            const cv::Mat rgba(set->height, set->width, CV_8UC4, const_cast<Color32*>(set->image(i)));
            cv::extractChannel(rgba, alpha, 3);
            acc += cv::boundingRect(alpha).width;
        }
        benchmark::DoNotOptimize(acc);
    }
    Counters(state, *set);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    std::vector<ImageSet> sets = quench::bench::StandardSets();
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--dump-images=", 0) == 0) {
            quench::bench::DumpSets(sets, arg.substr(std::strlen("--dump-images=")));
            return 0;
        }
        rest.push_back(argv[i]);
    }
#if defined(QUENCH_HAVE_OPENCV)
    cv::setNumThreads(1);
#endif
    for (const ImageSet& set : sets) {
        const ImageSet* s = &set;
        benchmark::RegisterBenchmark(("tight_rect/read_every_byte/" + set.name).c_str(), BM_ReadEveryByte, s);
        benchmark::RegisterBenchmark(("tight_rect/checked_body/" + set.name).c_str(), BM_Library, s, true);
        benchmark::RegisterBenchmark(("tight_rect/library/" + set.name).c_str(), BM_Library, s, false);
        benchmark::RegisterBenchmark(("tight_rect/edges_inward/" + set.name).c_str(),
                                     BM_Strategy<quench::FindTightRectFast::ScanEdgesInward>, s);
        benchmark::RegisterBenchmark(("tight_rect/one_pass/" + set.name).c_str(),
                                     BM_Strategy<quench::FindTightRectFast::ScanOnePass>, s);
        benchmark::RegisterBenchmark(("tight_rect/one_pass_wide/" + set.name).c_str(),
                                     BM_Strategy<quench::FindTightRectFast::ScanOnePassWide>, s);
#if defined(QUENCH_HAVE_OPENCV)
        benchmark::RegisterBenchmark(("tight_rect/opencv/" + set.name).c_str(), BM_OpenCV, s);
#endif
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
