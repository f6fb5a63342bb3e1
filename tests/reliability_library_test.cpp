// Inputs at the edges of what the library's routines accept, for the hosted
// build under UBSan (quench_tests_hosted) as much as for the shared object: no
// signed overflow, no out-of-range conversion, nothing touched outside the
// buffers a call is given.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "support/text_library.hpp"

namespace {

using quench::test::Destination;
using quench::test::OwnedNumber;
using quench::test::TextLibrary;

// A record whose digitCount breaks the rules gets no defined text, but the
// decimal path must still stay inside the digits and the destination, and
// must not overflow computing its leading zeros or its field length.
TEST(LibraryEdges, DecimalPathOnRecordsWithImpossibleDigitCounts) {
    auto& lib = TextLibrary::get();
    for (int32_t digitCount : {INT32_MIN, INT32_MIN + 1, INT32_MIN + 254, -1, INT32_MAX - 1, INT32_MAX})
        for (uint8_t kind : {uint8_t{QUENCH_FORMAT_DECIMAL}, uint8_t{QUENCH_FORMAT_DECIMAL_FORCE_SIGN},
                             uint8_t{QUENCH_FORMAT_HEXADECIMAL}})
            for (int8_t alignment : {int8_t{0}, int8_t{127}, int8_t{-128}}) {
                OwnedNumber n("123", QUENCH_NUMBER_INTEGER, 3, true);
                n.record.digitCount = digitCount;
                Destination d(40);
                lib.format_number(d.dest(), d.index(), d.length(), &n.record, 255,
                                  FormatOptions{kind, alignment, 255, 0});
                EXPECT_TRUE(d.intact()) << digitCount;
                EXPECT_LE(d.destIndex(), 40);
                EXPECT_EQ(n.digits(), "123");
            }
}

}  // namespace
