// Checked element access of the job's views: the index window, the version
// test, and what the host's check services receive.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/recording_host.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::test::HostEvent;
using quench::test::ScriptedLibrary;
using quench::test::TestJob;

// Ten 1x1 opaque images: the body of any index touches every view, in the
// order widths, heights, heights, widths, images, heights, widths, widths,
// heights, rects.
struct OnePixelJob : TestJob {
    Color32 pixel{0, 0, 0, 255};
    OnePixelJob() : TestJob(10) {
        for (std::size_t i = 0; i < 10; ++i) set_image(i, &pixel, 1, 1);
    }
};
constexpr int kFirstAccess[4] = {4, 0, 1, 9};  // position of each view's first access, by View

struct WindowCase {
    const char* name;
    TestJob::View view;
    int32_t min, max, index;
    bool admitted;
};

class ViewWindow : public testing::TestWithParam<WindowCase> {};

// An index outside the window fails at that view's first access, before the
// safety test: with every version stale, the checks logged before the abort
// are exactly those of the accesses that came earlier.
TEST_P(ViewWindow, AdmitsExactlyTheWindow) {
    const WindowCase& c = GetParam();
    ScriptedLibrary scripted;
    OnePixelJob job;
    job.stale_everything();
    job.view(c.view).minIndex = c.min;
    job.view(c.view).maxIndex = c.max;
    if (c.admitted) {
        scripted.execute(job, c.index);
        EXPECT_EQ(job.rects[c.index], (RectInt{0, 0, 1, 1}));
        EXPECT_EQ(scripted.host.checked_ids().size(), 10u);
        EXPECT_TRUE(scripted.host.of_kind(HostEvent::Abort).empty());
        return;
    }
    EXPECT_THROW(scripted.execute(job, c.index), quench::ManagedError);
    const auto aborts = scripted.host.of_kind(HostEvent::Abort);
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].typeName, "System.IndexOutOfRangeException");
    EXPECT_EQ(scripted.host.checked_ids().size(), static_cast<std::size_t>(kFirstAccess[c.view]));
    EXPECT_EQ(scripted.host.events.back().kind, HostEvent::Abort);
    if (c.index >= 0 && c.index < 10) {
        EXPECT_EQ(job.rects[c.index], TestJob::kUnwritten);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, ViewWindow,
                         testing::Values(
                             // Both edges pass, one beyond either edge fails, for every view.
                             WindowCase{"WidthsAtMin", TestJob::Widths, 3, 5, 3, true},
                             WindowCase{"WidthsAtMax", TestJob::Widths, 3, 5, 5, true},
                             WindowCase{"WidthsBelowMin", TestJob::Widths, 3, 5, 2, false},
                             WindowCase{"WidthsAboveMax", TestJob::Widths, 3, 5, 6, false},
                             WindowCase{"HeightsAboveMax", TestJob::Heights, 3, 5, 6, false},
                             WindowCase{"HeightsBelowMin", TestJob::Heights, 3, 5, 2, false},
                             WindowCase{"ImagesBelowMin", TestJob::Images, 3, 5, 2, false},
                             WindowCase{"ImagesAtMax", TestJob::Images, 3, 5, 5, true},
                             // Only the output excludes the index: every read happens, the write fails.
                             WindowCase{"RectsAboveMax", TestJob::Rects, 3, 5, 6, false},
                             WindowCase{"RectsAtMin", TestJob::Rects, 3, 5, 3, true},
                             // A window narrowed to one index inside the length rejects its neighbours.
                             WindowCase{"NarrowedAdmitsItsIndex", TestJob::Rects, 4, 4, 4, true},
                             WindowCase{"NarrowedRejectsInsideLength", TestJob::Rects, 4, 4, 7, false},
                             WindowCase{"NarrowedRejectsBelow", TestJob::Widths, 4, 4, 3, false},
                             // min > max rejects everything, its own ends included.
                             WindowCase{"InvertedRejectsMin", TestJob::Widths, 5, 4, 5, false},
                             WindowCase{"InvertedRejectsMax", TestJob::Heights, 5, 4, 4, false},
                             WindowCase{"InvertedRejectsZero", TestJob::Images, 5, 4, 0, false},
                             // An empty range's patch leaves [start, start - 1].
                             WindowCase{"EmptyPatchRejectsStart", TestJob::Rects, 6, 5, 6, false},
                             // Comparisons are signed (only the first view accessed can be tried
                             // with indexes beyond the buffers).
                             WindowCase{"NegativeIndex", TestJob::Widths, 0, 9, -1, false},
                             WindowCase{"MinIntIndex", TestJob::Widths, 0, 9, INT_MIN, false},
                             WindowCase{"NearMaxIntIndex", TestJob::Widths, 0, 9, INT_MAX - 1, false},
                             WindowCase{"WindowWiderThanNeeded", TestJob::Widths, INT_MIN, INT_MAX, 9, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The window alone decides: `length` takes no part in the test.
TEST(Views, LengthPlaysNoPartInTheBoundsTest) {
    ScriptedLibrary scripted;
    OnePixelJob job;
    for (int v = 0; v < 4; ++v) job.view(static_cast<TestJob::View>(v)).length = 0;
    scripted.execute(job, 9);
    EXPECT_EQ(job.rects[9], (RectInt{0, 0, 1, 1}));
    EXPECT_TRUE(scripted.host.of_kind(HostEvent::Abort).empty());
}

struct VersionCase {
    const char* name;
    int32_t version, word;
    std::size_t reads, writes;  // how many accesses go to the host's read and write checks
};

class ViewVersion : public testing::TestWithParam<VersionCase> {};

// Height 0: the body reads widths once and heights twice, then writes rects.
TEST_P(ViewVersion, SendsExactlyTheFailingTestsToTheHost) {
    const VersionCase& c = GetParam();
    ScriptedLibrary scripted;
    TestJob job(3);
    job.set_image(1, nullptr, 6, 0);
    for (int v = 0; v < 4; ++v) {
        job.words[v] = c.word;
        job.view(static_cast<TestJob::View>(v)).safety.version = c.version;
        job.view(static_cast<TestJob::View>(v)).hostData = 0x1111111111111111u * (v + 1);
        job.view(static_cast<TestJob::View>(v)).reserved0 = -5 - v;
    }
    const FindTightRectJob before = job.job;
    scripted.execute(job, 1);

    const auto reads = scripted.host.of_kind(HostEvent::CheckRead);
    const auto writes = scripted.host.of_kind(HostEvent::CheckWrite);
    ASSERT_EQ(reads.size(), c.reads);
    ASSERT_EQ(writes.size(), c.writes);
    // Each call gets a copy of the accessed view's handle, not the handle itself.
    const TestJob::View read_order[] = {TestJob::Widths, TestJob::Heights, TestJob::Heights};
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const AtomicSafetyHandle& h = job.view(read_order[i]).safety;
        EXPECT_EQ(reads[i].handle.safetyId, h.safetyId);
        EXPECT_EQ(reads[i].handle.versionCell, h.versionCell);
        EXPECT_EQ(reads[i].handle.version, h.version);
        EXPECT_NE(reads[i].handleAddress, &h);
    }
    for (const auto& w : writes) {
        EXPECT_EQ(w.handle.safetyId, TestJob::kSafetyId[TestJob::Rects]);
        EXPECT_EQ(w.handle.versionCell, &job.words[TestJob::Rects]);
        EXPECT_NE(w.handleAddress, &job.job.rects.safety);
    }
    // The check services returned, so the accesses went on; the views are untouched.
    EXPECT_EQ(job.rects[1], (RectInt{6, 0, 0, 0}));
    EXPECT_EQ(std::memcmp(&before, &job.job, sizeof before), 0);
}

constexpr int32_t v = 8;  // a version with bits 0 to 2 clear
INSTANTIATE_TEST_SUITE_P(
    Views, ViewVersion,
    testing::Values(
        VersionCase{"Equal", v, v, 0, 0}, VersionCase{"Bit2Ignored", v, v | 4, 0, 0},
        VersionCase{"Bit1StopsWritesOnly", v, v | 2, 0, 1}, VersionCase{"Bit0StopsReadsOnly", v, v | 1, 3, 0},
        VersionCase{"BothBits", v, v | 3, 3, 1}, VersionCase{"NewerVersionStopsBoth", v, v + 8, 3, 1},
        VersionCase{"TopBitStopsBoth", v, v ^ INT_MIN, 3, 1},
        // A handle version with bit 1 set never passes a read, one with bit 0 never a write.
        VersionCase{"HandleBit1NeverReads", v | 2, v | 2, 3, 0}, VersionCase{"HandleBit1WordClear", v | 2, v, 3, 1},
        VersionCase{"HandleBit0NeverWrites", v | 1, v | 1, 0, 1},
        VersionCase{"HandleBit2NeverPasses", v | 4, v | 4, 3, 1}, VersionCase{"NegativeVersion", -8, -8, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A check service that throws ends the job at that access: nothing after it runs.
TEST(Views, ACheckThatThrowsStopsTheAccess) {
    ScriptedLibrary scripted;
    TestJob job(2);
    job.set_image(0, nullptr, 3, 0);
    job.words[TestJob::Rects] = TestJob::kVersion | 2;
    scripted.host.on_check = [](const AtomicSafetyHandle& h, bool write) {
        throw quench::ManagedError("System.InvalidOperationException",
                                   std::string(write ? "write " : "read ") + std::to_string(h.safetyId));
    };
    try {
        scripted.execute(job, 0);
        FAIL() << "the job went on";
    } catch (const quench::ManagedError& e) {
        EXPECT_EQ(e.message(), "write 104");
    }
    EXPECT_EQ(job.rects[0], TestJob::kUnwritten);
}

}  // namespace
