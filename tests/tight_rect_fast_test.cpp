// The vectorised tight-rect path against the checked body and a plain model,
// through the real shared object.
//
// FindTightRectJob.Execute takes the fast path when every version matches. A
// `widths` view whose version does not match its word sends every read of it
// to the host's read check; the test's check service counts and returns, so
// the same index then runs the checked body to the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "quench/runtime.hpp"
#include "support/guarded_buffer.hpp"
#include "support/tight_rect_model.hpp"

// The scan kernels themselves, linked in (quench_tight_rect_kernels, or the
// library's instrumented sources in a sanitizer build) so that each runs
// beside its scalar twin and both strategies run whatever the library would choose.
#include "../lib/jobs/FindTightRectFast.h"

namespace {

using quench::test::GuardedBuffer;
using quench::test::model_tight_rect;

// Safety ids of the four views, so the check services can tell them apart.
enum ViewId : int32_t { kImages = 1, kWidths = 2, kHeights = 3, kRects = 4 };

struct CheckCounts {
    int64_t reads[5] = {};
    int64_t writes[5] = {};
};
CheckCounts g_checks;

void CountRead(const AtomicSafetyHandle* handle) { ++g_checks.reads[handle->safetyId]; }
void CountWrite(const AtomicSafetyHandle* handle) { ++g_checks.writes[handle->safetyId]; }

std::string Shape(int32_t width, int32_t height, int pattern = -1) {
    std::ostringstream out;
    out << width << 'x' << height;
    if (pattern >= 0) out << " pattern " << pattern;
    return out.str();
}

// One-element job over a single image, with a version word per view.
class Job {
public:
    Job(const Color32* pixels, int32_t width, int32_t height) : pixel_address_(reinterpret_cast<intptr_t>(pixels)) {
        width_ = width;
        height_ = height;
        Bind(job_.images, &pixel_address_, kImages);
        Bind(job_.widths, &width_, kWidths);
        Bind(job_.heights, &height_, kHeights);
        Bind(job_.rects, &rect_, kRects);
    }
    FindTightRectJob* record() { return &job_; }
    NativeArrayView& view(ViewId id) {
        return id == kImages ? job_.images : id == kWidths ? job_.widths : id == kHeights ? job_.heights : job_.rects;
    }
    // Stale handle: every access to this view goes to the host's check.
    void mismatch(ViewId id) { view(id).safety.version = 8; }
    const RectInt& rect() const { return rect_; }

private:
    void Bind(NativeArrayView& v, void* element, ViewId id) {
        v = NativeArrayView{};
        v.buffer = element;
        v.length = 1;
        v.minIndex = 0;
        v.maxIndex = 0;
        v.safety = AtomicSafetyHandle{&words_[id], 0, id};
    }
    FindTightRectJob job_{};
    intptr_t pixel_address_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    RectInt rect_{-7, -7, -7, -7};
    int32_t words_[5] = {};
};

class TightRectFast : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        library_ = new quench::Library(QUENCH_LIBRARY_PATH);
        quench::HostServices services = quench::HostServices::defaults();
        services.check_read = &CountRead;
        services.check_write = &CountWrite;
        library_->initialize(services);
        execute_ = library_->function<quench_find_tight_rect_execute_fn>(QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE);
    }
    static void TearDownTestSuite() {
        delete library_;
        library_ = nullptr;
    }

    // The fast path's rectangle; it must make no host call.
    static RectInt Fast(const Color32* pixels, int32_t width, int32_t height) {
        Job job(pixels, width, height);
        g_checks = {};
        execute_(job.record(), 0);
        for (int id = kImages; id <= kRects; ++id) {
            EXPECT_EQ(g_checks.reads[id], 0) << "view " << id;
            EXPECT_EQ(g_checks.writes[id], 0) << "view " << id;
        }
        return job.rect();
    }
    // The checked body's rectangle, forced by a stale `widths` handle.
    static RectInt Checked(const Color32* pixels, int32_t width, int32_t height) {
        Job job(pixels, width, height);
        job.mismatch(kWidths);
        g_checks = {};
        execute_(job.record(), 0);
        const int64_t rows = height > 0 && width != 0 ? height : 0;
        const int64_t perRow = width > 0 ? int64_t{width} + 1 : 1;
        EXPECT_EQ(g_checks.reads[kWidths], height == 0 ? 1 : 2 + rows * perRow);
        return job.rect();
    }

    // Fast, checked and model agree on one image.
    static void ExpectAllAgree(const Color32* pixels, int32_t width, int32_t height, const std::string& what) {
        const RectInt model = model_tight_rect(pixels, width, height);
        const RectInt fast = Fast(pixels, width, height);
        const RectInt checked = Checked(pixels, width, height);
        EXPECT_TRUE(fast == model) << what << ": fast " << fast << ", model " << model;
        EXPECT_TRUE(checked == model) << what << ": checked " << checked << ", model " << model;
    }

    static inline quench::Library* library_ = nullptr;
    static inline quench_find_tight_rect_execute_fn execute_ = nullptr;
};

// Fills an image with one of the patterns that steer the scans differently.
void Paint(Color32* pixels, int32_t width, int32_t height, int pattern, std::mt19937& rng) {
    const int64_t count = int64_t{width} * height;
    for (int64_t i = 0; i < count; ++i) pixels[i] = Color32{255, 255, 255, 0};  // colour without alpha never counts
    auto at = [&](int32_t x, int32_t y) -> Color32& { return pixels[int64_t{y} * width + x]; };
    auto rx = [&] { return static_cast<int32_t>(rng() % static_cast<uint32_t>(width)); };
    auto ry = [&] { return static_cast<int32_t>(rng() % static_cast<uint32_t>(height)); };
    switch (pattern) {
    case 0:  // empty
        break;
    case 1:  // full, with alpha 1 (the smallest that counts)
        for (int64_t i = 0; i < count; ++i) pixels[i].a = 1;
        break;
    case 2:  // one pixel anywhere
        at(rx(), ry()).a = 1;
        break;
    case 3: {  // a few scattered pixels
        const int n = 1 + static_cast<int>(rng() % 5);
        for (int k = 0; k < n; ++k) at(rx(), ry()).a = static_cast<uint8_t>(1 + rng() % 255);
        break;
    }
    case 4: {  // a solid blob with a random margin
        int32_t x0 = rx(), x1 = rx(), y0 = ry(), y1 = ry();
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        for (int32_t y = y0; y <= y1; ++y)
            for (int32_t x = x0; x <= x1; ++x) at(x, y).a = 200;
        break;
    }
    case 5:  // random noise of random density
    {
        const uint32_t density = rng() % 64;
        for (int64_t i = 0; i < count; ++i) pixels[i].a = rng() % 1024 < density ? 255 : 0;
        break;
    }
    case 6: {  // the box is set by pixels on different rows: top-right, bottom-left, a middle row
        at(rx(), 0).a = 9;
        at(rx(), height - 1).a = 9;
        at(rx(), ry()).a = 9;
        break;
    }
    default:  // only the very first or the very last pixel in memory
        (rng() & 1 ? pixels[0] : pixels[count - 1]).a = 1;
        break;
    }
}

constexpr int kPatterns = 8;

// Runs `check(pixels, width, height, align)` on an image of every width and
// height, placed against a guard page after its last pixel and then before its
// first; stops at the first failure.
template <typename Check>
void ForEachGuardedImage(std::span<const int32_t> widths, std::span<const int32_t> heights, Check check) {
    for (int32_t w : widths)
        for (int32_t h : heights)
            for (auto align : {GuardedBuffer::Align::End, GuardedBuffer::Align::Start}) {
                GuardedBuffer buffer(static_cast<std::size_t>(w) * h * sizeof(Color32), align);
                check(buffer.as<Color32>(), w, h, align);
                if (::testing::Test::HasFailure()) return;
            }
}

// A kernel's bounds as the job's rectangle: an empty extent is 0.
RectInt AsRect(const quench::FindTightRectFast::Bounds& b) {
    const int32_t bw = b.maxX - b.minX + 1, bh = b.maxY - b.minY + 1;
    return RectInt{b.minX, b.minY, bw < 0 ? 0 : bw, bh < 0 ? 0 : bh};
}

// Every width and height class around the vector and block widths, each image
// placed against a guard page after its last pixel and before its first.
TEST_F(TightRectFast, AgreesWithCheckedBodyAndModelAgainstGuardPages) {
    const int32_t widths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 39, 40, 63, 64, 65, 95, 96, 97, 130};
    const int32_t heights[] = {1, 2, 3, 7, 8, 9, 17, 33, 64};
    std::mt19937 rng(12345);
    ForEachGuardedImage(widths, heights, [&](Color32* pixels, int32_t w, int32_t h, GuardedBuffer::Align align) {
        for (int pattern = 0; pattern < kPatterns; ++pattern)
            for (int seed = 0; seed < 3; ++seed) {
                Paint(pixels, w, h, pattern, rng);
                ExpectAllAgree(pixels, w, h,
                               Shape(w, h, pattern) + (align == GuardedBuffer::Align::End ? " end" : " start"));
                if (HasFailure()) return;
            }
    });
}

// Every kernel against its scalar twin, on every range of images up to 70
// pixels, against guard pages on both sides.
TEST(TightRectKernels, VectorAndScalarAgreeOnEveryRange) {
    namespace fast = quench::FindTightRectFast;
    std::mt19937 rng(99);
    for (int64_t count = 1; count <= 70; ++count)
        for (auto align : {GuardedBuffer::Align::End, GuardedBuffer::Align::Start}) {
            GuardedBuffer buffer(static_cast<std::size_t>(count) * sizeof(Color32), align);
            auto* pixels = buffer.as<Color32>();
            for (int fill = 0; fill < 4; ++fill) {
                for (int64_t i = 0; i < count; ++i)
                    pixels[i] =
                        Color32{1, 2, 3,
                                static_cast<uint8_t>(fill == 0                                  ? 0
                                                     : rng() % 16 < static_cast<unsigned>(fill) ? 1 + rng() % 255
                                                                                                : 0)};
                for (int64_t begin = 0; begin <= count; ++begin)
                    for (int64_t end = begin; end <= count; ++end) {
                        ASSERT_EQ(fast::FirstOpaqueAvx2(pixels, count, begin, end),
                                  fast::FirstOpaqueScalar(pixels, count, begin, end))
                            << count << " [" << begin << ", " << end << ")";
                        ASSERT_EQ(fast::LastOpaqueAvx2(pixels, count, begin, end),
                                  fast::LastOpaqueScalar(pixels, count, begin, end))
                            << count << " [" << begin << ", " << end << ")";
                    }
            }
        }
}

// Both strategies against the model on every shape class, against guard pages.
TEST(TightRectKernels, BothStrategiesAgreeWithTheModel) {
    namespace fast = quench::FindTightRectFast;
    const int32_t sizes[] = {1, 2, 3, 7, 8, 9, 16, 31, 32, 33, 64, 65, 100};
    std::mt19937 rng(4242);
    ForEachGuardedImage(sizes, sizes, [&](Color32* pixels, int32_t w, int32_t h, GuardedBuffer::Align) {
        for (int pattern = 0; pattern < kPatterns; ++pattern) {
            Paint(pixels, w, h, pattern, rng);
            const RectInt model = model_tight_rect(pixels, w, h);
            for (auto scan : {&fast::ScanEdgesInward, &fast::ScanOnePass}) {
                const RectInt got = AsRect(scan(pixels, w, h));
                ASSERT_TRUE(got == model)
                    << Shape(w, h, pattern) << (scan == &fast::ScanOnePass ? " one pass " : " edges ") << got
                    << " model " << model;
            }
        }
    });
}

// The one pass for wide rows (stack accumulators, a per-row test for the last
// opaque row) on every width class it takes, against guard pages; few rows
// are enough, since it treats every row alike.
TEST(TightRectKernels, WideOnePassAgreesWithTheModel) {
    namespace fast = quench::FindTightRectFast;
    const int32_t widths[] = {
        65, 71, 72, 73, 100, 128, 129, 500, 1000, 1023, fast::kWideColumns, fast::kWideColumns + 1};
    const int32_t heights[] = {1, 2, 3, 17};
    std::mt19937 rng(2468);
    ForEachGuardedImage(widths, heights, [&](Color32* pixels, int32_t w, int32_t h, GuardedBuffer::Align) {
        for (int pattern = 0; pattern < kPatterns; ++pattern)
            for (int seed = 0; seed < 3; ++seed) {
                Paint(pixels, w, h, pattern, rng);
                const RectInt model = model_tight_rect(pixels, w, h);
                const RectInt got = AsRect(fast::ScanOnePassWide(pixels, w, h));
                ASSERT_TRUE(got == model) << Shape(w, h, pattern) << " wide one pass " << got << " model " << model;
            }
    });
}

// Larger images, where the scan strategy and the long-run loops change.
TEST_F(TightRectFast, AgreesOnLargeImages) {
    const std::pair<int32_t, int32_t> shapes[] = {{256, 256}, {1000, 3},  {3, 1000},  {1, 4099}, {4099, 1},
                                                  {511, 257}, {1024, 40}, {1025, 40}, {65, 600}};
    std::mt19937 rng(777);
    for (auto [w, h] : shapes) {
        GuardedBuffer buffer(static_cast<std::size_t>(w) * h * sizeof(Color32));
        auto* pixels = buffer.as<Color32>();
        for (int pattern = 0; pattern < kPatterns; ++pattern)
            for (int seed = 0; seed < 2; ++seed) {
                Paint(pixels, w, h, pattern, rng);
                ExpectAllAgree(pixels, w, h, Shape(w, h, pattern));
            }
    }
}

// Zero and negative sizes read no pixel (the address is null) and take the fast path.
TEST_F(TightRectFast, ZeroAndNegativeSizesReadNoPixel) {
    const std::pair<int32_t, int32_t> sizes[] = {{0, 0},   {0, 5},  {7, 0},         {-3, 5},        {5, -3},
                                                 {-1, -1}, {-3, 0}, {INT32_MIN, 1}, {1, INT32_MIN}, {INT32_MAX, -2}};
    for (auto [w, h] : sizes) ExpectAllAgree(nullptr, w, h, Shape(w, h));
}

// Any access that would fail or call the host sends the index to the checked
// body from its start: the calls are exactly the body's.
TEST_F(TightRectFast, AnyFailingTestRunsTheCheckedBody) {
    std::vector<Color32> pixels(3 * 2, Color32{0, 0, 0, 0});
    pixels[4].a = 1;  // (1, 1)
    struct Case {
        ViewId stale;
        int64_t reads[5];
        int64_t writes[5];
    };
    // Width 3, height 2: 2 + 2 * 4 widths reads, 2 + 3 heights reads, one images read, one rects write.
    const Case cases[] = {
        {kImages, {0, 1, 0, 0, 0}, {}},
        {kWidths, {0, 0, 10, 0, 0}, {}},
        {kHeights, {0, 0, 0, 5, 0}, {}},
        {kRects, {}, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        Job job(pixels.data(), 3, 2);
        job.mismatch(c.stale);
        g_checks = {};
        execute_(job.record(), 0);
        EXPECT_TRUE(job.rect() == (RectInt{1, 1, 1, 1})) << c.stale << ": " << job.rect();
        for (int id = kImages; id <= kRects; ++id) {
            EXPECT_EQ(g_checks.reads[id], c.reads[id]) << "stale " << c.stale << ", view " << id;
            EXPECT_EQ(g_checks.writes[id], c.writes[id]) << "stale " << c.stale << ", view " << id;
        }
    }
    // A stale `images` handle is not consulted when a size is 0: the fast path runs.
    Job empty(nullptr, 0, 4);
    empty.mismatch(kImages);
    g_checks = {};
    execute_(empty.record(), 0);
    EXPECT_EQ(g_checks.reads[kImages], 0);
    EXPECT_TRUE(empty.rect() == (RectInt{0, 4, 0, 0}));
}

// An index outside a window ends in the report at that access; with only the
// `rects` window excluding it, every read is made first (a stale `widths`
// handle counts them).
TEST_F(TightRectFast, WindowFailuresReportFromTheCheckedBody) {
    std::vector<Color32> pixels(2 * 2, Color32{0, 0, 0, 1});
    for (ViewId excluded : {kImages, kWidths, kHeights, kRects}) {
        Job job(pixels.data(), 2, 2);
        job.view(excluded).minIndex = 1;
        job.mismatch(kWidths);
        g_checks = {};
        EXPECT_THROW(execute_(job.record(), 0), quench::ManagedError) << excluded;
        const int64_t expectedWidthReads = excluded == kWidths    ? 0
                                           : excluded == kHeights ? 1
                                           : excluded == kImages  ? 2
                                                                  : 8;
        EXPECT_EQ(g_checks.reads[kWidths], expectedWidthReads) << excluded;
        EXPECT_TRUE(job.rect() == (RectInt{-7, -7, -7, -7})) << excluded;
    }
}

}  // namespace
