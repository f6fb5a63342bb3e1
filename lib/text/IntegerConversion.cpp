// Integers to digit strings, handed to FormatNumber as NumberBuffer records.
#include "text/QuenchString.h"

namespace {

using quench::QuenchString::ValueToIntegerChar;

// 20 digits for UINT64_MAX, plus the NUL.
constexpr int kDigitBufferSize = 21;

// The base is a template argument so that every division is by a constant.
// Signed division truncates toward zero; the value is never negated, so
// INT64_MIN is handled without overflow (its remainders are <= 0).
template <int64_t Base>
int32_t CountSignedDigits(int64_t value) {
    int32_t count = 0;
    do {
        value /= Base;
        ++count;
    } while (value != 0);
    return count;
}

template <uint64_t Base>
int32_t CountUnsignedDigits(uint64_t value) {
    int32_t count = 1;
    while (value >= Base) {
        value /= Base;
        ++count;
    }
    return count;
}

template <int64_t Base>
void WriteSignedDigits(uint8_t* digits, int32_t count, int64_t value, bool uppercase) {
    for (int32_t position = count - 1; position >= 0; --position) {
        digits[position] = ValueToIntegerChar(static_cast<int32_t>(value % Base), uppercase);
        value /= Base;
    }
}

template <uint64_t Base>
void WriteUnsignedDigits(uint8_t* digits, int32_t count, uint64_t value, bool uppercase) {
    for (int32_t position = count - 1; position >= 0; --position) {
        digits[position] = ValueToIntegerChar(static_cast<int32_t>(value % Base), uppercase);
        value /= Base;
    }
}

// The digit buffer lives here, on this frame, until FormatNumber returns.
void FormatDigits(uint8_t* dest, int32_t* destIndex, int32_t destLength, uint8_t* digits, int32_t count,
                  bool isNegative, FormatOptions options) {
    digits[count] = 0;
    NumberBuffer number;
    number.digits = digits;
    number.numberKind = QUENCH_NUMBER_INTEGER;
    number.digitCount = count;
    number.scale = count;
    number.isNegative = isNegative;
    quench_text_format_number(dest, destIndex, destLength, &number, options.precision, options);
}

}  // namespace

extern "C" {

QUENCH_INTERNAL void quench_text_convert_integer(uint8_t* dest, int32_t* destIndex, int32_t destLength, int64_t value,
                                                 FormatOptions options) {
    uint8_t digits[kDigitBufferSize];
    const bool uppercase = quench::QuenchString::get_Uppercase(options);
    int32_t count;
    if (quench::QuenchString::GetBase(options) == 16) {
        count = CountSignedDigits<16>(value);
        WriteSignedDigits<16>(digits, count, value, uppercase);
    } else {
        count = CountSignedDigits<10>(value);
        WriteSignedDigits<10>(digits, count, value, uppercase);
    }
    FormatDigits(dest, destIndex, destLength, digits, count, value < 0, options);
}

QUENCH_INTERNAL void quench_text_convert_unsigned(uint8_t* dest, int32_t* destIndex, int32_t destLength, uint64_t value,
                                                  FormatOptions options) {
    uint8_t digits[kDigitBufferSize];
    const bool uppercase = quench::QuenchString::get_Uppercase(options);
    int32_t count;
    if (quench::QuenchString::GetBase(options) == 16) {
        count = CountUnsignedDigits<16>(value);
        WriteUnsignedDigits<16>(digits, count, value, uppercase);
    } else {
        count = CountUnsignedDigits<10>(value);
        WriteUnsignedDigits<10>(digits, count, value, uppercase);
    }
    FormatDigits(dest, destIndex, destLength, digits, count, false, options);
}

// Hexadecimal takes the 32-bit pattern as unsigned (no sign); every other kind
// converts the value as signed.
QUENCH_INTERNAL void quench_text_format_int32(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t value,
                                              int32_t formatOptionsRaw) {
    const FormatOptions options = quench::QuenchString::UnpackOptions(formatOptionsRaw);
    if (options.kind == QUENCH_FORMAT_HEXADECIMAL)
        quench_text_convert_unsigned(dest, destIndex, destLength, static_cast<uint32_t>(value), options);
    else
        quench_text_convert_integer(dest, destIndex, destLength, value, options);
}

// Decimal digits of |value| (0 has one), at least minDigits; no sign counted.
QUENCH_INTERNAL int32_t quench_text_length_integer(int64_t value, int32_t minDigits) {
    const int32_t count = CountSignedDigits<10>(value);
    return count < minDigits ? minDigits : count;
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_text_format_int32_export, (uint8_t*, int32_t*, int32_t, int32_t, int32_t),
                   QUENCH_SYM_FORMAT_INT32, quench_text_format_int32);
QUENCH_EXPORT_WEAK(void, quench_text_convert_integer_export, (uint8_t*, int32_t*, int32_t, int64_t, FormatOptions),
                   QUENCH_SYM_CONVERT_INTEGER, quench_text_convert_integer);
QUENCH_EXPORT_WEAK(void, quench_text_convert_unsigned_export, (uint8_t*, int32_t*, int32_t, uint64_t, FormatOptions),
                   QUENCH_SYM_CONVERT_UNSIGNED, quench_text_convert_unsigned);
QUENCH_EXPORT_WEAK(int32_t, quench_text_length_integer_export, (int64_t, int32_t), QUENCH_SYM_LENGTH_INTEGER,
                   quench_text_length_integer);
