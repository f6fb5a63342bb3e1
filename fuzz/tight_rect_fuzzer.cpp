// The tight-rect job on one image: the fast path, the checked body (forced by a
// stale `widths` handle) and a plain model must give the same rectangle; the
// scan kernels must agree with their scalar twins and the two scan strategies
// with the model. Every image lies against a guard page, so a read one pixel
// outside it faults.
#include <quench/abi.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "jobs/FindTightRectFast.h"
#include "quench/runtime.hpp"
#include "support/guarded_buffer.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Reader;
using quench::test::GuardedBuffer;
namespace fast = quench::FindTightRectFast;

int64_t g_checks = 0;
void Count(const AtomicSafetyHandle*) { ++g_checks; }

struct Library {
    quench::Library library{quench::Library::kThisProcess};
    quench_find_tight_rect_execute_fn execute;
    Library() {
        quench::HostServices services = quench::HostServices::defaults();
        services.check_read = &Count;
        services.check_write = &Count;
        library.initialize(services);
        execute = library.function<quench_find_tight_rect_execute_fn>(QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE);
    }
};

// The box of the opaque pixels; {w, h, 0, 0} without any, or with a size of 0;
// with a negative size no pixel is read and the extents are max(0, 1 - size).
RectInt Model(const Color32* pixels, int32_t width, int32_t height) {
    if (width == 0 || height == 0) return RectInt{width, height, 0, 0};
    if (width < 0 || height < 0) {
        // 1 - size in wrapping 32-bit arithmetic, as the managed body computes it.
        const auto w = static_cast<int32_t>(1u - static_cast<uint32_t>(width));
        const auto h = static_cast<int32_t>(1u - static_cast<uint32_t>(height));
        return RectInt{width, height, std::max(0, w), std::max(0, h)};
    }
    int64_t minX = width, minY = height, maxX = -1, maxY = -1;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            if (pixels[y * width + x].a != 0) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    if (maxX < 0) return RectInt{width, height, 0, 0};
    return RectInt{static_cast<int32_t>(minX), static_cast<int32_t>(minY), static_cast<int32_t>(maxX - minX + 1),
                   static_cast<int32_t>(maxY - minY + 1)};
}

bool Same(const RectInt& a, const RectInt& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
std::string Show(const RectInt& r) {
    std::ostringstream o;
    o << '{' << r.x << ", " << r.y << ", " << r.width << ", " << r.height << '}';
    return o.str();
}

// One-element job over one image, a version word per view.
struct Job {
    FindTightRectJob job{};
    intptr_t address;
    int32_t width, height;
    RectInt rect{-7, -7, -7, -7};
    int32_t words[4] = {};

    Job(const Color32* pixels, int32_t w, int32_t h)
        : address(reinterpret_cast<intptr_t>(pixels)), width(w), height(h) {
        Bind(job.images, &address, 0);
        Bind(job.widths, &width, 1);
        Bind(job.heights, &height, 2);
        Bind(job.rects, &rect, 3);
    }
    void Bind(NativeArrayView& v, void* element, int32_t id) {
        v.buffer = element;
        v.length = 1;
        v.safety = AtomicSafetyHandle{&words[id], 0, id};
    }
};

// A test for tests/tight_rect_fast_test.cpp that rebuilds the image.
std::string TestCase(const Color32* pixels, int32_t width, int32_t height, const char* align) {
    std::ostringstream o;
    o << "TEST_F(TightRectFast, FoundByFuzzing) {\n    GuardedBuffer buffer("
      << (width > 0 && height > 0 ? int64_t{width} * height * 4 : 0) << ", GuardedBuffer::Align::" << align
      << ");\n    auto* pixels = buffer.as<Color32>();\n"
      << "    for (int64_t i = 0; i < " << (width > 0 && height > 0 ? int64_t{width} * height : 0)
      << "; ++i) pixels[i] = Color32{0, 0, 0, 0};\n    for (int64_t i : {";
    bool first = true;
    if (width > 0 && height > 0)
        for (int64_t i = 0; i < int64_t{width} * height; ++i)
            if (pixels[i].a != 0) o << (first ? "" : ", ") << i, first = false;
    o << "}) pixels[i].a = 1;\n    ExpectAllAgree(" << (width > 0 && height > 0 ? "pixels" : "nullptr") << ", " << width
      << ", " << height << ", \"fuzz\");\n}";
    return o.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Library lib;
    Reader in(data, size);
    const uint8_t shape = in.take<uint8_t>();
    int32_t width, height;
    if (shape < 8) {
        // Sizes that read no pixel: zero or negative, down to the extremes.
        width = in.take<int32_t>();
        height = in.take<int32_t>();
        if (width > 0 && height > 0) width = -width;
        // The checked body still walks the rows of a negative width (one read
        // of each size per row): keep that walk short.
        if (width < 0 && height > 4096) height %= 4096;
    } else if (shape < 24) {
        // One long row or column, past the kernels' block widths.
        width = static_cast<int32_t>(in.in_range(1, 3000));
        height = static_cast<int32_t>(in.in_range(1, 3));
        if (shape & 1) std::swap(width, height);
    } else {
        width = static_cast<int32_t>(in.in_range(1, 140));
        height = static_cast<int32_t>(in.in_range(1, 140));
    }
    const bool start = in.take<uint8_t>() & 1;
    const auto align = start ? GuardedBuffer::Align::Start : GuardedBuffer::Align::End;
    const int64_t count = width > 0 && height > 0 ? int64_t{width} * height : 0;
    GuardedBuffer buffer(static_cast<size_t>(count) * sizeof(Color32), align);
    auto* pixels = buffer.as<Color32>();
    // Colour without alpha never counts; the input sets alpha, densely or at a
    // few positions.
    for (int64_t i = 0; i < count; ++i) pixels[i] = Color32{255, 255, 255, 0};
    if (count > 0) {
        if (in.take<uint8_t>() & 1) {
            for (int64_t i = 0; i < count && in.remaining() > 0; ++i) {
                const uint8_t b = in.take<uint8_t>();
                pixels[i].a = b < 0xF0 ? 0 : b;
            }
        } else {
            const int64_t n = in.in_range(0, 8);
            for (int64_t k = 0; k < n; ++k)
                pixels[in.in_range(0, count - 1)].a = static_cast<uint8_t>(1 + in.take<uint8_t>() % 255);
        }
    }
    const char* alignName = start ? "Start" : "End";
    const Color32* image = count > 0 ? pixels : nullptr;

    const RectInt model = Model(image, width, height);
    Job fastJob(image, width, height);
    g_checks = 0;
    lib.execute(&fastJob.job, 0);
    if (g_checks != 0 || !Same(fastJob.rect, model))
        Fail("fast path gives " + Show(fastJob.rect) + " with " + std::to_string(g_checks) + " host checks, model " +
                 Show(model),
             TestCase(image, width, height, alignName));
    Job checkedJob(image, width, height);
    checkedJob.job.widths.safety.version = 8;  // stale: every widths read goes to the host
    g_checks = 0;
    lib.execute(&checkedJob.job, 0);
    const int64_t rows = height > 0 && width != 0 ? height : 0;
    const int64_t perRow = width > 0 ? int64_t{width} + 1 : 1;
    const int64_t reads = height == 0 ? 1 : 2 + rows * perRow;
    if (!Same(checkedJob.rect, model) || g_checks != reads)
        Fail("checked body gives " + Show(checkedJob.rect) + " after " + std::to_string(g_checks) + " widths reads (" +
                 std::to_string(reads) + " expected), model " + Show(model),
             TestCase(image, width, height, alignName));

    if (count > 0) {
        for (auto scan : {&fast::ScanEdgesInward, &fast::ScanOnePass}) {
            const fast::Bounds b = scan(pixels, width, height);
            const int64_t bw = int64_t{b.maxX} - b.minX + 1, bh = int64_t{b.maxY} - b.minY + 1;
            const RectInt got{b.minX, b.minY, static_cast<int32_t>(std::max<int64_t>(bw, 0)),
                              static_cast<int32_t>(std::max<int64_t>(bh, 0))};
            if (!Same(got, model))
                Fail(std::string(scan == &fast::ScanOnePass ? "one-pass" : "edges-inward") + " scan gives " +
                         Show(got) + ", model " + Show(model),
                     TestCase(image, width, height, alignName));
        }
        // A few ranges of the flat image through each kernel and its twin.
        for (int k = 0; k < 4; ++k) {
            int64_t begin = in.in_range(0, count), end = in.in_range(0, count);
            if (begin > end) std::swap(begin, end);
            const int64_t f1 = fast::FirstOpaqueAvx2(pixels, count, begin, end);
            const int64_t f2 = fast::FirstOpaqueScalar(pixels, count, begin, end);
            const int64_t l1 = fast::LastOpaqueAvx2(pixels, count, begin, end);
            const int64_t l2 = fast::LastOpaqueScalar(pixels, count, begin, end);
            if (f1 != f2 || l1 != l2)
                Fail("kernels on [" + std::to_string(begin) + ", " + std::to_string(end) + "): first " +
                         std::to_string(f1) + " vs " + std::to_string(f2) + ", last " + std::to_string(l1) + " vs " +
                         std::to_string(l2),
                     TestCase(image, width, height, alignName));
        }
    }
    return 0;
}
