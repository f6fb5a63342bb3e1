// The tight-rect search through the entry point: results, the exact checked
// accesses it makes, and a differential run against the plain model.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_buffer.hpp"
#include "support/recording_host.hpp"
#include "support/tight_rect_model.hpp"

namespace {

using quench::test::GuardedBuffer;
using quench::test::HostEvent;
using quench::test::ScriptedLibrary;
using quench::test::TestJob;

// An image in memory that ends at a guard page, so a read past its last pixel
// faults; sizes that are not both positive get no pixels (a null address).
struct GuardedImage {
    std::unique_ptr<GuardedBuffer> buffer;
    Color32* pixels = nullptr;

    GuardedImage(int32_t width, int32_t height, Color32 fill = {0, 0, 0, 0}) {
        if (width <= 0 || height <= 0) return;
        const std::size_t count = static_cast<std::size_t>(width) * height;
        buffer = std::make_unique<GuardedBuffer>(count * sizeof(Color32));
        pixels = buffer->as<Color32>();
        for (std::size_t i = 0; i < count; ++i) pixels[i] = fill;
    }
};

struct Pixel {
    int32_t x, y;
    uint8_t alpha;
};

struct ResultCase {
    const char* name;
    int32_t width, height;
    Color32 fill;
    std::vector<Pixel> set;
    RectInt expected;
};

class TightRectResult : public testing::TestWithParam<ResultCase> {};

TEST_P(TightRectResult, MatchesTheExpectedRectangle) {
    const ResultCase& c = GetParam();
    GuardedImage image(c.width, c.height, c.fill);
    for (const Pixel& p : c.set) image.pixels[static_cast<std::size_t>(p.y) * c.width + p.x].a = p.alpha;
    ScriptedLibrary scripted;
    TestJob job(1);
    job.set_image(0, image.pixels, c.width, c.height);
    scripted.execute(job, 0);
    EXPECT_EQ(job.rects[0], c.expected);
    EXPECT_EQ(job.rects[0], quench::test::model_tight_rect(image.pixels, c.width, c.height)) << "the model disagrees";
}

constexpr Color32 kClear{0, 0, 0, 0};
constexpr Color32 kWhiteClear{255, 255, 255, 0};
constexpr Color32 kOpaque{1, 2, 3, 255};
constexpr Color32 kFaint{0, 0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    TightRect, TightRectResult,
    testing::Values(ResultCase{"OneClearPixel", 1, 1, kClear, {}, {1, 1, 0, 0}},
                    ResultCase{"OneFaintPixel", 1, 1, kFaint, {}, {0, 0, 1, 1}},
                    ResultCase{"SingleOpaqueInside", 4, 3, kClear, {{2, 1, 200}}, {2, 1, 1, 1}},
                    ResultCase{"TwoOppositeCorners", 4, 3, kClear, {{0, 2, 9}, {3, 0, 9}}, {0, 0, 4, 3}},
                    ResultCase{"AllOpaque", 5, 4, kOpaque, {}, {0, 0, 5, 4}},
                    // Colour never counts, only alpha.
                    ResultCase{"WhiteButClear", 3, 3, kWhiteClear, {}, {3, 3, 0, 0}},
                    // Rows follow each other: the third pixel of a 2x2 image is (0, 1).
                    ResultCase{"ThirdPixelIsNextRow", 2, 2, kClear, {{0, 1, 1}}, {0, 1, 1, 1}},
                    // The very last pixel, right before the guard page.
                    ResultCase{"LastPixel", 33, 2, kClear, {{32, 1, 1}}, {32, 1, 1, 1}},
                    ResultCase{"FirstAndLast", 9, 7, kClear, {{0, 0, 1}, {8, 6, 1}}, {0, 0, 9, 7}},
                    ResultCase{"OneRow", 65, 1, kClear, {{7, 0, 5}, {31, 0, 5}}, {7, 0, 25, 1}},
                    ResultCase{"OneColumn", 1, 64, kClear, {{0, 8, 5}, {0, 9, 5}}, {0, 8, 1, 2}},
                    // Sizes of 0: the sizes come back and the image is never read (it is null).
                    ResultCase{"ZeroWidth", 0, 5, kClear, {}, {0, 5, 0, 0}},
                    ResultCase{"ZeroHeight", 7, 0, kClear, {}, {7, 0, 0, 0}},
                    ResultCase{"ZeroBoth", 0, 0, kClear, {}, {0, 0, 0, 0}},
                    ResultCase{"ZeroHeightNegativeWidth", -4, 0, kClear, {}, {-4, 0, 0, 0}},
                    // Negative sizes are not empty: no pixel is read and the extents follow
                    // from min = size, max = 0.
                    ResultCase{"NegativeWidth", -3, 5, kClear, {}, {-3, 5, 4, 0}},
                    ResultCase{"NegativeHeight", 3, -2, kClear, {}, {3, -2, 0, 3}},
                    ResultCase{"NegativeBoth", -1, -1, kClear, {}, {-1, -1, 2, 2}},
                    // Extents wrap in 32 bits.
                    ResultCase{"MinIntWidth", INT_MIN, 5, kClear, {}, {INT_MIN, 5, 0, 0}},
                    ResultCase{"MinIntHeight", 3, INT_MIN, kClear, {}, {3, INT_MIN, 0, 0}},
                    ResultCase{"MinIntPlusOneWidth", INT_MIN + 1, 1, kClear, {}, {INT_MIN + 1, 1, 0, 0}},
                    ResultCase{"LargestExtent", -2147483646, 1, kClear, {}, {-2147483646, 1, INT_MAX, 0}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The checked accesses of one body, written from the algorithm's reads: the
// two initial sizes, the emptiness tests, the pixel address, one height test
// per row plus the one that ends the scan, and w + 1 width tests per row.
std::vector<int32_t> expected_accesses(int32_t w, int32_t h) {
    constexpr int32_t I = 101, W = 102, H = 103, R = 104;
    std::vector<int32_t> seq{W, H, H};
    if (h != 0) {
        seq.push_back(W);
        if (w != 0) {
            seq.push_back(I);
            for (int32_t y = 0;; ++y) {
                seq.push_back(H);
                if (!(y < h)) break;
                seq.insert(seq.end(), static_cast<std::size_t>(std::max(w, 0)) + 1, W);
            }
        }
    }
    seq.push_back(R);
    return seq;
}

// With every view's version stale each access calls the host once, so the
// log is the exact sequence of checked accesses; the results are unchanged.
TEST(TightRect, MakesExactlyTheCheckedAccessesInOrder) {
    // Spelled out once for a 2x1 image.
    EXPECT_EQ(expected_accesses(2, 1), (std::vector<int32_t>{102, 103, 103, 102, 101, 103, 102, 102, 102, 103, 104}));
    struct Size {
        int32_t w, h;
    };
    for (const Size s : {Size{1, 1}, Size{2, 1}, Size{3, 2}, Size{4, 3}, Size{17, 5}, Size{0, 5}, Size{7, 0},
                         Size{0, 0}, Size{-3, 5}, Size{3, -2}, Size{-1, -1}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        GuardedImage image(s.w, s.h, kFaint);
        ScriptedLibrary scripted;
        TestJob job(1);
        job.set_image(0, image.pixels, s.w, s.h);
        job.stale_everything();
        scripted.execute(job, 0);
        const auto ids = scripted.host.checked_ids();
        EXPECT_EQ(ids, expected_accesses(s.w, s.h));
        EXPECT_EQ(scripted.host.of_kind(HostEvent::CheckWrite).size(), 1u);
        EXPECT_EQ(job.rects[0], quench::test::model_tight_rect(image.pixels, s.w, s.h));
        if (s.w > 0 && s.h > 0) {
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 102), 2 + s.h * (s.w + 1));
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 103), s.h + 3);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), 101), 1);
        }
    }
}

// When only `rects` excludes the index, every read is made and the report
// comes from the write: nothing is stored.
TEST(TightRect, FailsAtTheWriteWhenOnlyTheOutputExcludesTheIndex) {
    GuardedImage image(3, 2, kFaint);
    ScriptedLibrary scripted;
    TestJob job(2);
    job.set_image(1, image.pixels, 3, 2);
    job.stale_everything();
    job.view(TestJob::Rects).minIndex = 0;
    job.view(TestJob::Rects).maxIndex = 0;
    EXPECT_THROW(scripted.execute(job, 1), quench::ManagedError);
    auto reads = expected_accesses(3, 2);
    reads.pop_back();
    EXPECT_EQ(scripted.host.checked_ids(), reads);
    ASSERT_EQ(scripted.host.of_kind(HostEvent::Abort).size(), 1u);
    EXPECT_EQ(scripted.host.of_kind(HostEvent::Abort)[0].typeName, "System.IndexOutOfRangeException");
    EXPECT_EQ(job.rects[1], TestJob::kUnwritten);
}

// Many random images in guarded memory, all in one job over several ranges:
// every rectangle equals the model's, and nothing outside the images is read.
TEST(TightRect, AgreesWithTheModelOnRandomImages) {
    std::mt19937 rng(20240601);
    const int32_t sides[] = {0, 1, 2, 7, 8, 9, 31, 32, 33, 63, 64, 65};
    constexpr std::size_t kCount = 400;
    std::vector<GuardedImage> images;
    images.reserve(kCount);
    TestJob job(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        const int32_t w = sides[rng() % std::size(sides)], h = sides[rng() % std::size(sides)];
        images.emplace_back(w, h);
        const int mode = static_cast<int>(rng() % 6);
        for (int32_t p = 0; p < w * h; ++p) {
            Color32& px = images.back().pixels[p];
            px = Color32{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), 0};
            if (mode == 0 || (mode >= 2 && rng() % (mode * 40) == 0)) px.a = static_cast<uint8_t>(1 + rng() % 255);
        }
        job.set_image(i, images.back().pixels, w, h);
    }
    ScriptedLibrary scripted;
    scripted.host.narrow_rects = true;
    scripted.run(job, {{0, 1}, {1, 150}, {150, 151}, {151, 399}, {399, 400}});
    for (std::size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(job.rects[i], quench::test::model_tight_rect(images[i].pixels, job.widths[i], job.heights[i]))
            << "image " << i << " (" << job.widths[i] << "x" << job.heights[i] << ")";
}

}  // namespace
