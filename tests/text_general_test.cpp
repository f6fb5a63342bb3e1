// The general number format: rounding in place, fixed and scientific notation.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/text_library.hpp"

namespace {

using quench::test::Destination;
using quench::test::Options;
using quench::test::OwnedNumber;
using quench::test::Raw;
using quench::test::TextLibrary;

// Integers through Format for a 32-bit value, so conversion, FormatNumber and
// the general path run as one.
struct IntegerGeneralCase {
    // The generator at the end of the suite uses this as the test name, so it must be unique and
    // hold only letters, digits and underscores.
    const char* name;
    int32_t value;
    // The arguments of Options run kind, field width, precision and letter case. A positive width
    // pads in front of the text, a negative one behind it, and a nonzero last argument gives the
    // small exponent letter.
    FormatOptions options;
    int32_t destLength;
    // For the cut cases this is the beginning of the full text. Its length is also the index
    // expected after the call, because writing starts at 0.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const IntegerGeneralCase& c, std::ostream* os) { *os << c.name; }

// The plain tests below share this name without a clash, because the parameterized ones register
// as Cases/GeneralInteger.
class GeneralInteger : public ::testing::TestWithParam<IntegerGeneralCase> {};

TEST_P(GeneralInteger, WritesTheGeneralForm) {
    const IntegerGeneralCase& c = GetParam();
    Destination d(c.destLength);
    TextLibrary::get().format_int32(d.dest(), d.index(), d.length(), c.value, Raw(c.options));
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_EQ(d.destIndex(), static_cast<int32_t>(c.expected.size()));
    EXPECT_TRUE(d.intact());
}

constexpr uint8_t kGen = QUENCH_FORMAT_GENERAL;

// The exponent is the scale minus one, and the scientific form is taken when the scale exceeds the
// precision. For 12345 at precision 3 the digits become "123" with scale 5, and 5 > 3 gives
// 1.23E+04. For 123 the scale is 3, so the text stays plain. A carry can move the scale: 99 at
// precision 1 becomes "1" with scale 3, hence 1E+02.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralInteger,
    ::testing::Values(IntegerGeneralCase{"Scientific", 12345, Options(kGen, 0, 3), 200, "1.23E+04"},
                      // The cut-off 9 rounds up, the kept 9 carries and is dropped.
                      IntegerGeneralCase{"CarryDropsNines", 12995, Options(kGen, 0, 3), 200, "1.3E+04"},
                      IntegerGeneralCase{"AllNines", 999, Options(kGen, 0, 2), 200, "1E+03"},
                      IntegerGeneralCase{"NinetyNine", 99, Options(kGen, 0, 1), 200, "1E+02"},
                      IntegerGeneralCase{"HalfRoundsUp", 15, Options(kGen, 0, 1), 200, "2E+01"},
                      IntegerGeneralCase{"BelowHalf", 14, Options(kGen, 0, 1), 200, "1E+01"},
                      IntegerGeneralCase{"ScaleEqualsDigits", 123, Options(kGen, 0, 3), 200, "123"},
                      // Trimmed to "12" with scale 4, still written in plain decimal.
                      IntegerGeneralCase{"TrimmedButFixed", 1200, Options(kGen, 0, 6), 200, "1200"},
                      IntegerGeneralCase{"LowercaseExponent", 1200, Options(kGen, 0, 3, 1), 200, "1.2e+03"},
                      IntegerGeneralCase{"FieldBefore", -95, Options(kGen, 12, 1), 200, "      -1E+02"},
                      IntegerGeneralCase{"FieldAfter", -95, Options(kGen, -12, 1), 200, "-1E+02      "},
                      IntegerGeneralCase{"ZeroPrecision1", 0, Options(kGen, 0, 1), 200, "0"},
                      IntegerGeneralCase{"ZeroPrecision5", 0, Options(kGen, 0, 5), 200, "0"},
                      IntegerGeneralCase{"Min32", INT32_MIN, Options(kGen, 0, 2), 200, "-2.1E+09"},
                      // Kinds above Hexadecimal: precision 0 means all digits.
                      IntegerGeneralCase{"Kind7AllDigits", -120, Options(7), 200, "-120"},
                      IntegerGeneralCase{"Kind7Precision2", 12345, Options(7, 0, 2), 200, "1.2E+04"},
                      // Cut by the destination, at every stage of the text.
                      IntegerGeneralCase{"CutInFraction", 12345, Options(kGen, 0, 3), 3, "1.2"},
                      IntegerGeneralCase{"CutAfterLetter", 12345, Options(kGen, 0, 3), 5, "1.23E"},
                      IntegerGeneralCase{"CutAfterSign", 12345, Options(kGen, 0, 3), 6, "1.23E+"},
                      IntegerGeneralCase{"CutInExponent", 12345, Options(kGen, 0, 3), 7, "1.23E+0"},
                      IntegerGeneralCase{"CutTrailingField", -95, Options(kGen, -12, 1), 8, "-1E+02  "},
                      IntegerGeneralCase{"CutLeadingField", -95, Options(kGen, 12, 1), 4, "    "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Checks the rounding step alone, without any text. Rounding goes half up on the magnitude, then
// trailing zeros are dropped from the digits while the scale keeps the size of the number.
TEST(GeneralInteger, RoundsTheRecordInPlace) {
    auto& lib = TextLibrary::get();
    struct Case {
        int64_t value;
        // Number of leading digits to keep. With 0 the first digit still decides: 5 rounds up to
        // "1" with scale 2, which is 10, while 4 leaves no digits and scale 0. A negative count
        // also leaves zero.
        int32_t keep;
        std::string digits;
        // Position of the decimal point counted from the first digit, so the value is 0.digits
        // times ten to this power: "12" with scale 4 is 1200.
        int32_t scale;
    } cases[] = {
        {12345, 3, "123", 5},
        {12995, 3, "13", 5},
        {999, 2, "1", 4},
        {1200, 6, "12", 4},
        {0, 1, "", 0},
        {-95, 1, "1", 3},
        {5, 0, "1", 2},
        {4, 0, "", 0},
        {77, -1, "", 0},
        {100, 3, "1", 3},
        {INT64_MIN, 19, "9223372036854775808", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.value << " keep " << c.keep);
        OwnedNumber n = OwnedNumber::Integer(c.value);
        const std::vector<uint8_t> before = n.storage;
        lib.round_number(&n.record, c.keep);
        EXPECT_EQ(n.digits(), c.digits);
        EXPECT_EQ(n.record.digitCount, static_cast<int32_t>(c.digits.size()));
        EXPECT_EQ(n.record.scale, c.scale);
        // The sign is kept apart from the digits, so -95 rounds away from zero to -100 just as 95
        // rounds to 100.
        EXPECT_EQ(n.record.isNegative, c.value < 0);
        EXPECT_EQ(n.record.numberKind, QUENCH_NUMBER_INTEGER);
        EXPECT_EQ(n.storage.size(), before.size());
    }
}

// FormatNumber rounds the caller's own record, so digits cut by one call are gone for the next. A
// caller that needs the full number again must build a new record.
TEST(GeneralInteger, FormatNumberLeavesTheRecordRounded) {
    OwnedNumber n = OwnedNumber::Integer(12345);
    Destination d;
    TextLibrary::get().format_number(d.dest(), d.index(), d.length(), &n.record, 3, Options(kGen, 0, 3));
    EXPECT_EQ(d.text(), "1.23E+04");
    EXPECT_EQ(n.digits(), "123");
    EXPECT_EQ(n.record.digitCount, 3);
    // The scale stays 5 though three digits remain, so the record now stands for 12300.
    EXPECT_EQ(n.record.scale, 5);
}

TEST(GeneralInteger, FullDestinationStillRoundsTheRecord) {
    OwnedNumber n = OwnedNumber::Integer(12995);
    // Capacity 4 with the write position already at 4, so neither the field's spaces nor a digit
    // can be stored. The rounding must not depend on there being room.
    Destination d(4, 4);
    TextLibrary::get().format_number(d.dest(), d.index(), d.length(), &n.record, 3, Options(kGen, 5, 3));
    EXPECT_EQ(d.destIndex(), 4);
    EXPECT_TRUE(d.intact());
    EXPECT_EQ(n.digits(), "13");
    EXPECT_EQ(n.record.scale, 5);
}

// Float records built by hand, written through FormatNumber with options 0.
struct FloatCase {
    const char* name;
    std::string digits;
    // Fixed notation reaches down to scale -3, which puts three zeros after the point. At -4 the
    // text turns scientific with exponent -5.
    int32_t scale;
    bool negative;
    // Largest number of digits to write. A value below 1 means all of them, and the length check
    // swaps in the digit count because it calls the length function directly.
    int32_t nMaxDigits;
    std::string expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

class GeneralFloat : public ::testing::TestWithParam<FloatCase> {};

TEST_P(GeneralFloat, WritesFixedOrScientific) {
    const FloatCase& c = GetParam();
    auto& lib = TextLibrary::get();
    OwnedNumber n(c.digits, QUENCH_NUMBER_FLOAT, c.scale, c.negative);
    Destination d;
    lib.format_number(d.dest(), d.index(), d.length(), &n.record, c.nMaxDigits, Options(kGen));
    EXPECT_EQ(d.text(), c.expected);
    EXPECT_TRUE(d.intact());
    // The length function counts what the writer wrote, for the rounded record.
    EXPECT_EQ(
        lib.length_format_general(&n.record, c.nMaxDigits < 1 ? static_cast<int32_t>(c.digits.size()) : c.nMaxDigits),
        static_cast<int32_t>(c.expected.size()));
}

// Unlike integers, float records lose surplus digits without rounding: "123456789" with scale 3
// and a limit of 4 keeps "1234" and gives -123.4. The upper bound for fixed notation is the digit
// limit, so "7" with scale 6 and limit 6 is filled up with zeros to 700000.
INSTANTIATE_TEST_SUITE_P(Cases, GeneralFloat,
                         ::testing::Values(FloatCase{"ZerosAfterPoint2", "1234", -2, false, 0, "0.001234"},
                                           FloatCase{"ZerosAfterPoint3", "1234", -3, false, 0, "0.0001234"},
                                           FloatCase{"NegativeExponent", "1234", -4, false, 0, "1.234E-05"},
                                           // Cut, not rounded up.
                                           FloatCase{"CutNotRounded", "15", 1, false, 1, "1"},
                                           FloatCase{"Fraction", "123456789", 3, true, 4, "-123.4"},
                                           FloatCase{"ScaleZero", "5", 0, false, 0, "0.5"},
                                           // Trimmed to nothing, the sign stays.
                                           FloatCase{"NegativeZero", "0", 1, true, 1, "-0"},
                                           FloatCase{"EmptyDigits", "", 0, false, 0, "0"},
                                           FloatCase{"TrailingZerosTrimmed", "120000", 2, false, 0, "12"},
                                           FloatCase{"LargeScaleFixed", "7", 6, false, 6, "700000"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(GeneralFormat, WritesHandBuiltRecordsWithoutChangingThem) {
    auto& lib = TextLibrary::get();
    OwnedNumber n("987", QUENCH_NUMBER_FLOAT, -3, false);
    Destination d;
    // The last argument is written as the exponent letter just as it is given. This first text is
    // fixed, so the 'x' does not appear until the scale is raised.
    lib.format_general(d.dest(), d.index(), d.length(), &n.record, 5, 'x');
    EXPECT_EQ(d.text(), "0.000987");
    // Scale 40 is above the limit of 5, so the same digits now come out in scientific form with
    // exponent 39.
    n.record.scale = 40;
    Destination e;
    lib.format_general(e.dest(), e.index(), e.length(), &n.record, 5, 'x');
    EXPECT_EQ(e.text(), "9.87x+39");
    EXPECT_EQ(n.digits(), "987");
    EXPECT_EQ(n.record.scale, 40);
    // A scale so large the text could never fit: the length saturates, the writer stops at the capacity.
    n.record.scale = INT32_MAX;
    // The limit has to be INT32_MAX too: a smaller one would be exceeded by the scale and select
    // the short scientific form.
    EXPECT_EQ(lib.length_format_general(&n.record, INT32_MAX), INT32_MAX);
    Destination f(64);
    lib.format_general(f.dest(), f.index(), f.length(), &n.record, INT32_MAX, 'E');
    // Three digits and 61 filling zeros make up the capacity of 64.
    EXPECT_EQ(f.text(), "987" + std::string(61, '0'));
    EXPECT_TRUE(f.intact());
}

}  // namespace
