// The parallel-for driver of FindTightRectJob and the job's entry point.
#include <quench/abi.h>

#include "boundary/exports.h"
#include "boundary/host_services.h"
#include "jobs/FindTightRectJob.h"

extern "C" {

// Pulls ranges from the host until it has none left for this caller; the host
// restricts the job's views to each range before any index of it runs.
QUENCH_INTERNAL void quench_parallel_for_execute(void* jobData, intptr_t /*additionalPtr*/, void* bufferRangePatchData,
                                                 void* ranges, int32_t jobIndex) {
    int32_t beginIndex = 0;
    int32_t endIndex = 0;
    while (quench::host::get_work_stealing_range(ranges, jobIndex, &beginIndex, &endIndex)) {
        // The size is computed in 32 bits and may be 0 or negative: the host is told as is.
        quench::host::patch_buffer_min_max_ranges(
            bufferRangePatchData, jobData, beginIndex,
            static_cast<int32_t>(static_cast<uint32_t>(endIndex) - static_cast<uint32_t>(beginIndex)));
        for (int32_t index = beginIndex; index < endIndex; ++index)
            quench_find_tight_rect_execute(static_cast<FindTightRectJob*>(jobData), index);
    }
}

// The entry point is a bare forwarder.
QUENCH_INTERNAL void quench_tight_rect_entry(void* jobData, intptr_t additionalPtr, void* bufferRangePatchData,
                                             void* ranges, int32_t jobIndex) {
    quench_parallel_for_execute(jobData, additionalPtr, bufferRangePatchData, ranges, jobIndex);
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_parallel_for_execute_export, (void*, intptr_t, void*, void*, int32_t),
                   QUENCH_SYM_PARALLEL_FOR_EXECUTE, quench_parallel_for_execute);
QUENCH_EXPORT_GLOBAL(void, quench_tight_rect_entry_export, (void*, intptr_t, void*, void*, int32_t),
                     QUENCH_SYM_TIGHT_RECT_ENTRY, quench_tight_rect_entry);
