// The library's byte copy and byte fill (AVX2), used by the text routines, the
// blit, and every memcpy or memset the compiler emits on its own.
#pragma once

#include <stdint.h>

#include "boundary/exports.h"

extern "C" {
// Copies count bytes; nothing for count <= 0. The ranges must not overlap.
QUENCH_INTERNAL void quench_memcpy_avx2(void* dest, const void* src, int64_t count);
// Fills count bytes with value; nothing for count <= 0.
QUENCH_INTERNAL void quench_memset_avx2(void* dest, uint8_t value, int32_t count);
}
