#include "boundary/debug_tables.h"

#include <quench/abi.h>

// Placeholder until the tables land.
extern "C" QUENCH_INTERNAL int64_t quench_debug_query_1(int32_t /*queryKind*/) { return 0; }

QUENCH_EXPORT_GLOBAL(int64_t, quench_debug_query_1_export, (int32_t), QUENCH_SYM_DEBUG_QUERY_1,
                     quench_debug_query_1);
