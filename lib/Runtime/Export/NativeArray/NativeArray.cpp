// The out-of-range reports of the three view instances.
//
// Each message is composed on this frame into a buffer whose capacity exceeds
// the longest text it can hold, so no report is ever cut; the host's abort
// service gets the type name and the NUL-terminated message and must not return.
#include "Runtime/Export/NativeArray/NativeArray.h"

#include "Runtime/Export/Math/Mathf.h"
#include "Runtime/Export/NativeArray/NativeArrayLiterals.h"
#include "boundary/host_services.h"
#include "boundary/strings.h"
#include "text/QuenchString.h"

namespace {

using quench::QuenchString::Format;

// Longest plain text: 6 + 11 + 21 + 11 + 9 = 58 characters (both numbers "-2147483648").
constexpr int32_t kPlainCapacity = 59;
// Longest first line: 6 + 11 + 45 + 11 + 3 + 11 + 22 = 109 characters.
constexpr int32_t kRestrictedLineCapacity = 110;
constexpr int32_t kRestrictedCapacity = kRestrictedLineCapacity + quench::kRestrictedExplanationLength;

// The sums above, from the literals' own types: a longer literal fails the build
// rather than cutting a report.
template <typename Piece>
struct PieceLength;
template <int Count>
struct PieceLength<const quench::NativeArray::LengthPrefixedString<Count>> {
    static constexpr int32_t value = Count;
};
template <typename Piece>
constexpr int32_t kLengthOf = PieceLength<Piece>::value;
constexpr int32_t kLongestInt32 = 11;  // "-2147483648"
static_assert(kPlainCapacity == kLengthOf<decltype(quench_literal_index)> + kLongestInt32 +
                                    kLengthOf<decltype(quench_literal_out_of_range_of)> + kLongestInt32 +
                                    kLengthOf<decltype(quench_literal_length)> + 1,
              "the plain report's buffer must exceed its longest text by one");
static_assert(kRestrictedLineCapacity == kLengthOf<decltype(quench_literal_index)> + kLongestInt32 +
                                             kLengthOf<decltype(quench_literal_out_of_restricted_range)> +
                                             kLongestInt32 + kLengthOf<decltype(quench_literal_range_separator)> +
                                             kLongestInt32 + kLengthOf<decltype(quench_literal_in_read_write_buffer)> +
                                             1,
              "the restricted report's first line must exceed its longest text by one");

// Plain decimal, a minus sign when negative, no padding.
constexpr int32_t kPlainDecimal = 0;

template <int Count>
void Append(uint8_t* buffer, int32_t& index, int32_t capacity,
            const quench::NativeArray::LengthPrefixedString<Count>& piece) {
    Format(buffer, index, capacity, piece.bytes(), piece.count, kPlainDecimal);
}

[[noreturn]] void Deliver(const uint8_t* message) {
    quench::host::abort(quench_str_index_out_of_range_exception, reinterpret_cast<const char*>(message));
}

// "Index 10 is out of range of '10' Length."
[[noreturn, gnu::noinline]] void PlainReport(int32_t index, int32_t length) {
    uint8_t buffer[kPlainCapacity + 1];
    int32_t at = 0;
    Append(buffer, at, kPlainCapacity, quench_literal_index);
    Format(buffer, at, kPlainCapacity, index, kPlainDecimal);
    Append(buffer, at, kPlainCapacity, quench_literal_out_of_range_of);
    Format(buffer, at, kPlainCapacity, length, kPlainDecimal);
    Append(buffer, at, kPlainCapacity, quench_literal_length);
    buffer[at] = 0;
    Deliver(buffer);
}

// "Index 7 is out of restricted IJobParallelFor range [4...4] in ReadWriteBuffer.\n"
// followed by the explanation text.
[[noreturn, gnu::noinline]] void RestrictedReport(int32_t index, int32_t minIndex, int32_t maxIndex) {
    uint8_t buffer[kRestrictedCapacity + 1];
    int32_t at = 0;
    Append(buffer, at, kRestrictedLineCapacity, quench_literal_index);
    Format(buffer, at, kRestrictedLineCapacity, index, kPlainDecimal);
    Append(buffer, at, kRestrictedLineCapacity, quench_literal_out_of_restricted_range);
    Format(buffer, at, kRestrictedLineCapacity, minIndex, kPlainDecimal);
    Append(buffer, at, kRestrictedLineCapacity, quench_literal_range_separator);
    Format(buffer, at, kRestrictedLineCapacity, maxIndex, kPlainDecimal);
    Append(buffer, at, kRestrictedLineCapacity, quench_literal_in_read_write_buffer);
    Format(buffer, at, kRestrictedCapacity, reinterpret_cast<const uint8_t*>(quench_str_restricted_explanation),
           quench::kRestrictedExplanationLength, kPlainDecimal);
    buffer[at] = 0;
    Deliver(buffer);
}

// The element type plays no part: every instance words its report alike. An
// index at or past the length always gets the plain report; below it, a view
// whose window is not the whole [0, length - 1] gets the restricted one.
[[noreturn]] void FailOutOfRangeError(const NativeArrayView* self, int32_t index) {
    const int32_t length = quench::NativeArray::get_Length(*self);
    const int32_t minIndex = self->minIndex;
    const int32_t maxIndex = self->maxIndex;
    if (index >= length || (minIndex == 0 && maxIndex == quench::Mathf::WrappingSub(length, 1)))
        PlainReport(index, length);
    RestrictedReport(index, minIndex, maxIndex);
}

}  // namespace

extern "C" {
[[noreturn]] QUENCH_INTERNAL void quench_native_array_int_fail_out_of_range(const NativeArrayView* self,
                                                                            int32_t index) {
    FailOutOfRangeError(self, index);
}
[[noreturn]] QUENCH_INTERNAL void quench_native_array_intptr_fail_out_of_range(const NativeArrayView* self,
                                                                               int32_t index) {
    FailOutOfRangeError(self, index);
}
[[noreturn]] QUENCH_INTERNAL void quench_native_array_rectint_fail_out_of_range(const NativeArrayView* self,
                                                                                int32_t index) {
    FailOutOfRangeError(self, index);
}
}

QUENCH_EXPORT_WEAK(void, quench_native_array_int_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_INT, quench_native_array_int_fail_out_of_range);
QUENCH_EXPORT_WEAK(void, quench_native_array_intptr_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_INTPTR, quench_native_array_intptr_fail_out_of_range);
QUENCH_EXPORT_WEAK(void, quench_native_array_rectint_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT, quench_native_array_rectint_fail_out_of_range);
