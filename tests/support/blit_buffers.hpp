// Guarded buffers for one blit call, sized to exactly the pixels the plain
// model says the call touches and placed against PROT_NONE pages, so a read or
// write past them faults at once. Shared by the blit tests and its fuzzer, so
// a case the fuzzer prints runs on the same layout as a test.
#pragma once

#include <quench/abi.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/blit_model.hpp"
#include "support/guarded_buffer.hpp"

namespace quench::test {

struct BlitCase {
    int4 from, to;
    int32_t sourceStride, outputStride;
};

// As the case is written in code: "{{x, y, z, w}, {x, y, z, w}, source stride, output stride}".
inline std::string Describe(const BlitCase& c) {
    std::ostringstream o;
    o << "{{" << c.from.x << ", " << c.from.y << ", " << c.from.z << ", " << c.from.w << "}, {" << c.to.x << ", "
      << c.to.y << ", " << c.to.z << ", " << c.to.w << "}, " << c.sourceStride << ", " << c.outputStride << "}";
    return o.str();
}

// Fills the output pixels the call must leave alone.
inline constexpr uint8_t kBlitCanary = 0xA5;

// The address at which element 0 lies when element `lo` is at `data`.
template <typename T>
T* Origin(uint8_t* data, int64_t lo) {
    return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(data) - static_cast<uintptr_t>(lo * 4));
}

// Separate source and output buffers: the source holds pixel(i) at element i,
// the output canaries, and `expected` the output span as the model leaves it.
struct SeparateBlitBuffers {
    template <typename PixelFn>
    SeparateBlitBuffers(const ModelPlan& plan, const BlitCase& c, GuardedBuffer::Align sourceAlign,
                        GuardedBuffer::Align outputAlign, PixelFn pixel)
        : in(SourceSpan(plan)),
          out(OutputSpan(plan)),
          source(static_cast<std::size_t>(in.hi - in.lo + 1) * 4, sourceAlign),
          output(static_cast<std::size_t>(out.hi - out.lo + 1) * 4, outputAlign),
          expected(static_cast<std::size_t>(out.hi - out.lo + 1)) {
        auto* sp = source.as<Color32>();
        for (int64_t i = in.lo; i <= in.hi; ++i) sp[i - in.lo] = pixel(i);
        output.fill(kBlitCanary);
        std::memcpy(expected.data(), output.data(), output.size());
        ModelBlit(sp, in.lo, c.from, c.to, c.sourceStride, c.outputStride, expected.data(), out.lo);
    }

    const Color32* sourceOrigin() { return Origin<const Color32>(source.data(), in.lo); }
    Color32* outputOrigin() { return Origin<Color32>(output.data(), out.lo); }

    IndexSpan in, out;
    GuardedBuffer source, output;
    std::vector<Color32> expected;
};

// One buffer as both source and output, over both spans: it holds pixel(i) at
// element i, and `expected` is the buffer as the forward copy leaves it.
struct SharedBlitBuffer {
    static IndexSpan Span(const ModelPlan& plan) {
        const IndexSpan in = SourceSpan(plan), out = OutputSpan(plan);
        return {std::min(in.lo, out.lo), std::max(in.hi, out.hi)};
    }

    template <typename PixelFn>
    SharedBlitBuffer(const ModelPlan& plan, const BlitCase& c, GuardedBuffer::Align align, PixelFn pixel)
        : span(Span(plan)), buffer(static_cast<std::size_t>(span.hi - span.lo + 1) * 4, align) {
        auto* p = buffer.as<Color32>();
        for (int64_t i = span.lo; i <= span.hi; ++i) p[i - span.lo] = pixel(i);
        expected.assign(p, p + (span.hi - span.lo + 1));
        ModelBlit(expected.data(), span.lo, c.from, c.to, c.sourceStride, c.outputStride, expected.data(), span.lo);
    }

    const Color32* sourceOrigin() { return Origin<const Color32>(buffer.data(), span.lo); }
    Color32* outputOrigin() { return Origin<Color32>(buffer.data(), span.lo); }

    IndexSpan span;
    GuardedBuffer buffer;
    std::vector<Color32> expected;
};

}  // namespace quench::test
