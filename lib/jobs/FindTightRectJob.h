// FindTightRectJob: for image `index`, the smallest rectangle holding every
// pixel whose alpha is not zero, written to rects[index].
#pragma once

#include <quench/abi.h>

#include "boundary/exports.h"

extern "C" {
// The per-index body the parallel-for driver runs.
QUENCH_INTERNAL void quench_find_tight_rect_execute(FindTightRectJob* self, int32_t index);
}

namespace quench::FindTightRect {

// The body with every element access checked, in the order and number the host
// can observe: 2 + h*(w+1) reads of widths, h + 3 of heights, one of images,
// one write of rects.
void ExecuteChecked(FindTightRectJob* self, int32_t index);

}  // namespace quench::FindTightRect
