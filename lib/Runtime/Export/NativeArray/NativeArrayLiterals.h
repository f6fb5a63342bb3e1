// The constant pieces of the out-of-range messages, each stored as an unsigned
// 16-bit character count, the characters and a NUL, byte-packed. The count is
// what the reports hand to Format as the length of the piece.
#pragma once

#include <stdint.h>

#include "boundary/exports.h"

namespace quench::NativeArray {

// Byte-packed by pragma: an attribute would be copied onto the exported aliases.
#pragma pack(push, 1)
template <int Count>
struct LengthPrefixedString {
    uint16_t count;
    char chars[Count + 1];

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(chars); }
    static_assert(Count >= 0 && Count <= 0xFFFF);
};
#pragma pack(pop)

// Builds the record from a literal; its count is the literal's length.
template <int Size>
consteval LengthPrefixedString<Size - 1> MakeLengthPrefixed(const char (&text)[Size]) {
    LengthPrefixedString<Size - 1> piece{};
    piece.count = static_cast<uint16_t>(Size - 1);
    for (int i = 0; i < Size; ++i) piece.chars[i] = text[i];
    return piece;
}

}  // namespace quench::NativeArray

extern "C" {
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<6> quench_literal_index;
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<21> quench_literal_out_of_range_of;
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<9> quench_literal_length;
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<45> quench_literal_out_of_restricted_range;
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<3> quench_literal_range_separator;
QUENCH_INTERNAL extern const quench::NativeArray::LengthPrefixedString<22> quench_literal_in_read_write_buffer;
}
