// Module 1's debug metadata: counts and constant tables that map its code back
// to source positions.
#pragma once

#include <stdint.h>

#include "boundary/exports.h"

extern "C" {
// The answer to queryKind 0..11; 0 for every other kind (as unsigned).
QUENCH_INTERNAL int64_t quench_debug_query_1(int32_t queryKind);
}
