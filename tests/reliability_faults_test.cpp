// Faults injected into running parallel-for jobs through the real library: an
// out-of-range abort on one worker, a safety check that starts refusing in the
// middle of a job, a host service that throws. Each must stop the job (no
// range is handed out once the job is cancelled), reach the caller exactly once
// with its exact type name and message, and leave the pool able to run the next
// job. Leaks are the sanitizer build's to catch (LeakSanitizer at exit).
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quench/runtime.hpp"
#include "support/array_view.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::JobRanges;
using quench::ManagedError;

constexpr const char* kExplanation =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
    "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements from "
    "a job.";

// What the services saw; the services have no context argument, so it is global.
struct Observed {
    std::atomic<int64_t> granted{0};             // ranges handed out
    std::atomic<int64_t> grantedAfterCancel{0};  // ranges handed out by a job already cancelled
    std::atomic<int64_t> rangeCalls{0};
    std::atomic<int64_t> throwAtCall{-1};  // GetWorkStealingRange throws at this call
    std::atomic<int32_t> forbidFrom{-1};   // reads of `heights` stop being allowed at this range start
    quench::SafetyHandle* heightsSafety = nullptr;
};
Observed g;

bool CountingRange(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
    auto* r = static_cast<JobRanges*>(ranges);
    if (g.rangeCalls.fetch_add(1) == g.throwAtCall.load()) throw std::runtime_error("injected host failure");
    const bool wasCancelled = r->cancelled();
    const bool granted = quench::HostServices::defaults().get_work_stealing_range(ranges, jobIndex, begin, end);
    if (granted) {
        ++g.granted;
        if (wasCancelled) ++g.grantedAfterCancel;
    }
    return granted;
}

void ForbiddingPatch(void* patch, void* job, int32_t start, int32_t size) {
    const int32_t from = g.forbidFrom.load();
    if (from >= 0 && start <= from && from < start + size && g.heightsSafety != nullptr)
        g.heightsSafety->set_read_allowed(false);
    quench::HostServices::defaults().patch_buffer_min_max_ranges(patch, job, start, size);
}

// A job over many small images, on a runtime whose library reports through the
// observing services above.
class Faults : public ::testing::Test {
protected:
    static constexpr int32_t kImages = 60000;

    void SetUp() override {
        g.granted = 0;
        g.grantedAfterCancel = 0;
        g.rangeCalls = 0;
        g.throwAtCall = -1;
        g.forbidFrom = -1;
        g.heightsSafety = &heightsSafety_;
        quench::HostServices services = quench::HostServices::defaults();
        services.get_work_stealing_range = &CountingRange;
        services.patch_buffer_min_max_ranges = &ForbiddingPatch;
        runtime_.library().initialize(services);

        pixels_.assign(kImages, Color32{0, 0, 0, 1});
        for (int32_t i = 0; i < kImages; ++i) {
            addresses_.push_back(reinterpret_cast<intptr_t>(&pixels_[static_cast<size_t>(i)]));
            widths_.push_back(1);
            heights_.push_back(1);
        }
        rects_.assign(kImages, RectInt{-1, -1, -1, -1});
        job_ = FindTightRectJob{View(addresses_.data(), widthsSafety_), View(widths_.data(), widthsSafety_),
                                View(heights_.data(), heightsSafety_), View(rects_.data(), rectsSafety_)};
    }
    void TearDown() override { g.heightsSafety = nullptr; }

    NativeArrayView View(void* buffer, const quench::SafetyHandle& safety) {
        return quench::test::whole_view(buffer, kImages, safety.handle());
    }

    // Runs the job; returns every error that reached the caller.
    std::vector<std::string> Run(int32_t batch) {
        std::vector<std::string> errors;
        try {
            runtime_.run_tight_rect_job(job_, kImages, patch_, batch);
        } catch (const ManagedError& e) {
            errors.push_back(e.type_name() + "|" + e.message());
        } catch (const std::exception& e) {
            errors.push_back(std::string("other|") + e.what());
        }
        return errors;
    }

    // The pool and the library go on: a clean job over fresh images is right.
    void ExpectNextJobNormal() {
        const quench::test::RandomImages images(500, 3);
        const auto rects = runtime_.find_tight_rects(images.refs);
        for (size_t i = 0; i < rects.size(); ++i)
            ASSERT_EQ(rects[i], quench::test::model_tight_rect(images.refs[i].pixels, images.refs[i].width,
                                                               images.refs[i].height));
    }

    quench::Runtime runtime_{{.threads = std::max(2u, std::thread::hardware_concurrency())}};
    quench::SafetyHandle widthsSafety_, heightsSafety_, rectsSafety_;
    std::vector<Color32> pixels_;
    std::vector<intptr_t> addresses_;
    std::vector<int32_t> widths_, heights_;
    std::vector<RectInt> rects_;
    FindTightRectJob job_{};
    const quench::RangePatchData patch_{{offsetof(FindTightRectJob, rects)}};
};

// Index 0 fails at its first read while the other workers are at the start of
// their shares: one report, word for word, and no range handed out after it.
TEST_F(Faults, AnAbortOnOneWorkerStopsTheJob) {
    job_.widths.minIndex = 1;
    for (int round = 0; round < 3; ++round) {
        g.granted = 0;
        const auto errors = Run(1);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], std::string("System.IndexOutOfRangeException|Index 0 is out of restricted "
                                         "IJobParallelFor range [1...") +
                                 std::to_string(kImages - 1) + "] in ReadWriteBuffer.\n" + kExplanation);
        EXPECT_EQ(g.grantedAfterCancel.load(), 0) << "a range was handed out after the job was cancelled";
        ExpectNextJobNormal();
    }
}

// Every index from 100 on fails, on many workers at once: still one error, and
// it is one of theirs, whole.
TEST_F(Faults, FailuresOnEveryWorkerReachTheCallerOnce) {
    job_.heights.maxIndex = 99;
    const auto errors = Run(7);
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = "System.IndexOutOfRangeException|Index ";
    const std::string suffix =
        " is out of restricted IJobParallelFor range [0...99] in ReadWriteBuffer.\n" + std::string(kExplanation);
    ASSERT_EQ(errors[0].compare(0, prefix.size(), prefix), 0) << errors[0];
    ASSERT_GT(errors[0].size(), prefix.size() + suffix.size());
    EXPECT_EQ(errors[0].substr(errors[0].size() - suffix.size()), suffix);
    const int64_t index = std::stoll(errors[0].substr(prefix.size()));
    EXPECT_GE(index, 100);
    EXPECT_LT(index, kImages);
    EXPECT_EQ(g.grantedAfterCancel.load(), 0);
    ExpectNextJobNormal();
}

// Reads of `heights` become forbidden when the range holding index 5000
// starts: the runtime's check service raises its error and the job stops.
TEST_F(Faults, ASafetyCheckThatForbidsReadsStopsTheJob) {
    g.forbidFrom = 5000;
    const auto errors = Run(16);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "System.InvalidOperationException|Cannot read from the native array with safety id " +
                             std::to_string(heightsSafety_.safety_id()) + ": reading it is not allowed at the moment.");
    EXPECT_EQ(g.grantedAfterCancel.load(), 0);
    heightsSafety_.set_read_allowed(true);
    g.forbidFrom = -1;
    ExpectNextJobNormal();
}

// A host service that throws (here GetWorkStealingRange, on its 50th call)
// unwinds through the library's driver like an abort does.
TEST_F(Faults, AThrowingHostServiceUnwindsThroughTheDriver) {
    g.throwAtCall = 50;
    const auto errors = Run(3);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "other|injected host failure");
    EXPECT_EQ(g.grantedAfterCancel.load(), 0);
    g.throwAtCall = -1;
    ExpectNextJobNormal();
}

// Repeated failing and clean jobs leave nothing behind: the same pool alternates
// between them many times (LeakSanitizer checks the exception objects).
TEST_F(Faults, AlternatingFailingAndCleanJobs) {
    int failed = 0;
    for (int round = 0; round < 30; ++round) {
        job_.widths.minIndex = round % 2;
        const auto errors = Run(1 + round);
        failed += static_cast<int>(errors.size());
        if (round % 2 == 0) {
            ASSERT_TRUE(errors.empty()) << errors[0];
            for (int32_t i = 0; i < kImages; i += 997) ASSERT_EQ(rects_[static_cast<size_t>(i)], (RectInt{0, 0, 1, 1}));
        } else {
            ASSERT_EQ(errors.size(), 1u);
        }
    }
    EXPECT_EQ(failed, 15);
}

}  // namespace
