#include "jobs/FindTightRectJob.h"

#include "Runtime/Export/Geometry/RectInt.h"
#include "Runtime/Export/Math/Mathf.h"
#include "Runtime/Export/NativeArray/NativeArray.h"

namespace quench::FindTightRect {

using NativeArray::get_Item;
using NativeArray::set_Item;

// Sizes are re-read through the checked accessor at every test: each read is
// observable by the host, so none is cached.
QUENCH_INTERNAL void ExecuteChecked(FindTightRectJob* self, int32_t index) {
    int32_t minX = get_Item<int32_t>(self->widths, index);
    int32_t minY = get_Item<int32_t>(self->heights, index);
    int32_t maxX = 0;
    int32_t maxY = 0;
    if (get_Item<int32_t>(self->heights, index) == 0 || get_Item<int32_t>(self->widths, index) == 0) {
        set_Item<RectInt>(self->rects, index, RectInt{minX, minY, 0, 0});
        return;
    }
    // Rows follow each other with no gap, so one running pointer walks the image.
    const uint8_t* pixel = reinterpret_cast<const uint8_t*>(get_Item<intptr_t>(self->images, index));
    for (int32_t y = 0; y < get_Item<int32_t>(self->heights, index); ++y) {
        for (int32_t x = 0; x < get_Item<int32_t>(self->widths, index); ++x) {
            if (pixel[offsetof(Color32, a)] != 0) {
                minX = Mathf::Min(x, minX);
                minY = Mathf::Min(y, minY);
                maxX = Mathf::Max(x, maxX);
                maxY = Mathf::Max(y, maxY);
            }
            pixel += sizeof(Color32);
        }
    }
    set_Item<RectInt>(self->rects, index, RectFromMinMax(minX, minY, maxX, maxY));
}

}  // namespace quench::FindTightRect

extern "C" QUENCH_INTERNAL void quench_find_tight_rect_execute(FindTightRectJob* self, int32_t index) {
    quench::FindTightRect::ExecuteChecked(self, index);
}

QUENCH_EXPORT_WEAK(void, quench_find_tight_rect_execute_export, (FindTightRectJob*, int32_t),
                   QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE, quench_find_tight_rect_execute);
