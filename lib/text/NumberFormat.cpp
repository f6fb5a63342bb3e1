// FormatNumber: a NumberBuffer as decimal or hexadecimal text, or on the general path.
#include "Runtime/Export/Math/Mathf.h"
#include "boundary/memory.h"
#include "text/QuenchString.h"

namespace {

using quench::QuenchString::PutChar;

// Sign, leading zeros, then the digits as they stand; stops at the first byte
// that does not fit. The copy also stops at a NUL, so a record whose
// digitCount overstates its string never reads past the string.
void FormatDecimalOrHexadecimal(uint8_t* dest, int32_t* destIndex, int32_t destLength, const NumberBuffer* number,
                                int32_t leadingZeros, bool plusSign) {
    int32_t index = *destIndex;
    if (number->isNegative || plusSign) {
        if (!PutChar(dest, index, destLength, number->isNegative ? '-' : '+')) return;
    }
    for (int32_t i = 0; i < leadingZeros; ++i) {
        if (!PutChar(dest, index, destLength, '0')) {
            *destIndex = index;
            return;
        }
    }
    int32_t digitCount = 0;
    while (digitCount < number->digitCount && number->digits[digitCount] != 0) ++digitCount;
    const int32_t room = index < destLength ? destLength - index : 0;
    const int32_t count = digitCount < room ? digitCount : room;
    quench_memcpy_avx2(dest + index, number->digits, count);
    *destIndex = index + count;
}

void FormatDecimalPath(uint8_t* dest, int32_t* destIndex, int32_t destLength, const NumberBuffer* number,
                       FormatOptions options, bool plusSign) {
    const int32_t precision = options.precision;
    // Wraps for a record whose digitCount is near INT32_MIN (no conversion builds one).
    const int32_t leadingZeros =
        precision > number->digitCount ? quench::Mathf::WrappingSub(precision, number->digitCount) : 0;
    int32_t contentLength = quench::Mathf::Max(number->digitCount, precision);
    if (number->isNegative || plusSign) contentLength = quench::Mathf::WrappingAdd(contentLength, 1);
    const int32_t width = quench::QuenchString::Alignment(options);
    if (!quench_text_align_left(dest, destIndex, destLength, width, contentLength)) return;
    FormatDecimalOrHexadecimal(dest, destIndex, destLength, number, leadingZeros, plusSign);
    quench_text_align_right(dest, destIndex, destLength, width, contentLength);
}

}  // namespace

extern "C" QUENCH_INTERNAL void quench_text_format_number(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                                          NumberBuffer* number, int32_t nMaxDigits,
                                                          FormatOptions options) {
    // An integer with General and no precision is plain decimal.
    uint8_t kind = options.kind;
    if (number->numberKind == QUENCH_NUMBER_INTEGER && kind == QUENCH_FORMAT_GENERAL && options.precision == 0)
        kind = QUENCH_FORMAT_DECIMAL;
    switch (kind) {
    case QUENCH_FORMAT_DECIMAL:
    case QUENCH_FORMAT_HEXADECIMAL: FormatDecimalPath(dest, destIndex, destLength, number, options, false); break;
    case QUENCH_FORMAT_DECIMAL_FORCE_SIGN: FormatDecimalPath(dest, destIndex, destLength, number, options, true); break;
    default: quench_text_format_general_path(dest, destIndex, destLength, number, nMaxDigits, options); break;
    }
}

QUENCH_EXPORT_WEAK(void, quench_text_format_number_export,
                   (uint8_t*, int32_t*, int32_t, NumberBuffer*, int32_t, FormatOptions), QUENCH_SYM_FORMAT_NUMBER,
                   quench_text_format_number);
