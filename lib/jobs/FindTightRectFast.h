// The unchecked tight-rect scan: the box of the opaque pixels of one image.
//
// Only <quench/abi.h> and <stdint.h> are used here, so the kernels can also be
// compiled into a hosted test and run against their scalar twins.
#pragma once

#include <quench/abi.h>
#include <stdint.h>

namespace quench::FindTightRectFast {

// The body's four running values after its scan: the smallest and largest x
// and y of the opaque pixels, or {width, height, 0, 0} when there is none.
struct Bounds {
    int32_t minX;
    int32_t minY;
    int32_t maxX;
    int32_t maxY;
};

// The kernels look at the flat pixel range [begin, end) of an image of `count`
// pixels (0 <= begin <= end <= count) and read no pixel outside [0, count).
// Each vector kernel has a scalar twin with the same signature and result.

// The first index in [begin, end) whose alpha is not 0, or `end`.
int64_t FirstOpaqueAvx2(const Color32* image, int64_t count, int64_t begin, int64_t end);
int64_t FirstOpaqueScalar(const Color32* image, int64_t count, int64_t begin, int64_t end);

// The last index in [begin, end) whose alpha is not 0, or `begin - 1`.
int64_t LastOpaqueAvx2(const Color32* image, int64_t count, int64_t begin, int64_t end);
int64_t LastOpaqueScalar(const Color32* image, int64_t count, int64_t begin, int64_t end);

// The two strategies; both need width > 0 and height > 0 and read only the
// width * height pixels at `image`.
//
// Edges-inward: the first opaque pixel from the start, the last from the end,
// then only the left and right margins of the rows between, narrowing as the
// box grows; the interior of the box is never read.
Bounds ScanEdgesInward(const Color32* image, int32_t width, int32_t height);
// One pass in memory order for widths of 8 to 64: every pixel once, with no
// branch per row; other widths are scanned edges-inward.
Bounds ScanOnePass(const Color32* image, int32_t width, int32_t height);

// One pass in memory order for widths of 65 to kWideColumns, the column
// accumulators on the stack; other widths as ScanOnePass.
constexpr int32_t kWideColumns = 1024;
Bounds ScanOnePassWide(const Color32* image, int32_t width, int32_t height);

// Images of at least this many pixels (and at most kWideColumns wide, above
// 64) are taken to come from memory and are scanned by ScanOnePassWide.
constexpr int64_t kWidePixels = 32 * 1024;

// The strategy expected to be cheaper for this shape.
Bounds Scan(const Color32* image, int32_t width, int32_t height);

}  // namespace quench::FindTightRectFast
