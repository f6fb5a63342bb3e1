// Integer conversion and the decimal path of FormatNumber.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "support/text_library.hpp"

namespace {

using quench::test::Destination;
using quench::test::Options;
using quench::test::Raw;
using quench::test::TextLibrary;

enum class Via { FormatInt32, Signed, Unsigned };

struct IntegerCase {
    const char* name;
    Via via;
    int64_t value;  // the 64 bits are taken as unsigned for Via::Unsigned
    FormatOptions options;
    int32_t destLength;
    std::string expected;
};

std::string RunCase(const IntegerCase& c, Destination& d) {
    auto& lib = TextLibrary::get();
    switch (c.via) {
    case Via::FormatInt32:
        lib.format_int32(d.dest(), d.index(), d.length(), static_cast<int32_t>(c.value), Raw(c.options));
        break;
    case Via::Signed: lib.convert_integer(d.dest(), d.index(), d.length(), c.value, c.options); break;
    case Via::Unsigned:
        lib.convert_unsigned(d.dest(), d.index(), d.length(), static_cast<uint64_t>(c.value), c.options);
        break;
    }
    return d.text();
}

void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class IntegerText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, MatchesTheExpectedText) {
    const IntegerCase& c = GetParam();
    Destination d(c.destLength);
    EXPECT_EQ(RunCase(c, d), c.expected);
    EXPECT_EQ(d.destIndex(), static_cast<int32_t>(c.expected.size()));
    EXPECT_TRUE(d.intact());
}

constexpr uint8_t kGen = QUENCH_FORMAT_GENERAL, kDec = QUENCH_FORMAT_DECIMAL, kSign = QUENCH_FORMAT_DECIMAL_FORCE_SIGN,
                  kHex = QUENCH_FORMAT_HEXADECIMAL;
constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerText,
    ::testing::Values(
        // Options 0: plain decimal, as the out-of-range reports write their numbers.
        IntegerCase{"Zero", Via::FormatInt32, 0, Options(kGen), 200, "0"},
        IntegerCase{"Negative", Via::FormatInt32, -42, Options(kGen), 200, "-42"},
        IntegerCase{"Min32", Via::FormatInt32, kMin32, Options(kGen), 200, "-2147483648"},
        IntegerCase{"Max32", Via::FormatInt32, INT32_MAX, Options(kGen), 200, "2147483647"},
        // The 64-bit extremes: no negation, so no overflow.
        IntegerCase{"Min64", Via::Signed, kMin64, Options(kDec), 200, "-9223372036854775808"},
        IntegerCase{"MaxU64", Via::Unsigned, -1, Options(kDec), 200, "18446744073709551615"},
        IntegerCase{"MaxU64Hex", Via::Unsigned, -1, Options(kHex), 200, "FFFFFFFFFFFFFFFF"},
        // Digit-count boundaries.
        IntegerCase{"Nine", Via::Signed, 9, Options(kDec), 200, "9"},
        IntegerCase{"Ten", Via::Signed, 10, Options(kDec), 200, "10"},
        IntegerCase{"HexF", Via::Signed, 15, Options(kHex), 200, "F"},
        IntegerCase{"Hex10", Via::Signed, 16, Options(kHex), 200, "10"},
        // Format of a 32-bit value in hexadecimal takes the bit pattern, no sign.
        IntegerCase{"HexMinusOne", Via::FormatInt32, -1, Options(kHex), 200, "FFFFFFFF"},
        IntegerCase{"HexMinusOneLower", Via::FormatInt32, -1, Options(kHex, 0, 0, 1), 200, "ffffffff"},
        IntegerCase{"HexMin32", Via::FormatInt32, kMin32, Options(kHex), 200, "80000000"},
        IntegerCase{"HexPrecision", Via::FormatInt32, 255, Options(kHex, 0, 4), 200, "00FF"},
        IntegerCase{"HexPrecisionLower", Via::FormatInt32, 255, Options(kHex, 0, 4, 7), 200, "00ff"},
        // Signed conversion in base 16 keeps the sign of the magnitude's digits.
        IntegerCase{"SignedHexNegative", Via::Signed, -255, Options(kHex), 200, "-FF"},
        IntegerCase{"SignedHexMin64", Via::Signed, kMin64, Options(kHex), 200, "-8000000000000000"},
        // Kinds above Hexadecimal with precision 0 write plain decimal.
        IntegerCase{"Kind7", Via::FormatInt32, -1234, Options(7), 200, "-1234"},
        IntegerCase{"Kind255", Via::FormatInt32, 98765, Options(255), 200, "98765"},
        // Decimal path: precision as minimum digits, sign, field.
        IntegerCase{"ZerosAndField", Via::FormatInt32, 7, Options(kDec, 5, 3), 200, "  007"},
        IntegerCase{"ForceSignPadAfter", Via::FormatInt32, -7, Options(kSign, -6, 2), 200, "-07   "},
        IntegerCase{"ForceSignPositive", Via::FormatInt32, 5, Options(kSign), 200, "+5"},
        IntegerCase{"ForceSignZero", Via::FormatInt32, 0, Options(kSign), 200, "+0"},
        IntegerCase{"PadAfter128", Via::FormatInt32, 5, Options(kDec, -128), 200, "5" + std::string(127, ' ')},
        IntegerCase{"Precision255", Via::FormatInt32, -1, Options(kDec, 0, 255), 300,
                    "-" + std::string(254, '0') + "1"},
        // Exponents as FormatGeneral asks for them.
        IntegerCase{"ExponentPlus", Via::Signed, 5, Options(kSign, 0, 2), 200, "+05"},
        IntegerCase{"ExponentMinus", Via::Signed, -3, Options(kSign, 0, 2), 200, "-03"},
        IntegerCase{"ExponentLong", Via::Signed, 123, Options(kSign, 0, 2), 200, "+123"},
        // Cut by the destination: the beginning of the text, destIndex at the end.
        IntegerCase{"FieldFillsTheBuffer", Via::FormatInt32, 7, Options(kDec, 8), 5, "     "},
        IntegerCase{"CutAfterZeros", Via::FormatInt32, -7, Options(kDec, 0, 4), 3, "-00"},
        IntegerCase{"CutDigits", Via::Unsigned, -1, Options(kDec), 7, "1844674"},
        IntegerCase{"CutSign", Via::FormatInt32, -5, Options(kDec), 1, "-"},
        IntegerCase{"NoRoom", Via::FormatInt32, 12, Options(kDec), 0, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(IntegerText, AppendsAtTheWritePositionAndNeverPastIt) {
    auto& lib = TextLibrary::get();
    Destination d(10, 4);
    lib.format_int32(d.dest(), d.index(), d.length(), -123456, 0);
    EXPECT_EQ(d.text(), "-12345");
    EXPECT_EQ(d.destIndex(), 10);
    EXPECT_TRUE(d.intact());
    // Starting at the end writes nothing and leaves destIndex alone.
    lib.format_int32(d.dest(), d.index(), d.length(), 9, Raw(Options(kDec, 4)));
    EXPECT_EQ(d.destIndex(), 10);
    EXPECT_TRUE(d.intact());
}

TEST(IntegerLength, CountsDecimalDigitsOfTheMagnitude) {
    auto& lib = TextLibrary::get();
    EXPECT_EQ(lib.length_integer(0, 0), 1);
    EXPECT_EQ(lib.length_integer(0, 2), 2);
    EXPECT_EQ(lib.length_integer(-9, 2), 2);
    EXPECT_EQ(lib.length_integer(-100, 2), 3);
    EXPECT_EQ(lib.length_integer(kMin64, 0), 19);
    EXPECT_EQ(lib.length_integer(INT64_MAX, 25), 25);
}

}  // namespace

namespace {

// FormatOptions by value travels as one integer register holding the packed
// bits, so a host may pass formatOptionsRaw where the record is expected.
TEST(IntegerText, OptionsTravelAsTheirPackedBits) {
    using RawConvert = void (*)(uint8_t*, int32_t*, int32_t, int64_t, uint32_t);
    auto& lib = TextLibrary::get();
    const auto convert = reinterpret_cast<RawConvert>(reinterpret_cast<void*>(lib.convert_integer));
    Destination d;
    convert(d.dest(), d.index(), d.length(), 255, static_cast<uint32_t>(Raw(Options(kHex, -6, 4, 1))));
    EXPECT_EQ(d.text(), "00ff  ");
}

}  // namespace
