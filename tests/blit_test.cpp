// The blit through the real shared object, against the plain model, with every
// buffer sized to exactly the pixels the call may touch and placed against a
// PROT_NONE page, and a canary in the output pixels it must leave alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "quench/runtime.hpp"
#include "support/blit_buffers.hpp"
#include "support/blit_model.hpp"
#include "support/guarded_buffer.hpp"
#include "support/loaded_library.hpp"

namespace {

using quench::test::BlitCase;
using quench::test::Describe;
using quench::test::GuardedBuffer;
using quench::test::IndexSpan;
using quench::test::PlanBlit;
using quench::test::SeparateBlitBuffers;
using quench::test::SharedBlitBuffer;

using quench::test::initialised_library;

// A pixel value that differs for every index and has alpha 0 for every 7th.
Color32 PixelFor(int64_t index) {
    const uint32_t v = static_cast<uint32_t>(index) * 2654435761u + 0x9E3779B9u;
    Color32 p;
    std::memcpy(&p, &v, 4);
    if (index % 7 == 0) p.a = 0;
    return p;
}

struct BlitOutcome {
    std::optional<quench::test::ModelPlan> plan;
    IndexSpan outputSpan;
    std::vector<Color32> output;  // the output span after the library's call
};

// Runs one case through the library on separate guarded buffers and expects the
// model's output; returns what the library wrote.
BlitOutcome RunSeparate(const BlitCase& c, GuardedBuffer::Align sourceAlign, GuardedBuffer::Align outputAlign) {
    SCOPED_TRACE(Describe(c));
    const auto blit = initialised_library().blit_entry();
    BlitOutcome outcome;
    outcome.plan = PlanBlit(c.from, c.to, c.sourceStride, c.outputStride);
    if (!outcome.plan) {
        // Nothing may be touched: both pointers lead into a PROT_NONE page.
        GuardedBuffer nothing(0);
        blit(nothing.as<Color32>(), &c.from, &c.to, c.sourceStride, c.outputStride, nothing.as<Color32>());
        return outcome;
    }
    SeparateBlitBuffers b(*outcome.plan, c, sourceAlign, outputAlign, PixelFor);
    outcome.outputSpan = b.out;

    blit(b.sourceOrigin(), &c.from, &c.to, c.sourceStride, c.outputStride, b.outputOrigin());
    outcome.output.assign(b.output.as<Color32>(), b.output.as<Color32>() + b.expected.size());
    EXPECT_EQ(0, std::memcmp(outcome.output.data(), b.expected.data(), b.output.size()));
    return outcome;
}

// Examples with their results worked out by hand: the block's first output index,
// its size, and where it comes from.
struct Golden {
    const char* name;
    BlitCase c;
    bool copies;
    int64_t outputFirst;  // output index of the block's first pixel
    int64_t columns, rows;
};

const Golden kGolden[] = {
    // Both offsets 3: (3 + 5) * 40 + 3 + 2.
    {"Centred4x4In10x10", {{0, 0, 4, 4}, {2, 5, 10, 10}, 4, 40}, true, 325, 4, 4},
    // 4 - 2.5 = 1.5 truncates to 1: one spare column left, two right.
    {"OddSurplusLeavesExtraAfter", {{1, 2, 5, 3}, {10, 0, 8, 3}, 9, 30}, true, 11, 5, 3},
    // Cell smaller than the source: offsets 0, the source's first corner is copied.
    {"CellSmallerCropsSource", {{3, 1, 10, 6}, {2, 2, 4, 4}, 16, 20}, true, 42, 4, 4},
    {"EqualSizes", {{0, 0, 6, 5}, {4, 1, 6, 5}, 6, 12}, true, 16, 6, 5},
    // 16777219 becomes 16777220 as a float; 8388610 - 0.5 rounds to even.
    {"LargeCellRoundsInSinglePrecision", {{0, 0, 1, 1}, {5, 0, 16777219, 1}, 1, 1}, true, 8388615, 1, 1},
    {"LargeCellVertically", {{0, 0, 1, 1}, {0, 0, 1, 16777219}, 1, 1}, true, 8388610, 1, 1},
    // Source 7 wide rows apart, output 128: each stride for its own buffer.
    {"DifferentStrides", {{2, 3, 5, 4}, {1, 1, 5, 4}, 7, 128}, true, 129, 5, 4},
    // A negative output stride walks upwards from row 20.
    {"NegativeOutputStride", {{0, 0, 3, 4}, {0, -20, 3, 4}, 3, -40}, true, 800, 3, 4},
    {"NegativeSourceStride", {{0, -3, 3, 4}, {0, 0, 3, 4}, -5, 3}, true, 0, 3, 4},
    // Empty sources and cells write nothing and read nothing.
    {"ZeroSourceHeight", {{0, 0, 4, 0}, {0, 0, 4, 4}, 4, 4}, false, 0, 0, 0},
    {"NegativeSourceHeight", {{0, 0, 4, -1}, {0, 0, 4, 4}, 4, 4}, false, 0, 0, 0},
    {"ZeroSourceWidth", {{0, 0, 0, 4}, {0, 0, 4, 4}, 4, 4}, false, 0, 0, 0},
    {"NegativeSourceWidth", {{0, 0, -2, 4}, {0, 0, 4, 4}, 4, 4}, false, 0, 0, 0},
    {"ZeroCellWidth", {{0, 0, 4, 4}, {0, 0, 0, 4}, 4, 4}, false, 0, 0, 0},
    {"ZeroCellHeight", {{0, 0, 4, 4}, {0, 0, 4, 0}, 4, 4}, false, 0, 0, 0},
    {"NegativeCellHeight", {{0, 0, 4, 4}, {0, 0, 4, -7}, 4, 4}, false, 0, 0, 0},
    // A half-difference past int32 (2^31) must not reach an undefined conversion.
    {"DifferencePastInt32", {{0, 0, INT_MIN, 1}, {0, 0, INT_MAX, 1}, 1, 1}, false, 0, 0, 0},
};

class BlitGolden : public testing::TestWithParam<Golden> {};

TEST_P(BlitGolden, CopiesTheBlockToItsPlace) {
    const Golden& g = GetParam();
    const BlitOutcome o = RunSeparate(g.c, GuardedBuffer::Align::End, GuardedBuffer::Align::Start);
    ASSERT_EQ(o.plan.has_value(), g.copies);
    if (!g.copies) return;
    // The model agreed with the library; check the model against the hand result.
    EXPECT_EQ(o.plan->outputFirst, g.outputFirst);
    EXPECT_EQ(o.plan->columns, g.columns);
    EXPECT_EQ(o.plan->rows, g.rows);
    EXPECT_EQ(o.plan->sourceFirst, int64_t{g.c.from.x} + int64_t{g.c.from.y} * g.c.sourceStride);
    // Every block pixel holds its source pixel (alpha 0 ones included).
    for (int64_t r = 0; r < g.rows; ++r)
        for (int64_t c = 0; c < g.columns; ++c) {
            const Color32 got = o.output[g.outputFirst + r * g.c.outputStride + c - o.outputSpan.lo];
            const Color32 want = PixelFor(o.plan->source(r, c));
            EXPECT_EQ(0, std::memcmp(&got, &want, 4)) << "row " << r << " column " << c;
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlitGolden, testing::ValuesIn(kGolden),
                         [](const testing::TestParamInfo<Golden>& p) { return std::string(p.param.name); });

TEST(Blit, EmptySourceReadsNeitherTheCellNorThePixels) {
    // rectTo, the source and the output all lie in a PROT_NONE page.
    GuardedBuffer nothing(0);
    const int4 from{0, 0, 8, 0};
    initialised_library().blit_entry()(nothing.as<Color32>(), &from, nothing.as<int4>(), 8, 8, nothing.as<Color32>());
}

int32_t PickSize(std::mt19937& rng) {
    switch (rng() % 8) {
    case 0: return static_cast<int32_t>(rng() % 4) - 3;  // -3 .. 0
    case 1: return static_cast<int32_t>(64 + rng() % 300);
    default: return static_cast<int32_t>(1 + rng() % 40);
    }
}

int32_t PickStride(std::mt19937& rng, int32_t columns) {
    const int32_t width = columns > 0 ? columns : 1;
    int32_t magnitude = 0;
    switch (rng() % 6) {
    case 0: magnitude = static_cast<int32_t>(rng() % static_cast<uint32_t>(width + 1)); break;  // rows overlap
    case 1: magnitude = width; break;
    default: magnitude = width + static_cast<int32_t>(rng() % 50); break;
    }
    return rng() % 4 == 0 ? -magnitude : magnitude;
}

TEST(Blit, MatchesTheModelOnRandomRectangles) {
    std::mt19937 rng(20240611);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        BlitCase c;
        const auto position = [&] { return static_cast<int32_t>(rng() % 41) - 20; };
        c.from = {position(), position(), PickSize(rng), PickSize(rng)};
        c.to = {position(), position(), PickSize(rng), PickSize(rng)};
        const int32_t columns = std::min(c.from.z, c.to.z);
        c.sourceStride = PickStride(rng, columns);
        c.outputStride = PickStride(rng, columns);
        const auto align = [&] { return rng() % 2 ? GuardedBuffer::Align::End : GuardedBuffer::Align::Start; };
        RunSeparate(c, align(), align());
        if (HasFailure()) return;
    }
}

TEST(Blit, MatchesTheModelOnBlocksOfMegabytes) {
    // Blocks of 8 MiB or more with rows of 1 KiB or more take the streaming
    // stores: every row alignment, odd widths, and strides both ways; rows
    // and blocks just short of either bound take ordinary stores.
    std::mt19937 rng(4242);
    for (int iteration = 0; iteration < 24 && !HasFailure(); ++iteration) {
        const int32_t width = static_cast<int32_t>(200 + rng() % 1800);
        const int32_t height = static_cast<int32_t>((1u << 21) / width - 200 + rng() % 400);
        BlitCase c{{static_cast<int32_t>(rng() % 9), static_cast<int32_t>(rng() % 5), width, height},
                   {static_cast<int32_t>(rng() % 17), static_cast<int32_t>(rng() % 3),
                    width + static_cast<int32_t>(rng() % 4), height + static_cast<int32_t>(rng() % 3)},
                   width + static_cast<int32_t>(rng() % 40),
                   width + 4 + static_cast<int32_t>(rng() % 40)};
        if (rng() % 3 == 0) c.sourceStride = -c.sourceStride;
        if (rng() % 3 == 0) c.outputStride = -c.outputStride;
        RunSeparate(c, rng() % 2 ? GuardedBuffer::Align::End : GuardedBuffer::Align::Start,
                    rng() % 2 ? GuardedBuffer::Align::End : GuardedBuffer::Align::Start);
    }
}

TEST(Blit, MatchesTheModelOnLongRowsInSmallBlocks) {
    // Rows from 4 KiB in blocks far below the streaming size take the string
    // move, shorter ones the vector loop: widths on both sides of that bound and
    // of the 256-byte one, each output column mod 16 (every 64-byte alignment),
    // strides both ways, against both guard pages.
    for (int32_t width : {64, 65, 383, 1023, 1024, 1025, 4099})
        for (int32_t column = 0; column < 16 && !HasFailure(); ++column) {
            const bool down = column % 3 != 0, start = column % 2 != 0;
            BlitCase c{{column % 5, 1, width, 4}, {column, 2, width + column % 4, 5}, width + 3 + column, width + 19};
            if (!down) c.outputStride = -c.outputStride;
            if (column % 4 == 1) c.sourceStride = -c.sourceStride;
            RunSeparate(c, start ? GuardedBuffer::Align::Start : GuardedBuffer::Align::End,
                        start ? GuardedBuffer::Align::End : GuardedBuffer::Align::Start);
        }
}

TEST(Blit, CentresInLargeCellsWithSinglePrecisionRounding) {
    // Cells past 2^24 lose their low bits as floats and the halved source's .5
    // rounds to even; only a small block is copied, so the offset shows alone.
    std::mt19937 rng(99);
    for (int iteration = 0; iteration < 400 && !HasFailure(); ++iteration) {
        const int32_t cell = static_cast<int32_t>((1u << 24) + rng() % ((1u << 31) - 64 - (1u << 24)));
        const int32_t small = static_cast<int32_t>(1 + rng() % 5);
        const bool vertical = rng() % 2 != 0;
        const BlitCase c = vertical ? BlitCase{{0, 0, 2, small}, {3, 1, 2, cell}, 2, 1}
                                    : BlitCase{{0, 0, small, 2}, {3, 1, cell, 2}, small, 1};
        RunSeparate(c, GuardedBuffer::Align::End, GuardedBuffer::Align::Start);
    }
}

// One buffer as source and output: each row must come out as the pixel-by-pixel
// forward copy leaves it, where rows overlap themselves or one another.
void RunShared(const BlitCase& c, GuardedBuffer::Align align) {
    SCOPED_TRACE(Describe(c));
    const auto plan = PlanBlit(c.from, c.to, c.sourceStride, c.outputStride);
    ASSERT_TRUE(plan.has_value());
    SharedBlitBuffer b(*plan, c, align, PixelFor);
    initialised_library().blit_entry()(b.sourceOrigin(), &c.from, &c.to, c.sourceStride, c.outputStride,
                                       b.outputOrigin());
    EXPECT_EQ(0, std::memcmp(b.buffer.data(), b.expected.data(), b.buffer.size()));
}

TEST(Blit, OneBufferAsBothMatchesTheForwardCopy) {
    // Output rows shifted by a few pixels against their source rows, both ways,
    // across the copy's piece sizes (4, 8, 16, 32, 64, 128 bytes and longer).
    for (int32_t width : {1, 2, 3, 5, 8, 9, 16, 17, 33, 40, 100, 300})
        for (int32_t shift : {-33, -9, -8, -1, 0, 1, 2, 7, 8, 31, 32, 65}) {
            const BlitCase c{{0, 0, width, 3}, {shift, 0, width, 3}, width + 70, width + 70};
            RunShared(c, GuardedBuffer::Align::End);
        }
    // Rows one stride apart that overlap the next row's source.
    RunShared({{0, 0, 50, 6}, {5, 1, 50, 6}, 40, 40}, GuardedBuffer::Align::Start);
    RunShared({{0, 1, 50, 6}, {-5, 0, 50, 6}, -40, -40}, GuardedBuffer::Align::End);

    std::mt19937 rng(7);
    for (int iteration = 0; iteration < 1500 && !HasFailure(); ++iteration) {
        const int32_t w = static_cast<int32_t>(1 + rng() % 200), h = static_cast<int32_t>(1 + rng() % 8);
        const int32_t stride = PickStride(rng, w);
        const auto near = [&](int32_t span) { return static_cast<int32_t>(rng() % (2 * span + 1)) - span; };
        const BlitCase c{{0, 0, w, h}, {near(w + 4), near(2), w, h}, stride, rng() % 3 ? stride : PickStride(rng, w)};
        RunShared(c, rng() % 2 ? GuardedBuffer::Align::End : GuardedBuffer::Align::Start);
    }
}

}  // namespace
