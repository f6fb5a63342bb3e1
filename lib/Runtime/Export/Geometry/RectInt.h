// RectInt as the tight-rect job builds it.
#pragma once

#include <quench/abi.h>

#include "Runtime/Export/Math/Mathf.h"

namespace quench {

// The rectangle spanning [minX, maxX] x [minY, maxY]; a negative extent is 0.
// Extents wrap in 32 bits like the managed code, so any input is defined.
inline RectInt RectFromMinMax(int32_t minX, int32_t minY, int32_t maxX, int32_t maxY) {
    const int32_t width = Mathf::WrappingAdd(Mathf::WrappingSub(maxX, minX), 1);
    const int32_t height = Mathf::WrappingAdd(Mathf::WrappingSub(maxY, minY), 1);
    return RectInt{minX, minY, width < 0 ? 0 : width, height < 0 ? 0 : height};
}

}  // namespace quench
