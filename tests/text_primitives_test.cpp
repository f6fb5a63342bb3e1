// Format for a byte string, field padding, and the null-pointer reports.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/guarded_buffer.hpp"
#include "support/text_library.hpp"

namespace {

using quench::test::Destination;
using quench::test::TextLibrary;

int32_t AlignmentRaw(int8_t alignment) { return static_cast<int32_t>(uint32_t{static_cast<uint8_t>(alignment)} << 8); }

struct BytesCase {
    const char* name;
    std::string src;
    int32_t raw;
    int32_t destLength;
    int32_t start;
    std::string expected;
    int32_t finalIndex;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.name; }

class FormatBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FormatBytes, WritesTheFieldAndStopsAtTheCapacity) {
    const BytesCase& c = GetParam();
    Destination d(c.destLength, c.start);
    *d.index() = c.start;
    TextLibrary::get().format_bytes(d.dest(), d.index(), d.length(), reinterpret_cast<const uint8_t*>(c.src.data()),
                                    static_cast<int32_t>(c.src.size()), c.raw);
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_EQ(d.destIndex(), c.finalIndex);
    EXPECT_TRUE(d.intact());
}

const std::string k127(127, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatBytes,
    ::testing::Values(BytesCase{"Plain", "abc", 0, 16, 0, "abc", 3},
                      BytesCase{"PadBefore", "ab", AlignmentRaw(5), 16, 0, "   ab", 5},
                      BytesCase{"PadAfter", "ab", AlignmentRaw(-5), 16, 0, "ab   ", 5},
                      // The text is never cut to the width.
                      BytesCase{"WiderThanField", "abcde", AlignmentRaw(2), 16, 0, "abcde", 5},
                      BytesCase{"EmptyPadBefore", "", AlignmentRaw(4), 16, 0, "    ", 4},
                      // Nothing to copy: no trailing spaces either.
                      BytesCase{"EmptyPadAfter", "", AlignmentRaw(-4), 16, 0, "", 0},
                      // AlignLeft meets the full buffer: neither the text nor its trailing spaces.
                      BytesCase{"SpacesFillTheBuffer", "ab", AlignmentRaw(6), 4, 0, "    ", 4},
                      BytesCase{"SpacesFillItExactly", "ab", AlignmentRaw(5), 3, 0, "   ", 3},
                      // The trailing spaces follow srcLength, so a cut text gets none.
                      BytesCase{"CutTextNoTrailingSpaces", "abcdef", AlignmentRaw(-8), 4, 0, "abcd", 4},
                      BytesCase{"StartAtTheEnd", "abc", AlignmentRaw(5), 8, 8, "", 8},
                      BytesCase{"StartBeyondTheEnd", "abc", 0, 8, 9, "", 9},
                      BytesCase{"AppendsAtTheStart", "xy", AlignmentRaw(-3), 10, 6, "xy ", 9},
                      // -128 asks for a field of 128 characters.
                      BytesCase{"MostNegativeAlignment", "z", AlignmentRaw(-128), 200, 0, "z" + k127, 128},
                      BytesCase{"LargestAlignment", "", AlignmentRaw(127), 200, 0, k127, 127},
                      // Only bits 8-15 are read.
                      BytesCase{"OtherOptionBytesIgnored", "ab", static_cast<int32_t>(0xFFFFFBFFu), 16, 0, "ab   ", 5},
                      BytesCase{"NulIsCopied", std::string("a\0b", 3), 0, 16, 0, std::string("a\0b", 3), 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FormatBytes, CopiesLongTextsWholeAgainstAGuardPage) {
    // Lengths around the copy routine's block sizes, the buffer ending at a guard page.
    std::string src(300, '\0');
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>('A' + i % 26);
    for (int32_t length : {1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 300}) {
        for (int32_t room : {length - 1, length, length + 1}) {
            if (room < 0) continue;
            quench::test::GuardedBuffer buffer(static_cast<size_t>(room));
            int32_t index = 0;
            TextLibrary::get().format_bytes(buffer.data(), &index, room, reinterpret_cast<const uint8_t*>(src.data()),
                                            length, 0);
            const int32_t copied = std::min(length, room);
            ASSERT_EQ(index, copied) << length << " into " << room;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), static_cast<size_t>(copied)),
                      src.substr(0, static_cast<size_t>(copied)));
        }
    }
}

struct AlignCase {
    int32_t width;
    int32_t contentLength;
    int32_t destLength;
    bool leftResult;
    int32_t leftSpaces;
    bool rightResult;
    int32_t rightSpaces;
};

TEST(Align, PadsBeforeForPositiveAndAfterForNegativeWidths) {
    const AlignCase cases[] = {
        {5, 2, 16, true, 3, true, 0},
        {-5, 2, 16, true, 0, true, 3},
        {2, 5, 16, true, 0, true, 0},
        {0, 0, 16, true, 0, true, 0},
        {4, 0, 4, true, 4, true, 0},   // filled exactly by the last space: still true
        {5, 0, 4, false, 4, true, 0},  // full before the last space
        {-5, 0, 4, true, 0, false, 4},
        {-128, 1, 200, true, 0, true, 127},
        // The 32-bit negation of INT32_MIN is itself: no field at all.
        {INT32_MIN, 0, 16, true, 0, true, 0},
        // A negative content length must not overflow the count of spaces.
        {INT32_MAX, INT32_MIN, 16, false, 16, true, 0},
        {-INT32_MAX, INT32_MIN, 16, true, 0, false, 16},
    };
    auto& lib = TextLibrary::get();
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "width " << c.width << " content " << c.contentLength);
        Destination left(c.destLength);
        EXPECT_EQ(lib.align_left(left.dest(), left.index(), left.length(), c.width, c.contentLength), c.leftResult);
        EXPECT_EQ(left.text(), std::string(static_cast<size_t>(c.leftSpaces), ' '));
        EXPECT_TRUE(left.intact());
        Destination right(c.destLength);
        EXPECT_EQ(lib.align_right(right.dest(), right.index(), right.length(), c.width, c.contentLength),
                  c.rightResult);
        EXPECT_EQ(right.text(), std::string(static_cast<size_t>(c.rightSpaces), ' '));
        EXPECT_TRUE(right.intact());
    }
}

// The null reports: the runtime's abort service throws, so the call unwinds back here.
struct NullCase {
    const char* what;
    bool nullDest;
    bool nullSrc;
    int8_t alignment;
    const char* message;
    int32_t spacesBefore;  // written before the report
};

TEST(FormatBytes, ReportsNullPointersBeforeCopyingAnything) {
    const NullCase cases[] = {
        {"null src", false, true, 0, "source", 0},
        {"null src after leading spaces", false, true, 5, "source", 2},
        // The destination is tested first.
        {"both null", true, true, 0, "destination", 0},
        {"null dest", true, false, 0, "destination", 0},
        // Nothing is ever stored through a null dest, not even the leading spaces.
        {"null dest with leading spaces", true, false, 5, "destination", 0},
    };
    auto& lib = TextLibrary::get();
    const uint8_t text[] = {'a', 'b', 'c'};
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.what);
        Destination d(16);
        try {
            lib.format_bytes(c.nullDest ? nullptr : d.dest(), d.index(), 16, c.nullSrc ? nullptr : text, 3,
                             AlignmentRaw(c.alignment));
            ADD_FAILURE() << "no report";
        } catch (const quench::ManagedError& e) {
            EXPECT_EQ(e.type_name(), "System.ArgumentNullException");
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(d.destIndex(), c.spacesBefore);
        EXPECT_EQ(d.text(), std::string(static_cast<size_t>(c.spacesBefore), ' '));
        EXPECT_TRUE(d.intact());
    }
}

TEST(FormatBytes, NullPointersGoUnreportedWhenNothingIsStored) {
    auto& lib = TextLibrary::get();
    const uint8_t text[] = {'a'};
    int32_t index = 0;
    lib.format_bytes(nullptr, &index, 16, text, 0, AlignmentRaw(-4));  // empty text, no spaces due
    EXPECT_EQ(index, 0);
    index = 16;
    lib.format_bytes(nullptr, &index, 16, nullptr, 1, 0);  // no room left
    EXPECT_EQ(index, 16);
    uint8_t dest[4] = {};
    index = 0;
    lib.format_bytes(dest, &index, 4, nullptr, 0, AlignmentRaw(2));  // spaces only, src never read
    EXPECT_EQ(index, 2);
}

void ReturningAbort(const char*, const char*) {}

TEST(FormatBytesDeathTest, TrapsWhenTheAbortServiceReturns) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto& lib = TextLibrary::get();
            quench::HostServices services = quench::HostServices::defaults();
            services.abort = &ReturningAbort;
            lib.library.initialize(services);
            uint8_t dest[8];
            int32_t index = 0;
            lib.format_bytes(dest, &index, 8, nullptr, 3, 0);
        },
        ::testing::KilledBySignal(SIGILL), "");
}

}  // namespace
