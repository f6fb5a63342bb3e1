// The five host-service slots and typed calls through them.
//
// The slots are the library's only mutable state: zero at load, written by
// quench.initialize with plain stores, read without synchronisation afterwards.
#pragma once

#include <quench/abi.h>

#include "boundary/exports.h"

extern "C" {
QUENCH_INTERNAL extern void* quench_slot_abort;
QUENCH_INTERNAL extern void* quench_slot_get_work_stealing_range;
QUENCH_INTERNAL extern void* quench_slot_patch_buffer_min_max_ranges;
QUENCH_INTERNAL extern void* quench_slot_check_read;
QUENCH_INTERNAL extern void* quench_slot_check_write;
}

namespace quench::host {

// The host's abort service must not return; if it does, the thread stops here.
[[noreturn]] inline void abort(const char* exceptionTypeName, const char* message) {
    reinterpret_cast<quench_abort_fn>(quench_slot_abort)(exceptionTypeName, message);
    QUENCH_TRAP();
}

inline bool get_work_stealing_range(void* ranges, int32_t jobIndex, int32_t* beginIndex, int32_t* endIndex) {
    return reinterpret_cast<quench_get_work_stealing_range_fn>(quench_slot_get_work_stealing_range)(
        ranges, jobIndex, beginIndex, endIndex);
}

inline void patch_buffer_min_max_ranges(void* bufferRangePatchData, void* jobData, int32_t startIndex,
                                        int32_t rangeSize) {
    reinterpret_cast<quench_patch_buffer_min_max_ranges_fn>(quench_slot_patch_buffer_min_max_ranges)(
        bufferRangePatchData, jobData, startIndex, rangeSize);
}

inline void check_read(const AtomicSafetyHandle* handleCopy) {
    reinterpret_cast<quench_check_access_fn>(quench_slot_check_read)(handleCopy);
}

inline void check_write(const AtomicSafetyHandle* handleCopy) {
    reinterpret_cast<quench_check_access_fn>(quench_slot_check_write)(handleCopy);
}

}  // namespace quench::host
