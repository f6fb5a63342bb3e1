// The out-of-range reports of the three view instances.
#include "Runtime/Export/NativeArray/NativeArray.h"

#include "boundary/host_services.h"
#include "boundary/strings.h"

namespace {

// Placeholder wording until the exact report texts land.
[[noreturn]] void FailOutOfRangeError(const NativeArrayView*, int32_t) {
    static const char message[] = "Index is out of range.";
    quench::host::abort(quench_str_index_out_of_range_exception, message);
}

}  // namespace

extern "C" {
[[noreturn]] QUENCH_INTERNAL void quench_native_array_int_fail_out_of_range(const NativeArrayView* self,
                                                                            int32_t index) {
    FailOutOfRangeError(self, index);
}
[[noreturn]] QUENCH_INTERNAL void quench_native_array_intptr_fail_out_of_range(const NativeArrayView* self,
                                                                               int32_t index) {
    FailOutOfRangeError(self, index);
}
[[noreturn]] QUENCH_INTERNAL void quench_native_array_rectint_fail_out_of_range(const NativeArrayView* self,
                                                                                int32_t index) {
    FailOutOfRangeError(self, index);
}
}

QUENCH_EXPORT_WEAK(void, quench_native_array_int_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_INT, quench_native_array_int_fail_out_of_range);
QUENCH_EXPORT_WEAK(void, quench_native_array_intptr_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_INTPTR, quench_native_array_intptr_fail_out_of_range);
QUENCH_EXPORT_WEAK(void, quench_native_array_rectint_fail_out_of_range_export, (const NativeArrayView*, int32_t),
                   QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT, quench_native_array_rectint_fail_out_of_range);
