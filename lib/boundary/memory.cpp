/*
 * Out-of-line byte copy and fill behind the exported memcpy and memset symbols. Both take a signed
 * count and return early unless it is positive, then work in unsigned lengths. The copy defers to
 * the inline Copy, while the fill picks a store width by size and covers the remainder with
 * overlapping stores.
 */
#include "boundary/memory.h"

#include <quench/abi.h>

// No loops over single bytes here: a compiler may turn such a loop back into a
// call to memcpy or memset, which would call these routines again.

extern "C" QUENCH_INTERNAL void quench_memcpy_avx2(void* dest, const void* src, int64_t count) {
    // Without this test a negative count would turn into a huge unsigned length, and zero would
    // still touch a byte.
    if (count <= 0) return;
    quench::memory::Copy(static_cast<uint8_t*>(dest), static_cast<const uint8_t*>(src), static_cast<uint64_t>(count));
}

extern "C" QUENCH_INTERNAL void quench_memset_avx2(void* dest, uint8_t value, int32_t count) {
    if (count <= 0) return;
    auto* d = static_cast<uint8_t*>(dest);
    const uint64_t n = static_cast<uint64_t>(count);
    if (n >= 32) {
        const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
        uint64_t i = 0;
        for (; i + 32 <= n; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        // For n = 70 the loop fills bytes 0 to 63 and this store fills 38 to 69.
        if (i < n) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32), v);
    } else if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), v);
    } else if (n >= 8) {
        // The multiplication repeats the byte in all eight positions: 0xAB gives
        // 0xABABABABABABABAB.
        const uint64_t v = 0x0101010101010101ull * value;
        __builtin_memcpy(d, &v, 8);
        __builtin_memcpy(d + n - 8, &v, 8);
    } else if (n >= 4) {
        const uint32_t v = 0x01010101u * value;
        __builtin_memcpy(d, &v, 4);
        __builtin_memcpy(d + n - 4, &v, 4);
    } else {
        // Indices for n = 1 are 0, 0, 0; for 2 they are 0, 1, 1; for 3 they are 0, 1, 2.
        d[0] = value;
        d[n / 2] = value;
        d[n - 1] = value;
    }
}

QUENCH_EXPORT_WEAK(void, quench_memcpy_export, (void*, const void*, int64_t), QUENCH_SYM_MEMCPY, quench_memcpy_avx2);
QUENCH_EXPORT_WEAK(void, quench_memset_export, (void*, uint8_t, int32_t), QUENCH_SYM_MEMSET, quench_memset_avx2);
