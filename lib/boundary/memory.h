// The library's byte copy and byte fill (AVX2), used by the text routines, the
// blit, and every memcpy or memset the compiler emits on its own.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#if !defined(__AVX2__)
#error "the library's memory routines need AVX2 (-march=x86-64-v3)"
#endif

#include "boundary/exports.h"

extern "C" {
// Copies count bytes; nothing for count <= 0. The ranges must not overlap.
QUENCH_INTERNAL void quench_memcpy_avx2(void* dest, const void* src, int64_t count);
// Fills count bytes with value; nothing for count <= 0.
QUENCH_INTERNAL void quench_memset_avx2(void* dest, uint8_t value, int32_t count);
}

// The copy itself, inlined where a caller copies many short pieces (the blit's
// rows) and the call would cost as much as the copy. No loop here moves single
// bytes: a compiler may turn such a loop back into a call to memcpy.
namespace quench::memory {

inline __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void Store32(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Copies n > 256 bytes: the first 32 unaligned, then 128-byte blocks with the
// stores aligned to 32 (an unaligned store that crosses a cache line costs two),
// then the last 128 bytes unaligned, overlapping what the loop stored.
__attribute__((always_inline)) inline void CopyLong(uint8_t* d, const uint8_t* s, uint64_t n) {
    const __m256i head = Load32(s);
    const __m256i t0 = Load32(s + n - 128), t1 = Load32(s + n - 96), t2 = Load32(s + n - 64), t3 = Load32(s + n - 32);
    Store32(d, head);
    // The first 32-byte boundary after d.
    uint64_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
    for (; i + 128 < n; i += 128) {
        const __m256i a = Load32(s + i), b = Load32(s + i + 32), c = Load32(s + i + 64), e = Load32(s + i + 96);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 64), c);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + i + 96), e);
    }
    Store32(d + n - 128, t0);
    Store32(d + n - 96, t1);
    Store32(d + n - 64, t2);
    Store32(d + n - 32, t3);
}

// Copies 129 to 256 bytes: four 32-byte pieces from each end, overlapping.
__attribute__((always_inline)) inline void Copy129To256(uint8_t* d, const uint8_t* s, uint64_t n) {
    const __m256i a = Load32(s), b = Load32(s + 32), c = Load32(s + 64), e = Load32(s + 96);
    const __m256i f = Load32(s + n - 128), g = Load32(s + n - 96), h = Load32(s + n - 64), k = Load32(s + n - 32);
    Store32(d, a);
    Store32(d + 32, b);
    Store32(d + 64, c);
    Store32(d + 96, e);
    Store32(d + n - 128, f);
    Store32(d + n - 96, g);
    Store32(d + n - 64, h);
    Store32(d + n - 32, k);
}

// Copies n > 0 bytes between ranges that do not overlap.
__attribute__((always_inline)) inline void Copy(uint8_t* d, const uint8_t* s, uint64_t n) {
    if (n > 64) {
        if (n > 128) {
            if (n > 256)
                CopyLong(d, s, n);
            else
                Copy129To256(d, s, n);
            return;
        }
        // 65 to 128: two 32-byte pieces from each end.
        const __m256i a = Load32(s), b = Load32(s + 32), c = Load32(s + n - 64), e = Load32(s + n - 32);
        Store32(d, a);
        Store32(d + 32, b);
        Store32(d + n - 64, c);
        Store32(d + n - 32, e);
    } else if (n >= 32) {
        // 32 to 64: one piece from each end, overlapping in the middle.
        const __m256i a = Load32(s), b = Load32(s + n - 32);
        Store32(d, a);
        Store32(d + n - 32, b);
    } else if (n >= 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + n - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 16), b);
    } else if (n >= 8) {
        uint64_t a, b;
        __builtin_memcpy(&a, s, 8);
        __builtin_memcpy(&b, s + n - 8, 8);
        __builtin_memcpy(d, &a, 8);
        __builtin_memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        __builtin_memcpy(&a, s, 4);
        __builtin_memcpy(&b, s + n - 4, 4);
        __builtin_memcpy(d, &a, 4);
        __builtin_memcpy(d + n - 4, &b, 4);
    } else {
        // 1 to 3 bytes: first, middle and last (some coincide).
        const uint8_t first = s[0], middle = s[n / 2], last = s[n - 1];
        d[0] = first;
        d[n / 2] = middle;
        d[n - 1] = last;
    }
}

// Copies n > 0 bytes with the processor's string move (rep movsb), which on
// processors with fast string copies moves whole cache lines at a time and
// writes a line without first reading it in, so that long copies outrun any
// loop of vector loads and stores. It starts slower than a vector loop, and
// more so when the destination is not cached, so short copies keep the loop.
__attribute__((always_inline)) inline void CopyString(uint8_t* d, const uint8_t* s, uint64_t n) {
    // Direction flag clear (the calling convention guarantees it): forward, one byte per count.
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
}

// Copies n >= 128 bytes, writing the destination's whole 64-byte lines with
// streaming stores that bypass the caches (no read of the old line, no eviction
// of useful data) and the partial lines at either end with ordinary stores, so
// that no line takes both kinds. The caller issues an sfence after its last one.
__attribute__((always_inline)) inline void CopyStreaming(uint8_t* d, const uint8_t* s, uint64_t n) {
    const uintptr_t da = reinterpret_cast<uintptr_t>(d);
    const uint64_t first = ((da + 63) & ~uintptr_t{63}) - da;  // first line boundary at or after d
    const uint64_t last = ((da + n) & ~uintptr_t{63}) - da;    // last line boundary at or before d + n
    if (first > 0) Copy(d, s, first);
    for (uint64_t i = first; i < last; i += 64) {
        const __m256i a = Load32(s + i), b = Load32(s + i + 32);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 32), b);
    }
    if (last < n) Copy(d + last, s + last, n - last);
}

}  // namespace quench::memory
