// The memory routines a compiler may call on its own (struct copies, zeroing).
//
// The library links against nothing, so these must be defined here. They are
// hidden: they satisfy the library's own references and are never exported.
// A hosted build of the library's sources takes them from the C library instead.
#if defined(QUENCH_FREESTANDING)

#include <stddef.h>

#include "boundary/memory.h"

extern "C" {

QUENCH_INTERNAL void* memcpy(void* dest, const void* src, size_t count) {
    quench_memcpy_avx2(dest, src, static_cast<int64_t>(count));
    return dest;
}

QUENCH_INTERNAL void* memset(void* dest, int value, size_t count) {
    // Compiler-emitted fills are small; larger ones go in 1 GiB pieces.
    auto* d = static_cast<unsigned char*>(dest);
    while (count > 0) {
        const size_t piece = count > 0x40000000u ? 0x40000000u : count;
        quench_memset_avx2(d, static_cast<uint8_t>(value), static_cast<int32_t>(piece));
        d += piece;
        count -= piece;
    }
    return dest;
}

}  // extern "C"

#endif
