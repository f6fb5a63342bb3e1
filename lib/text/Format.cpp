// Field padding and Format for a byte string.
#include "boundary/host_services.h"
#include "boundary/memory.h"
#include "boundary/strings.h"
#include "text/QuenchString.h"

namespace {

[[noreturn]] void ReportNull(const char* argumentName) {
    quench::host::abort(quench_str_argument_null_exception, argumentName);
}

}  // namespace

extern "C" {

// Spaces before a field of `width` characters. A full buffer before the last
// space gives false; one that fills exactly with the last space gives true.
QUENCH_INTERNAL bool quench_text_align_left(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t width,
                                            int32_t contentLength) {
    if (width <= 0 || width <= contentLength) return true;
    // 64 bits: a negative contentLength may push the count past INT32_MAX.
    int64_t spaces = static_cast<int64_t>(width) - contentLength;
    int32_t index = *destIndex;
    for (; spaces > 0; --spaces) {
        if (!quench::QuenchString::PutChar(dest, index, destLength, ' ')) {
            *destIndex = index;
            return false;
        }
    }
    *destIndex = index;
    return true;
}

// Spaces after the field when `width` is negative. The negation wraps in 32
// bits, so -128 asks for 128 characters and INT32_MIN for none.
QUENCH_INTERNAL bool quench_text_align_right(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t width,
                                             int32_t contentLength) {
    if (width >= 0) return true;
    const int32_t field = static_cast<int32_t>(0u - static_cast<uint32_t>(width));
    return quench_text_align_left(dest, destIndex, destLength, field, contentLength);
}

// Exactly srcLength bytes of `src` (NULs included) in a field of the options'
// alignment. The null tests run only when something would be stored; a null
// `dest` is refused before its leading spaces so nothing is stored through it.
QUENCH_INTERNAL void quench_text_format_bytes(uint8_t* dest, int32_t* destIndex, int32_t destLength, const uint8_t* src,
                                              int32_t srcLength, int32_t formatOptionsRaw) {
    const int32_t alignment = quench::QuenchString::Alignment(quench::QuenchString::UnpackOptions(formatOptionsRaw));
    if (dest == nullptr && *destIndex < destLength && (srcLength > 0 || alignment > 0))
        ReportNull(quench_str_destination);

    if (!quench_text_align_left(dest, destIndex, destLength, alignment, srcLength)) return;

    const int64_t room = static_cast<int64_t>(destLength) - *destIndex;
    const int64_t count = room < srcLength ? room : srcLength;
    if (count <= 0) return;
    // The address actually written, computed without null-pointer arithmetic.
    if (reinterpret_cast<uintptr_t>(dest) + static_cast<uintptr_t>(static_cast<intptr_t>(*destIndex)) == 0)
        ReportNull(quench_str_destination);
    if (src == nullptr) ReportNull(quench_str_source);

    quench_memcpy_avx2(dest + *destIndex, src, count);
    *destIndex += static_cast<int32_t>(count);

    // Trailing spaces follow srcLength: after a cut the buffer is full and none fit.
    quench_text_align_right(dest, destIndex, destLength, alignment, srcLength);
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_text_format_bytes_export,
                   (uint8_t*, int32_t*, int32_t, const uint8_t*, int32_t, int32_t), QUENCH_SYM_FORMAT_BYTES,
                   quench_text_format_bytes);
QUENCH_EXPORT_WEAK(bool, quench_text_align_left_export, (uint8_t*, int32_t*, int32_t, int32_t, int32_t),
                   QUENCH_SYM_ALIGN_LEFT, quench_text_align_left);
QUENCH_EXPORT_WEAK(bool, quench_text_align_right_export, (uint8_t*, int32_t*, int32_t, int32_t, int32_t),
                   QUENCH_SYM_ALIGN_RIGHT, quench_text_align_right);
