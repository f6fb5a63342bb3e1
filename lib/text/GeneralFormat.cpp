// The general number format: significant-digit rounding in place, then fixed
// or scientific notation. Writer and length function share the notation test
// and must agree for every record, since the field's spaces rest on the length.
#include "Runtime/Export/Math/Mathf.h"
#include "text/QuenchString.h"

namespace {

using quench::QuenchString::PutChar;

struct Notation {
    bool scientific;
    int32_t integerPositions;  // digits (or zeros) before the point; <= 0 writes a lone "0"
};

// Fixed for -3 <= scale <= nMaxDigits, scientific otherwise.
Notation ChooseNotation(int32_t scale, int32_t nMaxDigits) {
    const bool scientific = scale > nMaxDigits || scale < -3;
    return {scientific, scientific ? 1 : scale};
}

int32_t StringLength(const uint8_t* digits) {
    int32_t n = 0;
    while (digits[n] != 0) ++n;
    return n;
}

bool ShouldRoundUp(const NumberBuffer* number, int32_t firstCutPosition) {
    // Float digits arrive already rounded; they are only cut.
    if (number->numberKind == QUENCH_NUMBER_FLOAT) return false;
    return number->digits[firstCutPosition] >= '5';
}

constexpr FormatOptions kExponentOptions = {QUENCH_FORMAT_DECIMAL_FORCE_SIGN, 0, 2, 0};

}  // namespace

extern "C" {

// Keeps at most keepDigits significant digits: an Integer rounds half up
// (trailing nines collapse into a carry), a Float is cut; trailing zeros go.
// Writes only at or before the old NUL.
QUENCH_INTERNAL void quench_text_round_number(NumberBuffer* number, int32_t keepDigits) {
    uint8_t* digits = number->digits;
    int32_t i = 0;
    while (i < keepDigits && digits[i] != 0) ++i;
    if (i == keepDigits && ShouldRoundUp(number, i)) {
        while (i > 0 && digits[i - 1] == '9') --i;
        if (i > 0) {
            ++digits[i - 1];
        } else {
            digits[0] = '1';
            i = 1;
            number->scale = quench::Mathf::WrappingAdd(number->scale, 1);
        }
    } else {
        while (i > 0 && digits[i - 1] == '0') --i;
    }
    if (i == 0) number->scale = 0;
    digits[i] = 0;
    number->digitCount = i;
}

// The characters FormatGeneral writes when nothing is cut, saturated at
// INT32_MAX for records whose scale asks for more zeros than any buffer holds.
QUENCH_INTERNAL int32_t quench_text_length_format_general(const NumberBuffer* number, int32_t nMaxDigits) {
    const Notation notation = ChooseNotation(number->scale, nMaxDigits);
    const int64_t digitCount = StringLength(number->digits);
    int64_t p = notation.integerPositions;
    int64_t length = number->isNegative ? 1 : 0;
    int64_t used = 0;
    if (p > 0) {
        length += p;
        used = p < digitCount ? p : digitCount;
        p = 0;
    } else {
        length += 1;
    }
    const int64_t remaining = digitCount - used;
    if (remaining > 0 || p < 0) length += 1 + (p < 0 ? -p : 0) + remaining;
    if (notation.scientific) length += 2 + quench_text_length_integer(static_cast<int64_t>(number->scale) - 1, 2);
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// Follows the NUL, not digitCount, and changes nothing in the record. The
// first byte that does not fit ends the call.
QUENCH_INTERNAL void quench_text_format_general(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                                const NumberBuffer* number, int32_t nMaxDigits, uint8_t expChar) {
    const Notation notation = ChooseNotation(number->scale, nMaxDigits);
    const uint8_t* next = number->digits;
    int32_t p = notation.integerPositions;
    int32_t index = *destIndex;
    bool fits = true;

    if (number->isNegative) fits = PutChar(dest, index, destLength, '-');
    if (fits && p > 0) {
        // Digits while the string lasts, then zeros up to the point.
        for (int32_t i = 0; fits && i < p; ++i) {
            uint8_t c = '0';
            if (*next != 0) c = *next++;
            fits = PutChar(dest, index, destLength, c);
        }
        p = 0;
    } else if (fits) {
        fits = PutChar(dest, index, destLength, '0');
    }
    if (fits && (*next != 0 || p < 0)) {
        fits = PutChar(dest, index, destLength, '.');
        for (int32_t i = p; fits && i < 0; ++i) fits = PutChar(dest, index, destLength, '0');
        while (fits && *next != 0) fits = PutChar(dest, index, destLength, *next++);
    }
    if (fits && notation.scientific && PutChar(dest, index, destLength, expChar))
        quench_text_convert_integer(dest, &index, destLength, static_cast<int64_t>(number->scale) - 1,
                                    kExponentOptions);
    *destIndex = index;
}

QUENCH_INTERNAL void quench_text_format_general_path(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                                     NumberBuffer* number, int32_t nMaxDigits, FormatOptions options) {
    // One value of nMaxDigits serves rounding, the length and the writer.
    if (nMaxDigits < 1) nMaxDigits = number->digitCount;
    quench_text_round_number(number, nMaxDigits);
    const int32_t contentLength = quench_text_length_format_general(number, nMaxDigits);
    const int32_t width = quench::QuenchString::Alignment(options);
    if (!quench_text_align_left(dest, destIndex, destLength, width, contentLength)) return;
    const uint8_t expChar = quench::QuenchString::get_Uppercase(options) ? 'E' : 'e';
    quench_text_format_general(dest, destIndex, destLength, number, nMaxDigits, expChar);
    quench_text_align_right(dest, destIndex, destLength, width, contentLength);
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_text_format_general_export,
                   (uint8_t*, int32_t*, int32_t, const NumberBuffer*, int32_t, uint8_t), QUENCH_SYM_FORMAT_GENERAL,
                   quench_text_format_general);
QUENCH_EXPORT_WEAK(void, quench_text_round_number_export, (NumberBuffer*, int32_t), QUENCH_SYM_ROUND_NUMBER,
                   quench_text_round_number);
QUENCH_EXPORT_WEAK(int32_t, quench_text_length_format_general_export, (const NumberBuffer*, int32_t),
                   QUENCH_SYM_LENGTH_FORMAT_GENERAL, quench_text_length_format_general);
