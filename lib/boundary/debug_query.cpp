// The top-level debug query and module 2's (empty) query.
#include <quench/abi.h>

#include "boundary/debug_tables.h"
#include "boundary/exports.h"

extern "C" {

// Module 2 (the blit) has no methods with source positions.
QUENCH_INTERNAL int64_t quench_debug_query_2(int32_t /*queryKind*/) { return 0; }

QUENCH_INTERNAL int64_t quench_debug_query(int32_t moduleNumber, int32_t queryKind) {
    switch (moduleNumber) {
    case 0:
        if (queryKind == QUENCH_DEBUG_LIBRARY_VERSION) return 0x20000;
        if (queryKind == QUENCH_DEBUG_MODULE_COUNT) return 2;
        return 0;
    case 1: return quench_debug_query_1(queryKind);
    case 2: return quench_debug_query_2(queryKind);
    default: return 0;
    }
}

}  // extern "C"

QUENCH_EXPORT_GLOBAL(int64_t, quench_debug_query_export, (int32_t, int32_t), QUENCH_SYM_DEBUG_QUERY,
                     quench_debug_query);
QUENCH_EXPORT_GLOBAL(int64_t, quench_debug_query_2_export, (int32_t), QUENCH_SYM_DEBUG_QUERY_2, quench_debug_query_2);
