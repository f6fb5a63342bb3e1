// The parallel-for driver behind the tight-rect entry, against a scripted
// host: which services it calls, with what, and which indexes run in between.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/recording_host.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::test::HostEvent;
using quench::test::ScriptedLibrary;
using quench::test::TestJob;

// The log as text: "R" for GetWorkStealingRange, "P(start,size)" for the
// patch, "B<i>" for the body of index i. Checks are left out.
std::string trace(const std::vector<HostEvent>& events) {
    std::ostringstream out;
    for (const auto& e : events) {
        switch (e.kind) {
        case HostEvent::GetRange: out << "R "; break;
        case HostEvent::Patch: out << "P(" << e.start << "," << e.size << ") "; break;
        case HostEvent::Body: out << "B" << e.index << " "; break;
        default: break;
        }
    }
    return out.str();
}

// Every index has height 0, so its body reads no pixel and writes
// {width, 0, 0, 0}; a stale `rects` version makes each write call the host
// first, which pins down the order of the bodies.
struct DriverJob : TestJob {
    DriverJob() : TestJob(12) {
        for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = 100 + static_cast<int32_t>(i);
        words[Rects] = kVersion + 8;
    }
};

struct Case {
    const char* name;
    std::deque<std::pair<int32_t, int32_t>> grants;
    const char* expected;
};

class DriverScript : public testing::TestWithParam<Case> {};

TEST_P(DriverScript, CallsTheServicesInOrder) {
    for (intptr_t additional : {intptr_t{0}, intptr_t{1}, intptr_t{-1}, intptr_t{0x7ffdeadbeef}}) {
        ScriptedLibrary scripted;
        DriverJob job;
        scripted.run(job, GetParam().grants, additional, /*watch=*/true);
        EXPECT_EQ(trace(scripted.host.events), GetParam().expected) << "additionalPtr " << additional;
        // Each body that ran wrote its own element, and only those were written.
        for (const auto& e : scripted.host.of_kind(HostEvent::Body)) {
            EXPECT_EQ(e.rect, (RectInt{100 + e.index, 0, 0, 0}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DriverScript,
    testing::Values(
        // No work at all: no patch, no body.
        Case{"NoWork", {}, "R "},
        // The example run: two ranges, bodies in ascending order, then done.
        Case{"TwoRanges", {{0, 3}, {7, 8}}, "R P(0,3) B0 B1 B2 R P(7,1) B7 R "},
        // An empty and an inverted range are patched with their size but run nothing.
        Case{"EmptyRange", {{4, 4}, {5, 6}}, "R P(4,0) R P(5,1) B5 R "},
        Case{"InvertedRange", {{9, 6}, {1, 2}}, "R P(9,-3) R P(1,1) B1 R "},
        // Ranges come in any order the host likes, and may repeat an index.
        Case{"AnyOrder", {{10, 12}, {2, 4}, {2, 3}}, "R P(10,2) B10 B11 R P(2,2) B2 B3 R P(2,1) B2 R "},
        // The size is end - begin in 32 bits, even when that wraps.
        Case{"WrappingSize",
             {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {0, 1}},
             "R P(-2147483648,0) R P(2147483647,1) R P(0,1) B0 R "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ranges, jobIndex, bufferRangePatchData and jobData reach the services as
// the entry received them.
TEST(Driver, PassesItsArgumentsToTheServicesUnchanged) {
    ScriptedLibrary scripted;
    DriverJob job;
    scripted.host.grants = {{0, 2}, {5, 6}};
    void* const ranges = reinterpret_cast<void*>(0x123450);
    void* const patch = reinterpret_cast<void*>(0x678900);
    scripted.library.tight_rect_entry()(&job.job, 42, patch, ranges, -17);
    const auto get = scripted.host.of_kind(HostEvent::GetRange);
    const auto patches = scripted.host.of_kind(HostEvent::Patch);
    ASSERT_EQ(get.size(), 3u);
    ASSERT_EQ(patches.size(), 2u);
    for (const auto& e : get) {
        EXPECT_EQ(e.ranges, ranges);
        EXPECT_EQ(e.jobIndex, -17);
    }
    for (const auto& e : patches) {
        EXPECT_EQ(e.patchData, patch);
        EXPECT_EQ(e.jobData, &job.job);
    }
    // The driver itself writes nothing into the record.
    for (int v = 0; v < 4; ++v) {
        const auto& a = job.view(static_cast<TestJob::View>(v));
        EXPECT_EQ(a.minIndex, 0);
        EXPECT_EQ(a.maxIndex, 11);
        EXPECT_EQ(a.hostData, 0u);
    }
}

// The patch takes effect: with `rects` narrowed to each range, an index the
// host did not grant for this range is rejected, and bodies run only after
// their range's patch.
TEST(Driver, ThePatchCountsForTheRangeItPrecedes) {
    ScriptedLibrary scripted;
    scripted.host.narrow_rects = true;
    DriverJob job;
    scripted.run(job, {{3, 5}, {8, 9}}, 0, /*watch=*/true);
    EXPECT_EQ(trace(scripted.host.events), "R P(3,2) B3 B4 R P(8,1) B8 R ");
    EXPECT_EQ(job.job.rects.minIndex, 8);
    EXPECT_EQ(job.job.rects.maxIndex, 8);
}

}  // namespace
