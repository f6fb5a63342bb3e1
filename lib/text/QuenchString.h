// QuenchString: bounded single-byte text formatting into a caller's buffer.
//
// Every writer takes the text destination first: `dest`, the write position
// `destIndex` (advanced in place) and the capacity `destLength`. A byte is
// stored at dest[destIndex] only while destIndex < destLength; what does not fit
// is dropped, no terminator is ever written, and a full buffer is not an error.
// Each writer knows the exact length of its text before it stores anything, so
// field padding goes straight into the destination.
//
// The writers other than Format for a byte string require a non-null `dest`
// whenever there is room left; `destIndex` is never negative on entry.
#pragma once

#include <quench/abi.h>

#include "boundary/exports.h"

extern "C" {
QUENCH_INTERNAL void quench_text_format_bytes(uint8_t* dest, int32_t* destIndex, int32_t destLength, const uint8_t* src,
                                              int32_t srcLength, int32_t formatOptionsRaw);
QUENCH_INTERNAL void quench_text_format_int32(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t value,
                                              int32_t formatOptionsRaw);
QUENCH_INTERNAL void quench_text_convert_integer(uint8_t* dest, int32_t* destIndex, int32_t destLength, int64_t value,
                                                 FormatOptions options);
QUENCH_INTERNAL void quench_text_convert_unsigned(uint8_t* dest, int32_t* destIndex, int32_t destLength, uint64_t value,
                                                  FormatOptions options);
QUENCH_INTERNAL void quench_text_format_number(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                               NumberBuffer* number, int32_t nMaxDigits, FormatOptions options);
QUENCH_INTERNAL void quench_text_format_general(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                                const NumberBuffer* number, int32_t nMaxDigits, uint8_t expChar);
// Step 2 of FormatNumber for General and every kind above Hexadecimal: rounds
// the record in place, then writes it in fixed or scientific notation.
QUENCH_INTERNAL void quench_text_format_general_path(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                                     NumberBuffer* number, int32_t nMaxDigits, FormatOptions options);
QUENCH_INTERNAL void quench_text_round_number(NumberBuffer* number, int32_t keepDigits);
QUENCH_INTERNAL int32_t quench_text_length_format_general(const NumberBuffer* number, int32_t nMaxDigits);
QUENCH_INTERNAL int32_t quench_text_length_integer(int64_t value, int32_t minDigits);
QUENCH_INTERNAL bool quench_text_align_left(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t width,
                                            int32_t contentLength);
QUENCH_INTERNAL bool quench_text_align_right(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t width,
                                             int32_t contentLength);
}

namespace quench::QuenchString {

// The packed form: kind in bits 0-7, alignment 8-15, precision 16-23, lowercase 24-31.
inline FormatOptions UnpackOptions(int32_t formatOptionsRaw) {
    const uint32_t raw = static_cast<uint32_t>(formatOptionsRaw);
    FormatOptions options;
    options.kind = static_cast<uint8_t>(raw);
    options.alignment = static_cast<int8_t>(static_cast<uint8_t>(raw >> 8));
    options.precision = static_cast<uint8_t>(raw >> 16);
    options.lowercase = static_cast<uint8_t>(raw >> 24);
    return options;
}

inline int32_t GetBase(FormatOptions options) { return options.kind == QUENCH_FORMAT_HEXADECIMAL ? 16 : 10; }
inline bool get_Uppercase(FormatOptions options) { return options.lowercase == 0; }
inline int32_t Alignment(FormatOptions options) { return options.alignment; }

// The one place a single character is stored: false once the buffer is full.
inline bool PutChar(uint8_t* dest, int32_t& destIndex, int32_t destLength, uint8_t c) {
    if (destIndex >= destLength) return false;
    dest[destIndex] = c;
    ++destIndex;
    return true;
}

// A digit value (its magnitude) as an ASCII digit or letter.
inline uint8_t ValueToIntegerChar(int32_t digitValue, bool uppercase) {
    const int32_t d = digitValue < 0 ? -digitValue : digitValue;
    if (d < 10) return static_cast<uint8_t>('0' + d);
    return static_cast<uint8_t>((uppercase ? 'A' : 'a') + d - 10);
}

// Reference-style forwarders for the library's own callers.
inline void Format(uint8_t* dest, int32_t& destIndex, int32_t destLength, const uint8_t* src, int32_t srcLength,
                   int32_t formatOptionsRaw) {
    quench_text_format_bytes(dest, &destIndex, destLength, src, srcLength, formatOptionsRaw);
}
inline void Format(uint8_t* dest, int32_t& destIndex, int32_t destLength, int32_t value, int32_t formatOptionsRaw) {
    quench_text_format_int32(dest, &destIndex, destLength, value, formatOptionsRaw);
}
inline bool AlignLeft(uint8_t* dest, int32_t& destIndex, int32_t destLength, int32_t width, int32_t contentLength) {
    return quench_text_align_left(dest, &destIndex, destLength, width, contentLength);
}
inline bool AlignRight(uint8_t* dest, int32_t& destIndex, int32_t destLength, int32_t width, int32_t contentLength) {
    return quench_text_align_right(dest, &destIndex, destLength, width, contentLength);
}

}  // namespace quench::QuenchString
