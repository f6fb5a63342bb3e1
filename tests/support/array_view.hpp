// Views for jobs that tests build by hand.
#pragma once

#include <quench/abi.h>

#include <cstdint>

namespace quench::test {

// A view over all `length` elements at `buffer`, guarded by `safety`.
inline NativeArrayView whole_view(void* buffer, int32_t length, const AtomicSafetyHandle& safety) {
    NativeArrayView v{};
    v.buffer = buffer;
    v.length = length;
    v.maxIndex = length - 1;
    v.safety = safety;
    return v;
}

}  // namespace quench::test
