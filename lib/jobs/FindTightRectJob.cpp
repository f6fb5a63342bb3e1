#include "jobs/FindTightRectJob.h"

#include "Runtime/Export/Geometry/RectInt.h"
#include "Runtime/Export/Jobs/AtomicSafetyHandle.bindings.h"
#include "Runtime/Export/Math/Mathf.h"
#include "Runtime/Export/NativeArray/NativeArray.h"
#include "jobs/FindTightRectFast.h"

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

namespace {

using namespace quench;

// The silent forms of the checked accesses: true when the access would go
// through without a report and without a call to the host's check service.
inline bool ReadPasses(const NativeArrayView& view, int32_t index) {
    return NativeArray::InWindow(view, index) && quench::AtomicSafetyHandle::ReadAllowed(view.safety);
}
inline bool WritePasses(const NativeArrayView& view, int32_t index) {
    return NativeArray::InWindow(view, index) && quench::AtomicSafetyHandle::WriteAllowed(view.safety);
}

}  // namespace

// Runs the checked body only when one of its accesses would report or call the
// host; otherwise computes the same rectangle with the unchecked scan.
//
// Why one silent test per view stands for all of the body's accesses to it:
// the body makes no host call and no store before its final write, and it does
// not synchronise with anyone. The window fields of a view change only through
// the host's patch call, which comes between this caller's ranges; a host
// that hands one record to several workers may patch it during a body, and
// the version word may be changed by another thread at any time. The body
// loads all of these without ordering, so an execution in which every one of
// its loads sees the value of the first is one the body itself can have; in
// that execution every repeated test passes when the first does, and the
// repeated reads of widths and heights return the first values. The scan may therefore read the pixels in
// any order, and the write still goes through the checked set_Item, which
// tests the window and the version afresh exactly where the body does.
//
// The tests follow the body's order and stop at the first failure, so nothing
// the body would not touch is loaded (a version cell behind a failed window,
// `images` when a size is 0).
extern "C" QUENCH_INTERNAL void quench_find_tight_rect_execute(FindTightRectJob* self, int32_t index) {
    if (!ReadPasses(self->widths, index) || !ReadPasses(self->heights, index)) [[unlikely]] {
        FindTightRect::ExecuteChecked(self, index);
        return;
    }
    const int32_t width = *NativeArray::ElementAddress<int32_t>(self->widths, index);
    const int32_t height = *NativeArray::ElementAddress<int32_t>(self->heights, index);
    // The body reads `images` whenever both sizes are non-zero, negative ones included.
    const bool readsImage = width != 0 && height != 0;
    if ((readsImage && !ReadPasses(self->images, index)) || !WritePasses(self->rects, index)) [[unlikely]] {
        FindTightRect::ExecuteChecked(self, index);
        return;
    }
    RectInt rect{width, height, 0, 0};
    if (readsImage) {
        // A negative size reads no pixel: the body's min and max keep their start values.
        FindTightRectFast::Bounds box{width, height, 0, 0};
        if (width > 0 && height > 0) {
            const auto* image =
                reinterpret_cast<const Color32*>(*NativeArray::ElementAddress<intptr_t>(self->images, index));
            box = FindTightRectFast::Scan(image, width, height);
        }
        rect = RectFromMinMax(box.minX, box.minY, box.maxX, box.maxY);
    }
    NativeArray::set_Item<RectInt>(self->rects, index, rect);
}

QUENCH_EXPORT_WEAK(void, quench_find_tight_rect_execute_export, (FindTightRectJob*, int32_t),
                   QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE, quench_find_tight_rect_execute);
