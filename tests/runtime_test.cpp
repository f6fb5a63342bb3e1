// The host runtime: work-stealing ranges, the thread pool, the runtime's own
// services and safety handles, and whole jobs through the real library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quench/runtime.hpp"
#include "support/array_view.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::JobRanges;
using quench::ManagedError;
using quench::ThreadPool;

unsigned all_cores() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<unsigned> thread_counts() {
    std::vector<unsigned> counts{1, 2, 3};
    if (all_cores() > 3) counts.push_back(all_cores());
    return counts;
}

// Every index of [0, length) is handed out exactly once, in well-formed
// ranges no longer than a batch, whatever the threads and the batch size.
TEST(JobRanges, HandsOutEveryIndexExactlyOnce) {
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 20; ++n) lengths.push_back(n);
    lengths.push_back(100'003);
    for (unsigned threads : thread_counts()) {
        ThreadPool pool(threads);
        for (int32_t length : lengths) {
            for (int32_t batch : {1, 2, 3, 7, 64, 1 << 20}) {
                SCOPED_TRACE(testing::Message() << "threads " << threads << " length " << length << " batch " << batch);
                JobRanges ranges(length, batch, static_cast<int32_t>(threads));
                std::vector<std::atomic<int>> seen(static_cast<std::size_t>(length));
                std::atomic<int> malformed{0};
                pool.run(threads, [&](unsigned worker) {
                    int32_t begin = -1, end = -1;
                    while (ranges.next(static_cast<int32_t>(worker), begin, end)) {
                        if (begin < 0 || end > length || begin >= end || end - begin > batch) ++malformed;
                        for (int32_t i = std::max(begin, 0); i < std::min(end, length); ++i) ++seen[i];
                    }
                });
                EXPECT_EQ(malformed.load(), 0);
                int wrong = 0;
                for (auto& s : seen) wrong += s.load() != 1;
                EXPECT_EQ(wrong, 0);
            }
        }
    }
}

// A worker whose own share is done steals, and an index outside the workers
// owns nothing but may still steal; cancel() ends the handing out at once.
TEST(JobRanges, StealsAndCancels) {
    JobRanges ranges(10, 1, 2);
    int32_t begin = 0, end = 0;
    std::vector<int> seen(10);
    while (ranges.next(0, begin, end)) ++seen[begin];  // worker 0 alone takes everything
    EXPECT_EQ(seen, std::vector<int>(10, 1));
    EXPECT_FALSE(ranges.next(1, begin, end));

    JobRanges stranger(4, 1, 2);
    int count = 0;
    while (stranger.next(7, begin, end)) ++count;
    EXPECT_EQ(count, 4);

    JobRanges cancelled(100, 1, 2);
    ASSERT_TRUE(cancelled.next(0, begin, end));
    cancelled.cancel();
    EXPECT_TRUE(cancelled.cancelled());
    EXPECT_FALSE(cancelled.next(0, begin, end));
    EXPECT_FALSE(cancelled.next(1, begin, end));

    JobRanges huge(std::numeric_limits<int32_t>::max(), 1 << 30, 3);  // batch ends must not overflow
    std::vector<std::pair<int32_t, int32_t>> got;
    for (int32_t w = 0; w < 3; ++w)
        while (huge.next(w, begin, end)) got.emplace_back(begin, end);
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<int32_t, int32_t>> expected{{0, 1 << 30},
                                                            {1 << 30, std::numeric_limits<int32_t>::max()}};
    EXPECT_EQ(got, expected);
}

// Each body runs exactly once per run, the pool is reusable, more bodies than
// threads share them, and the first exception comes back once after every
// other body has finished.
TEST(ThreadPool, RunsEveryBodyOnceAndRethrowsTheFirstError) {
    for (unsigned threads : thread_counts()) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (unsigned participants : {0u, 1u, 2u, threads, threads + 3}) {
            for (int round = 0; round < 3; ++round) {
                const unsigned n = participants == 0 ? threads : participants;
                std::vector<std::atomic<unsigned>> memento(n);
                pool.run(participants, [&](unsigned worker) { memento[worker] += worker * 7 + 1; });
                for (unsigned w = 0; w < n; ++w) EXPECT_EQ(memento[w].load(), w * 7 + 1) << "worker " << w;
            }
        }
        std::atomic<unsigned> finished{0};
        int caught = 0;
        try {
            pool.run(threads + 1, [&](unsigned worker) {
                if (worker % 2 == 0) throw std::runtime_error("worker " + std::to_string(worker));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++finished;
            });
        } catch (const std::runtime_error&) {
            ++caught;
        }
        EXPECT_EQ(caught, 1);
        EXPECT_EQ(finished.load(), (threads + 1) / 2);
        std::atomic<unsigned> after{0};
        pool.run(0, [&](unsigned) { ++after; });
        EXPECT_EQ(after.load(), threads);
    }
}

// Back-to-back short runs of every width: threads called by one run and
// woken late must neither miss the next run nor run an old body.
TEST(ThreadPool, ManyShortRunsInARow) {
    ThreadPool pool(std::max(4u, all_cores()));
    std::vector<std::atomic<unsigned>> memento(pool.size() + 2);
    for (unsigned round = 1; round <= 3000; ++round) {
        const unsigned n = round % (pool.size() + 2) + 1;
        pool.run(n, [&](unsigned worker) { memento[worker].store(round, std::memory_order_relaxed); });
        for (unsigned w = 0; w < n; ++w) ASSERT_EQ(memento[w].load(), round) << "worker " << w;
    }
}

TEST(ThreadPool, DefaultsToOneThreadPerCore) { EXPECT_EQ(ThreadPool().size(), all_cores()); }

// The patch narrows every listed view and nothing else; the end wraps.
TEST(HostServices, PatchNarrowsTheListedViews) {
    const auto patch = quench::HostServices::defaults().patch_buffer_min_max_ranges;
    FindTightRectJob job{};
    std::memset(&job, 0x5a, sizeof job);
    const FindTightRectJob before = job;
    quench::RangePatchData data{{offsetof(FindTightRectJob, rects), offsetof(FindTightRectJob, widths)}};
    struct Case {
        int32_t start, size, min, max;
    };
    for (const Case& c : {Case{5, 3, 5, 7}, Case{5, 0, 5, 4}, Case{5, -2, 5, 2}, Case{0, 1, 0, 0},
                          Case{std::numeric_limits<int32_t>::max(), 2, std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()}}) {
        patch(&data, &job, c.start, c.size);
        EXPECT_EQ(job.rects.minIndex, c.min);
        EXPECT_EQ(job.rects.maxIndex, c.max);
        EXPECT_EQ(job.widths.minIndex, c.min);
        EXPECT_EQ(job.widths.maxIndex, c.max);
    }
    FindTightRectJob expected = before;
    expected.rects.minIndex = expected.widths.minIndex = 0;
    expected.rects.maxIndex = expected.widths.maxIndex = 0;
    patch(&data, &job, 0, 1);
    EXPECT_EQ(std::memcmp(&job, &expected, sizeof job), 0) << "bytes outside the two windows changed";
}

TEST(HostServices, WorkStealingRangeAsksTheJobRanges) {
    const auto get = quench::HostServices::defaults().get_work_stealing_range;
    JobRanges ranges(5, 2, 1);
    int32_t begin = 0, end = 0;
    std::vector<std::pair<int32_t, int32_t>> got;
    while (get(&ranges, 0, &begin, &end)) got.emplace_back(begin, end);
    EXPECT_EQ(got, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {2, 4}, {4, 5}}));
}

TEST(HostServices, AbortThrowsTheManagedError) {
    try {
        quench::HostServices::defaults().abort("System.Some", "went wrong");
        FAIL() << "abort returned";
    } catch (const ManagedError& e) {
        EXPECT_EQ(e.type_name(), "System.Some");
        EXPECT_EQ(e.message(), "went wrong");
    }
}

// The check services decide again from the live word and name the access and
// the safety id; a handle that is still good returns quietly.
TEST(SafetyHandle, ChecksNameTheAccessAndTheId) {
    const auto services = quench::HostServices::defaults();
    auto expect_error = [](auto check, const AtomicSafetyHandle& h, const char* verb) {
        try {
            check(&h);
            ADD_FAILURE() << "check returned for " << verb;
        } catch (const ManagedError& e) {
            EXPECT_EQ(e.type_name(), "System.InvalidOperationException");
            EXPECT_NE(e.message().find(verb), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("safety id " + std::to_string(h.safetyId)), std::string::npos) << e.message();
        }
    };
    quench::SafetyHandle a, b;
    EXPECT_NE(a.safety_id(), b.safety_id());
    const AtomicSafetyHandle h = a.handle();
    EXPECT_EQ(h.safetyId, a.safety_id());
    EXPECT_EQ(*h.versionCell, h.version);
    services.check_read(&h);
    services.check_write(&h);

    a.set_read_allowed(false);
    expect_error(services.check_read, h, "read");
    services.check_write(&h);
    a.set_read_allowed(true);
    a.set_write_allowed(false);
    services.check_read(&h);
    expect_error(services.check_write, h, "write");
    a.set_write_allowed(true);

    a.invalidate();
    EXPECT_EQ(a.handle().version, h.version + 8);
    expect_error(services.check_read, h, "read");
    expect_error(services.check_write, h, "write");
    const AtomicSafetyHandle fresh = a.handle();
    services.check_read(&fresh);
    services.check_write(&fresh);
}

class RuntimeJobs : public testing::TestWithParam<unsigned> {};

// The runtime's parallel-for gives the model's answer for every image, at
// every thread count and batch size.
TEST_P(RuntimeJobs, FindTightRectsEqualsTheModel) {
    const quench::test::RandomImages images(1001, 1234 + GetParam());
    for (int32_t batch : {0, 1, 5, 2000}) {
        quench::Runtime runtime({.threads = GetParam(), .batch_size = batch});
        const auto rects = runtime.find_tight_rects(images.refs);
        ASSERT_EQ(rects.size(), images.refs.size());
        for (std::size_t i = 0; i < rects.size(); ++i) {
            const auto& im = images.refs[i];
            ASSERT_EQ(rects[i], quench::test::model_tight_rect(im.pixels, im.width, im.height))
                << "image " << i << " (" << im.width << "x" << im.height << ") batch " << batch;
        }
    }
}

// A failure on one worker in the middle of a job reaches the caller once, and
// the same runtime runs the next job normally.
TEST_P(RuntimeJobs, AnErrorReachesTheCallerOnceAndThePoolGoesOn) {
    quench::Runtime runtime({.threads = GetParam()});
    const quench::test::RandomImages images(300, 99);
    const int32_t n = static_cast<int32_t>(images.refs.size());
    std::vector<intptr_t> pixels;
    std::vector<int32_t> widths, heights;
    for (const auto& im : images.refs) {
        pixels.push_back(reinterpret_cast<intptr_t>(im.pixels));
        widths.push_back(im.width);
        heights.push_back(im.height);
    }
    std::vector<RectInt> rects(images.refs.size());
    quench::SafetyHandle safety;
    auto view = [&](void* buffer) { return quench::test::whole_view(buffer, n, safety.handle()); };
    FindTightRectJob job{view(pixels.data()), view(widths.data()), view(heights.data()), view(rects.data())};
    job.widths.maxIndex = n - 2;  // only the last image fails
    const quench::RangePatchData patch{{offsetof(FindTightRectJob, rects)}};
    for (int round = 0; round < 3; ++round) {
        int caught = 0;
        try {
            runtime.run_tight_rect_job(job, n, patch, 7);
        } catch (const ManagedError& e) {
            ++caught;
            EXPECT_EQ(e.type_name(), "System.IndexOutOfRangeException");
        }
        EXPECT_EQ(caught, 1);
        const auto good = runtime.find_tight_rects(images.refs);
        for (std::size_t i = 0; i < good.size(); ++i)
            ASSERT_EQ(good[i], quench::test::model_tight_rect(images.refs[i].pixels, images.refs[i].width,
                                                              images.refs[i].height));
    }
    // A forbidden write surfaces as the check service's error.
    job.widths.maxIndex = n - 1;
    safety.set_write_allowed(false);
    try {
        runtime.run_tight_rect_job(job, n, patch);
        ADD_FAILURE() << "the job ran despite the forbidden write";
    } catch (const ManagedError& e) {
        EXPECT_EQ(e.type_name(), "System.InvalidOperationException");
        EXPECT_NE(e.message().find("safety id " + std::to_string(safety.safety_id())), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, RuntimeJobs, testing::ValuesIn(thread_counts()),
                         [](const auto& param_info) { return std::to_string(param_info.param) + "threads"; });

TEST(Runtime, FindTightRectsOfNoImages) {
    quench::Runtime runtime({.threads = 2});
    EXPECT_TRUE(runtime.find_tight_rects({}).empty());
}

// Entry points of a library that was never initialised refuse with LoadError
// instead of jumping through an empty slot.
TEST(Runtime, EntriesNeedInitialize) {
    quench::Library library(QUENCH_LIBRARY_PATH);
    EXPECT_THROW(library.tight_rect_entry(), quench::LoadError);
    EXPECT_THROW(library.blit_entry(), quench::LoadError);
    library.initialize();
    EXPECT_NE(library.tight_rect_entry(), nullptr);
    EXPECT_THROW(quench::Library("/nonexistent/quench.so"), quench::LoadError);
}

}  // namespace
