// The fast safety tests of a view's AtomicSafetyHandle.
//
// Bit 0 of the version word forbids reads, bit 1 forbids writes, bit 2 is
// ignored by both, and any other difference fails both. The host's check
// service is called only when the test fails, with a copy of the handle.
#pragma once

#include <quench/abi.h>

#include "boundary/host_services.h"

namespace quench::AtomicSafetyHandle {

constexpr int32_t kReadIgnoredBits = 6;   // bits 1 and 2
constexpr int32_t kWriteIgnoredBits = 5;  // bits 0 and 2

// The host may change the word at any time; the library only loads it, with no
// ordering, but it must load it afresh at every access.
inline int32_t LoadVersion(const ::AtomicSafetyHandle& handle) {
    return __atomic_load_n(handle.versionCell, __ATOMIC_RELAXED);
}

inline bool ReadAllowed(const ::AtomicSafetyHandle& handle) {
    return (LoadVersion(handle) & ~kReadIgnoredBits) == handle.version;
}

inline bool WriteAllowed(const ::AtomicSafetyHandle& handle) {
    return (LoadVersion(handle) & ~kWriteIgnoredBits) == handle.version;
}

// The handle is passed by value: the host gets the address of this copy.
[[gnu::noinline, gnu::cold]] inline void CheckReadAndThrowNoEarlyOut(::AtomicSafetyHandle handle) {
    host::check_read(&handle);
}

[[gnu::noinline, gnu::cold]] inline void CheckWriteAndThrowNoEarlyOut(::AtomicSafetyHandle handle) {
    host::check_write(&handle);
}

inline void CheckReadAndThrow(const ::AtomicSafetyHandle& handle) {
    if (!ReadAllowed(handle)) [[unlikely]]
        CheckReadAndThrowNoEarlyOut(handle);
}

inline void CheckWriteAndThrow(const ::AtomicSafetyHandle& handle) {
    if (!WriteAllowed(handle)) [[unlikely]]
        CheckWriteAndThrowNoEarlyOut(handle);
}

}  // namespace quench::AtomicSafetyHandle
