#include "boundary/memory.h"

#include <immintrin.h>

#if !defined(__AVX2__)
#error "memory.cpp needs AVX2 (-march=x86-64-v3)"
#endif

#include <quench/abi.h>

// No loops over single bytes here: a compiler may turn such a loop back into a
// call to memcpy or memset, which would call these routines again.

extern "C" QUENCH_INTERNAL void quench_memcpy_avx2(void* dest, const void* src, int64_t count) {
    if (count <= 0) return;
    auto* d = static_cast<uint8_t*>(dest);
    auto* s = static_cast<const uint8_t*>(src);
    const uint64_t n = static_cast<uint64_t>(count);
    if (n >= 32) {
        // Whole 32-byte blocks, then the last 32 bytes (overlapping the final block).
        uint64_t i = 0;
        for (; i + 128 <= n; i += 128) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 64));
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 96));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), a);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
        }
        for (; i + 32 <= n; i += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)));
        if (i < n)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + n - 32)));
    } else if (n >= 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), tail);
    } else if (n >= 8) {
        uint64_t head, tail;
        __builtin_memcpy(&head, s, 8);
        __builtin_memcpy(&tail, s + n - 8, 8);
        __builtin_memcpy(d, &head, 8);
        __builtin_memcpy(d + n - 8, &tail, 8);
    } else if (n >= 4) {
        uint32_t head, tail;
        __builtin_memcpy(&head, s, 4);
        __builtin_memcpy(&tail, s + n - 4, 4);
        __builtin_memcpy(d, &head, 4);
        __builtin_memcpy(d + n - 4, &tail, 4);
    } else {
        // 1 to 3 bytes: first, middle and last (some coincide).
        const uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
        d[0] = first;
        d[n / 2] = middle;
        d[n - 1] = last;
    }
}

extern "C" QUENCH_INTERNAL void quench_memset_avx2(void* dest, uint8_t value, int32_t count) {
    if (count <= 0) return;
    auto* d = static_cast<uint8_t*>(dest);
    const uint64_t n = static_cast<uint64_t>(count);
    if (n >= 32) {
        const __m256i v = _mm256_set1_epi8(static_cast<char>(value));
        uint64_t i = 0;
        for (; i + 32 <= n; i += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        if (i < n) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - 32), v);
    } else if (n >= 16) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), v);
    } else if (n >= 8) {
        const uint64_t v = 0x0101010101010101ull * value;
        __builtin_memcpy(d, &v, 8);
        __builtin_memcpy(d + n - 8, &v, 8);
    } else if (n >= 4) {
        const uint32_t v = 0x01010101u * value;
        __builtin_memcpy(d, &v, 4);
        __builtin_memcpy(d + n - 4, &v, 4);
    } else {
        d[0] = value;
        d[n / 2] = value;
        d[n - 1] = value;
    }
}

QUENCH_EXPORT_WEAK(void, quench_memcpy_export, (void*, const void*, int64_t), QUENCH_SYM_MEMCPY, quench_memcpy_avx2);
QUENCH_EXPORT_WEAK(void, quench_memset_export, (void*, uint8_t, int32_t), QUENCH_SYM_MEMSET, quench_memset_avx2);
