// A plain model of the blit: the centring offsets by another route (exact double
// arithmetic rounded once to float) and the pixel-by-pixel forward copy with
// 64-bit indexes. Written apart from the library, for differential tests.
#pragma once

#include <quench/abi.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace quench::test {

// (float)cell * 0.5f - (float)source * 0.5f in single precision, truncated; 0 when
// negative or past int32. The double difference of the two halves is exact (at
// most 32 significant bits), so one rounding to float gives the float result.
inline int64_t ModelCentringOffset(int32_t cell, int32_t source) {
    const double exact =
        static_cast<double>(static_cast<float>(cell)) * 0.5 - static_cast<double>(static_cast<float>(source)) * 0.5;
    const float rounded = static_cast<float>(exact);
    if (rounded < 0.0f || static_cast<double>(rounded) >= 2147483648.0) return 0;
    return static_cast<int64_t>(rounded);
}

// The copied block and where it goes, in true (unwrapped) element indexes.
struct ModelPlan {
    int64_t columns = 0, rows = 0;
    int64_t sourceFirst = 0;  // index of the block's first source pixel
    int64_t outputFirst = 0;  // index of the block's first output pixel
    int64_t sourceStride = 0, outputStride = 0;

    int64_t source(int64_t r, int64_t c) const { return sourceFirst + r * sourceStride + c; }
    int64_t output(int64_t r, int64_t c) const { return outputFirst + r * outputStride + c; }
};

// Nothing when the call copies nothing.
inline std::optional<ModelPlan> PlanBlit(const int4& from, const int4& to, int32_t sourceStride, int32_t outputStride) {
    if (from.w <= 0) return std::nullopt;
    ModelPlan plan;
    plan.columns = std::min(from.z, to.z);
    plan.rows = std::min(from.w, to.w);
    if (plan.columns <= 0 || plan.rows <= 0) return std::nullopt;
    plan.sourceStride = sourceStride;
    plan.outputStride = outputStride;
    plan.sourceFirst = int64_t{from.x} + int64_t{from.y} * sourceStride;
    plan.outputFirst =
        (ModelCentringOffset(to.w, from.w) + to.y) * int64_t{outputStride} + ModelCentringOffset(to.z, from.z) + to.x;
    return plan;
}

// The smallest and largest index a plan touches in one buffer.
struct IndexSpan {
    int64_t lo = 0, hi = 0;
};
inline IndexSpan SourceSpan(const ModelPlan& p) {
    const int64_t a = p.source(0, 0), b = p.source(p.rows - 1, 0);
    return {std::min(a, b), std::max(a, b) + p.columns - 1};
}
inline IndexSpan OutputSpan(const ModelPlan& p) {
    const int64_t a = p.output(0, 0), b = p.output(p.rows - 1, 0);
    return {std::min(a, b), std::max(a, b) + p.columns - 1};
}

// Pixel by pixel, row by row, forward: what one buffer as both source and output
// must end up holding too. Element index i of a buffer is array[i - origin].
inline void ModelBlit(const Color32* source, int64_t sourceOrigin, const int4& from, const int4& to,
                      int32_t sourceStride, int32_t outputStride, Color32* output, int64_t outputOrigin) {
    const auto plan = PlanBlit(from, to, sourceStride, outputStride);
    if (!plan) return;
    for (int64_t r = 0; r < plan->rows; ++r)
        for (int64_t c = 0; c < plan->columns; ++c)
            output[plan->output(r, c) - outputOrigin] = source[plan->source(r, c) - sourceOrigin];
}

}  // namespace quench::test
