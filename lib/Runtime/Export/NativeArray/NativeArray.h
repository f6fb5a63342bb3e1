// Checked element access to the host's array views.
//
// Every access runs in one order: the index window, then the safety test, then
// the memory access. An index outside [minIndex, maxIndex] never reaches the
// safety test or memory; `length` plays no part in the test.
#pragma once

#include <quench/abi.h>

#include "Runtime/Export/Jobs/AtomicSafetyHandle.bindings.h"
#include "boundary/exports.h"

extern "C" {
// The out-of-range reports, one per element type; they never return.
[[noreturn]] QUENCH_INTERNAL void quench_native_array_int_fail_out_of_range(const NativeArrayView* self, int32_t index);
[[noreturn]] QUENCH_INTERNAL void quench_native_array_intptr_fail_out_of_range(const NativeArrayView* self,
                                                                               int32_t index);
[[noreturn]] QUENCH_INTERNAL void quench_native_array_rectint_fail_out_of_range(const NativeArrayView* self,
                                                                                int32_t index);
}

namespace quench::NativeArray {

template <typename T>
struct Element;

template <>
struct Element<int32_t> {
    static constexpr auto FailOutOfRangeError = quench_native_array_int_fail_out_of_range;
};
template <>
struct Element<intptr_t> {
    static constexpr auto FailOutOfRangeError = quench_native_array_intptr_fail_out_of_range;
};
template <>
struct Element<RectInt> {
    static constexpr auto FailOutOfRangeError = quench_native_array_rectint_fail_out_of_range;
};

inline bool InWindow(const NativeArrayView& a, int32_t index) { return index >= a.minIndex && index <= a.maxIndex; }

template <typename T>
inline T* ElementAddress(const NativeArrayView& a, int32_t index) {
    return static_cast<T*>(a.buffer) + static_cast<int64_t>(index);
}

template <typename T>
inline void CheckElementReadAccess(const NativeArrayView& a, int32_t index) {
    if (!InWindow(a, index)) [[unlikely]]
        Element<T>::FailOutOfRangeError(&a, index);
    AtomicSafetyHandle::CheckReadAndThrow(a.safety);
}

template <typename T>
inline void CheckElementWriteAccess(const NativeArrayView& a, int32_t index) {
    if (!InWindow(a, index)) [[unlikely]]
        Element<T>::FailOutOfRangeError(&a, index);
    AtomicSafetyHandle::CheckWriteAndThrow(a.safety);
}

template <typename T>
inline T get_Item(const NativeArrayView& a, int32_t index) {
    CheckElementReadAccess<T>(a, index);
    return *ElementAddress<T>(a, index);
}

template <typename T>
inline void set_Item(const NativeArrayView& a, int32_t index, const T& value) {
    CheckElementWriteAccess<T>(a, index);
    *ElementAddress<T>(a, index) = value;
}

inline int32_t get_Length(const NativeArrayView& a) { return a.length; }

}  // namespace quench::NativeArray
