// The out-of-range reports: called directly on hand-built views for all three
// instances, and reached through the tight-rect job under a host whose
// PatchBufferMinMaxRanges narrows a view below the range it granted.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "quench/runtime.hpp"
#include "support/loaded_library.hpp"

namespace {

// Follows the newline that ends the first line of a restricted report. The pieces join into one
// string of 217 characters, so the space closing each piece is part of the expected text.
const std::string kExplanation =
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
    "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements "
    "from a job.";

// Takes the numbers as text, so each case spells out the digits it expects instead of trusting a
// conversion, INT32_MIN included.
std::string Plain(const std::string& index, const std::string& length) {
    return "Index " + index + " is out of range of '" + length + "' Length.";
}

std::string Restricted(const std::string& index, const std::string& minIndex, const std::string& maxIndex) {
    return "Index " + index + " is out of restricted IJobParallelFor range [" + minIndex + "..." + maxIndex +
           "] in ReadWriteBuffer.\n" + kExplanation;
}

// The two filler values make a stray write to those fields visible when the view is compared
// afterwards. The buffer is not set here: the direct report cases run without one, and Batch::Make
// adds it for the job.
NativeArrayView View(int32_t length, int32_t minIndex, int32_t maxIndex) {
    NativeArrayView view{};
    view.length = length;
    view.minIndex = minIndex;
    view.maxIndex = maxIndex;
    view.reserved0 = 0x5A5A5A5A;
    view.hostData = 0x0123456789ABCDEFull;
    return view;
}

using quench::test::loaded_library;

struct ReportCase {
    const char* name;
    int32_t length, minIndex, maxIndex, index;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name instead of
// dumping the bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class OutOfRangeReport : public ::testing::TestWithParam<ReportCase> {};

// Other tests here pass their own services to initialize(), so each case initialises again first.
// The report is expected to leave by an exception; coming back normally counts as a failure.
TEST_P(OutOfRangeReport, EveryInstanceDeliversTheExactMessage) {
    const ReportCase& c = GetParam();
    quench::Library& library = loaded_library();
    library.initialize();
    for (const char* symbol : {QUENCH_SYM_FAIL_OUT_OF_RANGE_INT, QUENCH_SYM_FAIL_OUT_OF_RANGE_INTPTR,
                               QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT}) {
        SCOPED_TRACE(symbol);
        const NativeArrayView view = View(c.length, c.minIndex, c.maxIndex);
        const NativeArrayView before = view;
        try {
            library.function<quench_fail_out_of_range_fn>(symbol)(&view, c.index);
            ADD_FAILURE() << "the report returned";
        } catch (const quench::ManagedError& e) {
            EXPECT_EQ(e.type_name(), "System.IndexOutOfRangeException");
            // The message is taken up to its NUL: equality proves the terminator.
            EXPECT_EQ(e.message(), c.expected);
        }
        // Compares the whole view, filler fields included: reporting must not alter the view it
        // describes.
        EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    }
}

// The expected texts follow one rule: restricted when the index is below the length and the window
// is not exactly [0...length-1], otherwise plain. So -1 with window [0...9] of 10 is plain, while
// -3 with window [4...4] is restricted although it is negative. The names become test name
// suffixes, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfRangeReport,
    ::testing::Values(ReportCase{"PastTheEnd", 10, 0, 9, 10, Plain("10", "10")},
                      ReportCase{"Negative", 10, 0, 9, -1, Plain("-1", "10")},
                      ReportCase{"EmptyView", 0, 0, -1, 0, Plain("0", "0")},
                      ReportCase{"Narrowed", 10, 4, 4, 7, Restricted("7", "4", "4")},
                      ReportCase{"NarrowedNegative", 10, 4, 4, -3, Restricted("-3", "4", "4")},
                      // At or past the length the plain report wins, however narrow the window.
                      ReportCase{"NarrowedAtLength", 10, 4, 4, 10, Plain("10", "10")},
                      ReportCase{"NarrowedPastLength", 10, 4, 4, 12, Plain("12", "10")},
                      ReportCase{"UpperEndOnly", 10, 0, 8, 9, Restricted("9", "0", "8")},
                      ReportCase{"LowerEndOnly", 10, 1, 9, 0, Restricted("0", "1", "9")},
                      // An inverted window below the length is a restricted one.
                      ReportCase{"Inverted", 10, 5, 3, 4, Restricted("4", "5", "3")},
                      ReportCase{"Min32Index", INT32_MAX, 0, INT32_MAX - 1, INT32_MIN,
                                 Plain("-2147483648", "2147483647")},
                      // The longest texts: 58 characters plain, 109 + 217 restricted; neither is cut.
                      ReportCase{"LongestPlain", INT32_MIN, 0, 0, INT32_MIN, Plain("-2147483648", "-2147483648")},
                      ReportCase{"LongestRestricted", 10, INT32_MIN, INT32_MIN, INT32_MIN,
                                 Restricted("-2147483648", "-2147483648", "-2147483648")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Checks the expected texts themselves, not the library. Plain has 6 + 21 + 9 = 36 fixed
// characters, plus 11 for each INT32_MIN, giving 58. The first line of Restricted has 6 + 45 + 3 +
// 22 = 76, plus three numbers of 11, giving 109 with its newline.
TEST(OutOfRangeReport, LongestMessagesHaveTheirStatedLengths) {
    EXPECT_EQ(Plain("-2147483648", "2147483647").size(), 57u);
    EXPECT_EQ(Plain("-2147483648", "-2147483648").size(), 58u);
    EXPECT_EQ(Restricted("-2147483648", "-2147483648", "-2147483648").size(), 109u + 217u);
    EXPECT_EQ(kExplanation.size(), 217u);
}

// Each piece is a 16-bit count in native byte order, the characters, then a NUL the count leaves
// out. For "Index " the count is 6, the text fills bytes 2 to 7 and byte 8 is zero.
TEST(OutOfRangeReport, LiteralPiecesAreLengthPrefixed) {
    const std::pair<const char*, std::string> pieces[] = {
        {QUENCH_SYM_LITERAL_INDEX, "Index "},
        {QUENCH_SYM_LITERAL_OUT_OF_RANGE_OF, " is out of range of '"},
        {QUENCH_SYM_LITERAL_LENGTH, "' Length."},
        {QUENCH_SYM_LITERAL_OUT_OF_RESTRICTED, " is out of restricted IJobParallelFor range ["},
        {QUENCH_SYM_LITERAL_RANGE_SEPARATOR, "..."},
        {QUENCH_SYM_LITERAL_IN_READ_WRITE_BUFFER, "] in ReadWriteBuffer.\n"},
    };
    for (const auto& [symbol, text] : pieces) {
        const auto* bytes = static_cast<const uint8_t*>(loaded_library().symbol(symbol));
        uint16_t count;
        // Copied out because the symbol's address need not be aligned for a uint16_t.
        std::memcpy(&count, bytes, 2);
        EXPECT_EQ(count, text.size()) << symbol;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 2), count), text) << symbol;
        EXPECT_EQ(bytes[2 + count], 0) << symbol;
    }
}

// Stands in for an abort service that breaks the expectation of not returning, leaving the report
// with nowhere to go.
void ReturningAbort(const char*, const char*) {}

// The threadsafe style starts the test program afresh for the child instead of only forking. The
// services are installed inside the statement, so the returning abort exists in the child alone.
// Index 7 is outside [4...4], and the child must die of SIGILL rather than carry on after the
// report.
TEST(OutOfRangeReportDeathTest, TrapsWhenTheAbortServiceReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            quench::HostServices services = quench::HostServices::defaults();
            services.abort = &ReturningAbort;
            loaded_library().initialize(services);
            const NativeArrayView view = View(10, 4, 4);
            loaded_library().function<quench_fail_out_of_range_fn>(QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT)(&view, 7);
        },
        ::testing::KilledBySignal(SIGILL), "");
}

// ---- through the parallel-for, with a host written here -------------------

// The ranges this host grants, in order, to whichever worker asks.
struct Grants {
    // Half-open pairs: {4, 8} grants indices 4 to 7.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    size_t next = 0;
};

// How the host narrows each view when it patches a range: view offset in the
// job record, and the window as a function of the granted range.
struct Narrowing {
    // The window is inclusive at both ends, unlike a granted range. A start of -1 matches no grant
    // used here, so such a rule always gives the granted range.
    struct Rule {
        size_t offset;
        int32_t start;  // narrow to [start, end] when the range starts here,
        int32_t end;    // else to the granted range itself
    };
    // A view without a rule keeps the window it was built with; an empty list patches nothing.
    std::vector<Rule> rules;
};

// Hands out the next grant whichever worker asks. Once all are used it returns false and leaves
// begin and end unwritten, which tells the job there is no more work.
bool TestGetWorkStealingRange(void* ranges, int32_t, int32_t* begin, int32_t* end) {
    auto* grants = static_cast<Grants*>(ranges);
    if (grants->next == grants->ranges.size()) return false;
    std::tie(*begin, *end) = grants->ranges[grants->next++];
    return true;
}

// For the grant [4, 8) this gets start 4 and size 4: a rule {offset, 4, 4} sets [4...4], any other
// start in the rule sets [4...7]. Only the window changes, never the length, so an index the
// window refuses can still be below the length.
void TestPatch(void* patchData, void* jobData, int32_t startIndex, int32_t rangeSize) {
    for (const Narrowing::Rule& rule : static_cast<Narrowing*>(patchData)->rules) {
        auto* view = reinterpret_cast<NativeArrayView*>(static_cast<uint8_t*>(jobData) + rule.offset);
        const bool special = rule.start == startIndex;
        view->minIndex = special ? rule.start : startIndex;
        view->maxIndex = special ? rule.end : startIndex + rangeSize - 1;
    }
}

// The views from Batch::Make carry a version equal to the word they point at, so the job has no
// reason to call a check service.
void UnexpectedCheck(const AtomicSafetyHandle*) { ADD_FAILURE() << "safety check service called"; }

// A batch of 1x1 opaque images with unrestricted views over `count` elements.
struct Batch {
    // The job holds raw pointers into these vectors and to versionWord, so a Batch must stay in
    // place and its vectors must not be resized while the job is used. One vector of ones serves
    // as both widths and heights. The -7 in each rect marks an element the job has not written.
    explicit Batch(int32_t count)
        : pixels(static_cast<size_t>(count), Color32{1, 2, 3, 255}),
          addresses(static_cast<size_t>(count)),
          sizes(static_cast<size_t>(count), 1),
          rects(static_cast<size_t>(count), RectInt{-7, -7, -7, -7}) {
        for (size_t i = 0; i < pixels.size(); ++i) addresses[i] = reinterpret_cast<intptr_t>(&pixels[i]);
        job.images = Make(addresses.data(), count);
        job.widths = Make(sizes.data(), count);
        job.heights = Make(sizes.data(), count);
        job.rects = Make(rects.data(), count);
    }
    NativeArrayView Make(void* buffer, int32_t count) {
        NativeArrayView view = View(count, 0, count - 1);
        view.buffer = buffer;
        view.safety.versionCell = &versionWord;
        view.safety.version = 0;
        return view;
    }

    int32_t versionWord = 0;
    std::vector<Color32> pixels;
    std::vector<intptr_t> addresses;
    std::vector<int32_t> sizes;
    std::vector<RectInt> rects;
    FindTightRectJob job{};
};

// The narrowing and the grants are taken by value: every run starts at the first grant, and both
// outlive the call that receives their addresses. If no report comes, the empty error makes the
// caller's text comparisons fail as well.
quench::ManagedError RunUntilReport(FindTightRectJob& job, Grants grants, Narrowing narrowing) {
    quench::Library& library = loaded_library();
    quench::HostServices services = quench::HostServices::defaults();
    services.get_work_stealing_range = &TestGetWorkStealingRange;
    services.patch_buffer_min_max_ranges = &TestPatch;
    services.check_read = &UnexpectedCheck;
    services.check_write = &UnexpectedCheck;
    library.initialize(services);
    try {
        library.tight_rect_entry()(&job, 0, &narrowing, &grants, 0);
    } catch (const quench::ManagedError& e) {
        return e;
    }
    ADD_FAILURE() << "the job ended without a report";
    return quench::ManagedError("", "");
}

TEST(OutOfRangeReport, HostNarrowedRectsGiveTheRestrictedReport) {
    Batch batch(10);
    // Grants [4, 8) but narrows `rects` to [4...4]: index 5 is refused on its write.
    const auto error =
        RunUntilReport(batch.job, Grants{{{0, 4}, {4, 8}}}, Narrowing{{{offsetof(FindTightRectJob, rects), 4, 4}}});
    EXPECT_EQ(error.type_name(), "System.IndexOutOfRangeException");
    EXPECT_EQ(error.message(), Restricted("5", "4", "4"));
    // Elements 0 to 3 come from the first grant and 4 from the second, before 5 is refused. The
    // rest keep their -7, so nothing was written after the report.
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(batch.rects[i].width, 1) << i;
    for (int i = 5; i < 10; ++i) EXPECT_EQ(batch.rects[i].width, -7) << i;
}

TEST(OutOfRangeReport, IndexPastTheLengthGivesThePlainReport) {
    Batch batch(10);
    // widths is read first: its unrestricted window refuses 10.
    const auto error =
        RunUntilReport(batch.job, Grants{{{8, 12}}}, Narrowing{{{offsetof(FindTightRectJob, rects), -1, -1}}});
    EXPECT_EQ(error.type_name(), "System.IndexOutOfRangeException");
    EXPECT_EQ(error.message(), Plain("10", "10"));
    // The grant [8, 12) runs past the ten elements, and the rule's -1 opens the rects window to
    // [8...11], which would admit 10. Elements 8 and 9 are finished before the widths view stops
    // the job.
    EXPECT_EQ(batch.rects[9].width, 1);
}

TEST(OutOfRangeReport, ShortImagesViewReportsThroughItsOwnInstance) {
    Batch batch(10);
    // Length and maxIndex drop together, so the window still spans the whole view and the report
    // is plain. With maxIndex left at 9 the window would admit index 6. The other views keep ten
    // elements, leaving images the only one to refuse it.
    batch.job.images.length = 6;
    batch.job.images.maxIndex = 5;
    const auto error = RunUntilReport(batch.job, Grants{{{0, 10}}}, Narrowing{});
    EXPECT_EQ(error.message(), Plain("6", "6"));
    EXPECT_EQ(batch.rects[5].width, 1);
    EXPECT_EQ(batch.rects[6].width, -7);
}

}  // namespace
