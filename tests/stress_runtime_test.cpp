// Load on the host runtime's parallel-for, written for ThreadSanitizer (preset
// tsan) as much as for the other builds: many jobs back to back and several at
// once, thread counts from 1 to twice the cores, batch sizes from 1 to the
// whole range, random lengths. Every index must run exactly once and every
// result must equal a serial run. Visits are plain (non-atomic) stores, so an
// index handed to two workers is also a data race the sanitizer reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "quench/runtime.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::JobRanges;
using quench::ThreadPool;

unsigned Cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<unsigned> ThreadCounts() {
    std::vector<unsigned> counts{1, 2, 3, 5};
    for (unsigned n : {Cores(), Cores() + 1, 2 * Cores()})
        if (std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
    return counts;
}

std::vector<int32_t> BatchSizes(int32_t length, std::mt19937& rng) {
    const int32_t whole = std::max(length, 1);
    return {1,     2,        7, 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(whole)), std::max(1, length / 3),
            whole, whole + 5};
}

// A value only index i produces: what the serial run computes for it.
uint64_t Memento(int32_t i) { return static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ 0x5bd1e995u; }

// One parallel-for over [0, length) the way the library's driver pulls ranges:
// each participant takes ranges until none is left and runs every index once.
void ParallelFor(ThreadPool& pool, unsigned participants, int32_t length, int32_t batch, std::vector<uint64_t>& out,
                 std::vector<uint32_t>& visits) {
    JobRanges ranges(length, batch, static_cast<int32_t>(participants));
    std::atomic<bool> malformed{false};
    pool.run(participants, [&](unsigned worker) {
        int32_t begin = 0, end = 0;
        while (ranges.next(static_cast<int32_t>(worker), begin, end)) {
            if (begin < 0 || begin >= end || end > length || end - begin > batch) malformed = true;
            for (int32_t i = begin; i < end && i >= 0 && i < length; ++i) {
                ++visits[static_cast<size_t>(i)];
                out[static_cast<size_t>(i)] = Memento(i);
            }
        }
    });
    EXPECT_FALSE(malformed.load()) << "a range outside [0, " << length << ") or longer than " << batch;
}

::testing::AssertionResult EveryIndexOnce(const std::vector<uint64_t>& out, const std::vector<uint32_t>& visits) {
    for (size_t i = 0; i < out.size(); ++i) {
        if (visits[i] != 1) return ::testing::AssertionFailure() << "index " << i << " ran " << visits[i] << " times";
        if (out[i] != Memento(static_cast<int32_t>(i)))
            return ::testing::AssertionFailure() << "index " << i << " result";
    }
    return ::testing::AssertionSuccess();
}

// Jobs back to back on one pool, at every thread count and batch size, with
// random lengths around the edges (0, 1, fewer indexes than workers).
TEST(StressParallelFor, EveryIndexRunsOnceAtEveryThreadCountAndBatchSize) {
    std::mt19937 rng(2024);
    int jobs = 0;
    for (unsigned threads : ThreadCounts()) {
        ThreadPool pool(threads);
        for (int32_t length : {0, 1, 2, static_cast<int32_t>(threads) - 1, static_cast<int32_t>(threads) + 1, 97,
                               static_cast<int32_t>(rng() % 5000), static_cast<int32_t>(10000 + rng() % 20000)}) {
            if (length < 0) continue;
            for (int32_t batch : BatchSizes(length, rng))
                for (unsigned participants : {threads, 2 * threads + 1}) {
                    std::vector<uint64_t> out(static_cast<size_t>(length));
                    std::vector<uint32_t> visits(static_cast<size_t>(length));
                    ParallelFor(pool, participants, length, batch, out, visits);
                    ASSERT_TRUE(EveryIndexOnce(out, visits)) << threads << " threads, " << participants
                                                             << " bodies, length " << length << ", batch " << batch;
                    ++jobs;
                }
        }
    }
    RecordProperty("jobs", jobs);
}

// Several callers share one pool at the same time: runs are serialised, none
// is lost or mixed with another.
TEST(StressParallelFor, ConcurrentCallersOfOnePool) {
    ThreadPool pool(std::min(8u, 2 * Cores()));
    constexpr int kCallers = 6, kJobsEach = 40;
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            std::mt19937 rng(static_cast<uint32_t>(c));
            for (int j = 0; j < kJobsEach; ++j) {
                const auto length = static_cast<int32_t>(rng() % 3000);
                const auto batch = static_cast<int32_t>(1 + rng() % 64);
                std::vector<uint64_t> out(static_cast<size_t>(length));
                std::vector<uint32_t> visits(static_cast<size_t>(length));
                ParallelFor(pool, 1 + rng() % (2 * pool.size()), length, batch, out, visits);
                if (!EveryIndexOnce(out, visits)) ++failures;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// The library's own driver under load: the real tight-rect entry on every
// worker of the runtime's pool, jobs back to back; every image's rectangle
// equals the serial model, whatever the thread count and batch size.
TEST(StressTightRects, JobsBackToBackEqualTheModel) {
    std::mt19937 rng(77);
    for (unsigned threads : ThreadCounts())
        // 0 lets the runtime choose; 1 << 20 is more than any job here holds.
        for (int32_t batch : {1, 3, 37, 0, 1 << 20}) {
            quench::Runtime runtime({.threads = threads, .batch_size = batch});
            for (int job = 0; job < 4; ++job) {
                const auto count = static_cast<size_t>(job == 0 ? 1 : rng() % 1200);
                const quench::test::RandomImages images(count, rng(), 24);
                const std::vector<RectInt> rects = runtime.find_tight_rects(images.refs);
                ASSERT_EQ(rects.size(), count);
                for (size_t i = 0; i < count; ++i) {
                    const auto& im = images.refs[i];
                    ASSERT_EQ(rects[i], quench::test::model_tight_rect(im.pixels, im.width, im.height))
                        << threads << " threads, batch " << batch << ", image " << i;
                }
            }
        }
}

// Several runtimes, each with its own pool, run tight-rect jobs at once: the
// library keeps no state between calls, so none disturbs another.
TEST(StressTightRects, RuntimesRunningAtOnce) {
    constexpr int kRuntimes = 4, kJobsEach = 8;
    const quench::test::RandomImages images(700, 5, 32);
    std::vector<RectInt> serial;
    for (const auto& im : images.refs) serial.push_back(quench::test::model_tight_rect(im.pixels, im.width, im.height));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> hosts;
    for (int r = 0; r < kRuntimes; ++r)
        hosts.emplace_back([&, r] {
            quench::Runtime runtime({.threads = static_cast<unsigned>(1 + r), .batch_size = 1 + 5 * r});
            for (int j = 0; j < kJobsEach; ++j)
                if (runtime.find_tight_rects(images.refs) != serial) ++mismatches;
        });
    for (auto& t : hosts) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
