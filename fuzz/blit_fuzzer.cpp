// The blit against the plain model of tests/support/blit_model.hpp, on buffers
// sized exactly to the pixels the model says it touches and placed against
// guard pages, the rest of the output span holding canaries. Separate buffers
// and one buffer as both source and output; a call that copies nothing gets
// pointers into a PROT_NONE page.
#include <quench/abi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "quench/runtime.hpp"
#include "support/blit_buffers.hpp"
#include "support/blit_model.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Reader;
using quench::test::BlitCase;
using quench::test::GuardedBuffer;
using quench::test::IndexSpan;
using quench::test::SeparateBlitBuffers;
using quench::test::SharedBlitBuffer;
// Blocks of up to 2 MiB: small enough to keep inputs fast. The streaming
// path (blocks of 8 MiB or more) is left to the blit tests, which reach it
// with guard pages at a fraction of the cost per case.
constexpr int64_t kMaxSpanPixels = int64_t{1} << 19;

Color32 PixelFor(int64_t index) {
    const uint32_t v = static_cast<uint32_t>(index) * 2654435761u + 0x9E3779B9u;
    Color32 p;
    std::memcpy(&p, &v, 4);
    return p;
}

const char* AlignName(GuardedBuffer::Align a) { return a == GuardedBuffer::Align::End ? "End" : "Start"; }

bool FitsInt32(int64_t v) {
    return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// Cell and source sizes: mostly small, sometimes a block of megabytes or rows
// long enough for the string move, sometimes anything (the centring and the
// empty tests see the extremes).
int32_t Extent(Reader& in) {
    const uint8_t how = in.take<uint8_t>();
    if (how < 8) return in.take<int32_t>();
    if (how < 11) return static_cast<int32_t>(in.in_range(60, 600));
    if (how < 12) return static_cast<int32_t>(in.in_range(1000, 4200));
    return static_cast<int32_t>(in.in_range(-2, 72));
}

}  // namespace

struct Blit {
    quench::Library library{quench::Library::kThisProcess};
    quench_blit_fn entry;
    Blit() {
        library.initialize();
        entry = library.blit_entry();
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Blit blit;
    Reader in(data, size);
    int4 from{static_cast<int32_t>(in.in_range(-64, 64)), static_cast<int32_t>(in.in_range(-64, 64)), Extent(in),
              Extent(in)};
    int4 to{static_cast<int32_t>(in.in_range(-64, 64)), static_cast<int32_t>(in.in_range(-64, 64)), Extent(in),
            Extent(in)};
    const int32_t sourceStride = static_cast<int32_t>(in.in_range(-700, 700));
    const int32_t outputStride = static_cast<int32_t>(in.in_range(-700, 700));
    const uint8_t flags = in.take<uint8_t>();
    const bool shared = flags & 1;
    const auto sourceAlign = flags & 2 ? GuardedBuffer::Align::Start : GuardedBuffer::Align::End;
    const auto outputAlign = flags & 4 ? GuardedBuffer::Align::Start : GuardedBuffer::Align::End;
    const BlitCase bc{from, to, sourceStride, outputStride};
    const std::string c = "BlitCase" + quench::test::Describe(bc);

    const auto plan = quench::test::PlanBlit(from, to, sourceStride, outputStride);
    if (!plan) {
        // Nothing may be read or written: every pointer leads into PROT_NONE.
        GuardedBuffer nothing(0);
        blit.entry(nothing.as<Color32>(), &from, &to, sourceStride, outputStride, nothing.as<Color32>());
        return 0;
    }
    const IndexSpan in1 = SourceSpan(*plan), out1 = OutputSpan(*plan);
    // The caller guarantees element indexes that fit in 32 bits; spans stay small enough to allocate.
    if (!FitsInt32(in1.lo) || !FitsInt32(in1.hi) || !FitsInt32(out1.lo) || !FitsInt32(out1.hi)) return 0;
    if (in1.hi - in1.lo >= kMaxSpanPixels || out1.hi - out1.lo >= kMaxSpanPixels) return 0;

    if (!shared) {
        SeparateBlitBuffers b(*plan, bc, sourceAlign, outputAlign, PixelFor);
        blit.entry(b.sourceOrigin(), &from, &to, sourceStride, outputStride, b.outputOrigin());
        const Color32* sp = b.source.as<Color32>();
        for (int64_t i = in1.lo; i <= in1.hi; ++i)
            if (const Color32 want = PixelFor(i); std::memcmp(&sp[i - in1.lo], &want, 4) != 0)
                Fail("the source changed at index " + std::to_string(i),
                     "RunSeparate(" + c + ", GuardedBuffer::Align::" + AlignName(sourceAlign) +
                         ", GuardedBuffer::Align::" + AlignName(outputAlign) + ");");
        if (std::memcmp(b.output.data(), b.expected.data(), b.output.size()) != 0) {
            int64_t at = 0;
            while (std::memcmp(b.output.as<Color32>() + at, &b.expected[static_cast<size_t>(at)], 4) == 0) ++at;
            Fail("output differs from the model at index " + std::to_string(out1.lo + at),
                 "RunSeparate(" + c + ", GuardedBuffer::Align::" + AlignName(sourceAlign) +
                     ", GuardedBuffer::Align::" + AlignName(outputAlign) + ");");
        }
        return 0;
    }
    // One buffer as both: it must end as the pixel-by-pixel forward copy leaves it.
    if (const IndexSpan both = SharedBlitBuffer::Span(*plan); both.hi - both.lo >= kMaxSpanPixels) return 0;
    SharedBlitBuffer b(*plan, bc, sourceAlign, PixelFor);
    blit.entry(b.sourceOrigin(), &from, &to, sourceStride, outputStride, b.outputOrigin());
    if (std::memcmp(b.buffer.data(), b.expected.data(), b.buffer.size()) != 0)
        Fail("one buffer as both differs from the forward copy",
             "RunShared(" + c + ", GuardedBuffer::Align::" + AlignName(sourceAlign) + ");");
    return 0;
}
