// AVX2 kernels of the unchecked tight-rect scan and the two strategies.
#include "FindTightRectFast.h"

#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__LZCNT__)
#error "FindTightRectFast.cpp needs AVX2, BMI1 and LZCNT (-march=x86-64-v3)"
#endif

#include <immintrin.h>

// The library builds at -O2, which leaves the fixed-count accumulator loops
// rolled and their vectors on the stack; measured 20% slower on hot sprites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace quench::FindTightRectFast {

namespace {

constexpr int64_t kLanes = 8;           // pixels in one 32-byte vector
constexpr int64_t kBlock = 4 * kLanes;  // pixels tested per branch in long runs

inline __m256i Load(const Color32* image, int64_t at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + at));
}

inline __m256i AlphaMask() { return _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)); }

// Bit i set when pixel i of the vector has alpha != 0.
inline uint32_t OpaqueBits(__m256i pixels) {
    // transparent[i] = (pixel[i] & 0xFF000000) == 0 ? ~0 : 0
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_and_si256(pixels, AlphaMask()), _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(transparent))) & 0xFFu;
}

// (pixels & 0xFF000000 per lane) != 0 for some lane.
inline bool AnyOpaque(__m256i pixels) { return !_mm256_testz_si256(pixels, AlphaMask()); }

// Bits lo .. hi-1, for 0 <= lo <= hi <= 8.
inline uint32_t LaneRange(int64_t lo, int64_t hi) { return ((1u << hi) - 1u) & ~((1u << lo) - 1u); }

inline int64_t LowestBit(uint32_t bits) { return static_cast<int64_t>(_tzcnt_u32(bits)); }
inline int64_t HighestBit(uint32_t bits) { return 31 - static_cast<int64_t>(_lzcnt_u32(bits)); }

inline int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

int64_t FirstOpaqueScalar(const Color32* image, int64_t /*count*/, int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i)
        if (image[i].a != 0) return i;
    return end;
}

int64_t LastOpaqueScalar(const Color32* image, int64_t /*count*/, int64_t begin, int64_t end) {
    for (int64_t i = end - 1; i >= begin; --i)
        if (image[i].a != 0) return i;
    return begin - 1;
}

int64_t FirstOpaqueAvx2(const Color32* image, int64_t count, int64_t begin, int64_t end) {
    int64_t i = begin;
    // Long runs: one test for four vectors; the block that has a hit is searched below.
    while (end - i >= kBlock) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(Load(image, i), Load(image, i + 8)),
                                            _mm256_or_si256(Load(image, i + 16), Load(image, i + 24)));
        if (AnyOpaque(any)) break;
        i += kBlock;
    }
    for (; end - i >= kLanes; i += kLanes)
        if (const uint32_t bits = OpaqueBits(Load(image, i))) return i + LowestBit(bits);
    if (i == end) return end;
    if (count < kLanes) return FirstOpaqueScalar(image, count, i, end);
    // Fewer than 8 pixels left: one vector that lies inside the image and covers
    // [i, end), with the lanes outside that range dropped.
    const int64_t at = end >= kLanes ? end - kLanes : 0;
    const uint32_t bits = OpaqueBits(Load(image, at)) & LaneRange(i - at, end - at);
    return bits != 0 ? at + LowestBit(bits) : end;
}

int64_t LastOpaqueAvx2(const Color32* image, int64_t count, int64_t begin, int64_t end) {
    int64_t i = end;
    while (i - begin >= kBlock) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(Load(image, i - 32), Load(image, i - 24)),
                                            _mm256_or_si256(Load(image, i - 16), Load(image, i - 8)));
        if (AnyOpaque(any)) break;
        i -= kBlock;
    }
    for (; i - begin >= kLanes; i -= kLanes)
        if (const uint32_t bits = OpaqueBits(Load(image, i - kLanes))) return i - kLanes + HighestBit(bits);
    if (i == begin) return begin - 1;
    if (count < kLanes) return LastOpaqueScalar(image, count, begin, i);
    // Fewer than 8 pixels left: one vector inside the image covering [begin, i).
    const int64_t at = Min64(begin, count - kLanes);
    const uint32_t bits = OpaqueBits(Load(image, at)) & LaneRange(begin - at, i - at);
    return bits != 0 ? at + HighestBit(bits) : begin - 1;
}

namespace {

// Width and height above 0: their product fits in 62 bits.
inline int64_t PixelCount(int32_t width, int32_t height) {
    return static_cast<int64_t>(width) * static_cast<int64_t>(height);
}

inline Bounds Empty(int32_t width, int32_t height) { return Bounds{width, height, 0, 0}; }

inline Bounds Make(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY) {
    return Bounds{static_cast<int32_t>(minX), static_cast<int32_t>(minY), static_cast<int32_t>(maxX),
                  static_cast<int32_t>(maxY)};
}

// Column strips: up to kStrip columns tested over many rows at once, one vector
// per 8 columns ORed down the rows, so a row costs a few loads and no branch.
// Needs width >= 8; every vector lies inside its row.
constexpr int64_t kStrip = 4 * kLanes;

template <int Vectors>
inline void OrDownRows(const Color32* image, int64_t width, int64_t rowBegin, int64_t rowEnd, const int64_t* at,
                       __m256i* acc) {
#pragma GCC unroll 12
    for (int j = 0; j < Vectors; ++j) acc[j] = _mm256_setzero_si256();
    const Color32* row = image + rowBegin * width;
    for (int64_t y = rowBegin; y < rowEnd; ++y, row += width)
#pragma GCC unroll 12
        for (int j = 0; j < Vectors; ++j) acc[j] = _mm256_or_si256(acc[j], Load(row, at[j]));
}

inline void OrDownRows(int vectors, const Color32* image, int64_t width, int64_t rowBegin, int64_t rowEnd,
                       const int64_t* at, __m256i* acc) {
    switch (vectors) {
    case 1: OrDownRows<1>(image, width, rowBegin, rowEnd, at, acc); break;
    case 2: OrDownRows<2>(image, width, rowBegin, rowEnd, at, acc); break;
    case 3: OrDownRows<3>(image, width, rowBegin, rowEnd, at, acc); break;
    default: OrDownRows<4>(image, width, rowBegin, rowEnd, at, acc); break;
    }
}

// The smallest x in [0, xEnd) opaque in some row of [rowBegin, rowEnd), or
// xEnd. Strips go from the left edge inward and stop at the first with a hit.
int64_t LeftmostInRows(const Color32* image, int64_t width, int64_t rowBegin, int64_t rowEnd, int64_t xEnd) {
    for (int64_t x = 0; x < xEnd; x += kStrip) {
        const int64_t stop = Min64(x + kStrip, xEnd);
        const int vectors = static_cast<int>((stop - x + kLanes - 1) / kLanes);
        int64_t at[4];
        for (int j = 0; j < vectors; ++j) at[j] = Min64(x + j * kLanes, width - kLanes);
        __m256i acc[4];
        OrDownRows(vectors, image, width, rowBegin, rowEnd, at, acc);
        int64_t best = stop;
        for (int j = 0; j < vectors; ++j) {
            // Lanes for columns outside [x, stop) are dropped.
            const int64_t lo = x > at[j] ? x - at[j] : 0;
            const uint32_t bits = OpaqueBits(acc[j]) & LaneRange(lo, Min64(kLanes, stop - at[j]));
            if (bits != 0) best = Min64(best, at[j] + LowestBit(bits));
        }
        if (best < stop) return best;
    }
    return xEnd;
}

// The largest x in [xBegin, width) opaque in some row of [rowBegin, rowEnd),
// or xBegin - 1. Strips go from the right edge inward.
int64_t RightmostInRows(const Color32* image, int64_t width, int64_t rowBegin, int64_t rowEnd, int64_t xBegin) {
    for (int64_t x = width; x > xBegin; x -= kStrip) {
        const int64_t start = x - kStrip > xBegin ? x - kStrip : xBegin;
        const int vectors = static_cast<int>((x - start + kLanes - 1) / kLanes);
        int64_t at[4];
        for (int j = 0; j < vectors; ++j) {
            const int64_t a = x - (j + 1) * kLanes;
            at[j] = a > 0 ? a : 0;
        }
        __m256i acc[4];
        OrDownRows(vectors, image, width, rowBegin, rowEnd, at, acc);
        int64_t best = start - 1;
        for (int j = 0; j < vectors; ++j) {
            const int64_t lo = start > at[j] ? start - at[j] : 0;
            const uint32_t bits = OpaqueBits(acc[j]) & LaneRange(lo, Min64(kLanes, x - at[j]));
            if (bits != 0) {
                const int64_t hit = at[j] + HighestBit(bits);
                best = hit > best ? hit : best;
            }
        }
        if (best >= start) return best;
    }
    return xBegin - 1;
}

// Both margins of every row of [rowBegin, rowEnd) in one pass in memory order:
// columns [0, leftEnd) and [rightBegin, width), at most 12 vectors per row
// (the accumulators stay in registers).
// Widens minX and maxX to the opaque pixels found there.
template <int Vectors>
void MarginsInOnePass(const Color32* image, int64_t width, int64_t rowBegin, int64_t rowEnd, int leftVectors,
                      int64_t& minX, int64_t& maxX) {
    const int64_t leftEnd = minX, rightBegin = maxX + 1;
    // Left vectors from column 0 rightward, right ones from the last column leftward.
    int64_t at[Vectors];
#pragma GCC unroll 12
    for (int j = 0; j < Vectors; ++j) {
        const int64_t right = width - (j - leftVectors + 1) * kLanes;
        at[j] = j < leftVectors ? Min64(j * kLanes, width - kLanes) : right > 0 ? right : 0;
    }
    __m256i acc[Vectors];
    OrDownRows<Vectors>(image, width, rowBegin, rowEnd, at, acc);
#pragma GCC unroll 12
    for (int j = 0; j < Vectors; ++j) {
        const uint32_t bits = OpaqueBits(acc[j]);
        if (j < leftVectors) {
            if (const uint32_t left = bits & LaneRange(0, Min64(kLanes, leftEnd - at[j])))
                minX = Min64(minX, at[j] + LowestBit(left));
        } else {
            const int64_t lo = rightBegin > at[j] ? rightBegin - at[j] : 0;
            if (lo < kLanes)
                if (const uint32_t right = bits & LaneRange(lo, kLanes)) {
                    const int64_t hit = at[j] + HighestBit(right);
                    maxX = hit > maxX ? hit : maxX;
                }
        }
    }
}

// Rows narrower than a vector: each margin of each row searched on its own.
Bounds NarrowMargins(const Color32* image, int64_t count, int64_t width, int64_t minX, int64_t minY, int64_t maxX,
                     int64_t maxY) {
    for (int64_t row = minY, start = minY * width; row <= maxY; ++row, start += width) {
        if (minX > 0) minX = FirstOpaqueAvx2(image, count, start, start + minX) - start;
        if (maxX < width - 1) {
            const int64_t hit = LastOpaqueAvx2(image, count, start + maxX + 1, start + width);
            if (hit > start + maxX) maxX = hit - start;
        }
    }
    return Make(minX, minY, maxX, maxY);
}

}  // namespace

Bounds ScanEdgesInward(const Color32* image, int32_t width, int32_t height) {
    const int64_t count = PixelCount(width, height);
    // The first opaque pixel in memory order is the leftmost of the top row.
    const int64_t first = FirstOpaqueAvx2(image, count, 0, count);
    if (first == count) return Empty(width, height);
    // The last one is the rightmost of the bottom row; the search stops at `first`.
    const int64_t last = LastOpaqueAvx2(image, count, first, count);
    const int64_t minY = first / width, maxY = last / width;
    int64_t minX = first % width, maxX = last % width;
    if (minY == maxY) return Make(minX, minY, maxX, maxY);
    if (width < kLanes) return NarrowMargins(image, count, width, minX, minY, maxX, maxY);
    // The top row may reach further right than the bottom row and the bottom
    // row further left than the top row, so both join the rows between. Only
    // the columns outside [minX, maxX] are read, from the edges inward.
    const int leftVectors = static_cast<int>((minX + kLanes - 1) / kLanes);
    const int rightVectors = static_cast<int>((width - 1 - maxX + kLanes - 1) / kLanes);
    switch (leftVectors + rightVectors) {
    case 0: break;
    case 1: MarginsInOnePass<1>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 2: MarginsInOnePass<2>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 3: MarginsInOnePass<3>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 4: MarginsInOnePass<4>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 5: MarginsInOnePass<5>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 6: MarginsInOnePass<6>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 7: MarginsInOnePass<7>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 8: MarginsInOnePass<8>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 9: MarginsInOnePass<9>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 10: MarginsInOnePass<10>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 11: MarginsInOnePass<11>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    case 12: MarginsInOnePass<12>(image, width, minY, maxY + 1, leftVectors, minX, maxX); break;
    default:
        // Wide margins: strips from each edge inward, stopping at the first hit.
        if (minX > 0) minX = LeftmostInRows(image, width, minY, maxY + 1, minX);
        if (maxX < width - 1) {
            const int64_t right = RightmostInRows(image, width, minY, maxY + 1, maxX + 1);
            maxX = right > maxX ? right : maxX;
        }
    }
    return Make(minX, minY, maxX, maxY);
}

namespace {

// One pass for rows of 8 to 64 pixels: from the top row with an opaque pixel
// down, each row is read once, in memory order and with no branch, into one
// accumulator per 8 columns (the last overlapping when the width is not a
// multiple of 8). The bottom row is then found from the end, in cache.
template <int Vectors>
Bounds OnePassColumns(const Color32* image, int64_t width, int64_t height) {
    const int64_t count = width * height;
    const int64_t first = FirstOpaqueAvx2(image, count, 0, count);
    if (first == count) return Empty(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const int64_t minY = first / width;
    int64_t at[Vectors];
#pragma GCC unroll 12
    for (int j = 0; j < Vectors; ++j) at[j] = Min64(j * kLanes, width - kLanes);
    __m256i column[Vectors];
    OrDownRows<Vectors>(image, width, minY, height, at, column);
    int64_t minX = width, maxX = -1;
#pragma GCC unroll 12
    for (int j = 0; j < Vectors; ++j)
        if (const uint32_t bits = OpaqueBits(column[j])) {
            minX = Min64(minX, at[j] + LowestBit(bits));
            const int64_t right = at[j] + HighestBit(bits);
            maxX = right > maxX ? right : maxX;
        }
    const int64_t maxY = LastOpaqueAvx2(image, count, first, count) / width;
    return Make(minX, minY, maxX, maxY);
}

}  // namespace

Bounds ScanOnePass(const Color32* image, int32_t width, int32_t height) {
    if (width < kLanes) return ScanEdgesInward(image, width, height);  // no one-pass form below a vector
    switch ((width + kLanes - 1) / kLanes) {
    case 1: return OnePassColumns<1>(image, width, height);
    case 2: return OnePassColumns<2>(image, width, height);
    case 3: return OnePassColumns<3>(image, width, height);
    case 4: return OnePassColumns<4>(image, width, height);
    case 5: return OnePassColumns<5>(image, width, height);
    case 6: return OnePassColumns<6>(image, width, height);
    case 7: return OnePassColumns<7>(image, width, height);
    case 8: return OnePassColumns<8>(image, width, height);
    default: return ScanEdgesInward(image, width, height);  // nor above 8 vectors
    }
}

namespace {

// Rows wider than the register accumulators hold: one accumulator per 8
// columns in a stack array, updated from every row in memory order. Each row
// is also ORed whole to find the last opaque row, so the image is read once,
// forward: from memory this single stream runs at the read limit, where the
// margins alone (a few lines per row) or a second stream run slower.
constexpr int64_t kWideVectors = kWideColumns / kLanes;

Bounds OnePassWide(const Color32* image, int64_t width, int64_t height) {
    const int64_t count = width * height;
    const int64_t first = FirstOpaqueAvx2(image, count, 0, count);
    if (first == count) return Empty(static_cast<int32_t>(width), static_cast<int32_t>(height));
    const int64_t minY = first / width;
    // Opaque at the first column of the top row and at the last pixel: the box
    // is the whole width down to the bottom, with nothing left to read.
    if (first % width == 0 && image[count - 1].a != 0) return Make(0, minY, width - 1, height - 1);
    // Whole vectors, then one more ending at the row's end (overlapping the
    // one before when the width is not a multiple of 8).
    const int64_t whole = (width - 1) / kLanes, lastAt = width - kLanes;
    __m256i column[kWideVectors];
    for (int64_t j = 0; j <= whole; ++j) column[j] = _mm256_setzero_si256();
    int64_t maxY = minY;
    const Color32* row = image + minY * width;
    for (int64_t y = minY; y < height; ++y, row += width) {
        __m256i any = Load(row, lastAt), any2 = _mm256_setzero_si256();
        column[whole] = _mm256_or_si256(column[whole], any);
        int64_t j = 0;
        // Four vectors a step: the loop overhead would otherwise match the work.
        for (; j + 4 <= whole; j += 4) {
            const __m256i p0 = Load(row, j * kLanes), p1 = Load(row, j * kLanes + 8);
            const __m256i p2 = Load(row, j * kLanes + 16), p3 = Load(row, j * kLanes + 24);
            column[j] = _mm256_or_si256(column[j], p0);
            column[j + 1] = _mm256_or_si256(column[j + 1], p1);
            column[j + 2] = _mm256_or_si256(column[j + 2], p2);
            column[j + 3] = _mm256_or_si256(column[j + 3], p3);
            any = _mm256_or_si256(any, _mm256_or_si256(p0, p1));
            any2 = _mm256_or_si256(any2, _mm256_or_si256(p2, p3));
        }
        for (; j < whole; ++j) {
            const __m256i pixels = Load(row, j * kLanes);
            column[j] = _mm256_or_si256(column[j], pixels);
            any = _mm256_or_si256(any, pixels);
        }
        maxY = AnyOpaque(_mm256_or_si256(any, any2)) ? y : maxY;
    }
    int64_t minX = width, maxX = -1;
    for (int64_t j = 0; j <= whole; ++j)
        if (const uint32_t bits = OpaqueBits(column[j])) {
            const int64_t at = j < whole ? j * kLanes : lastAt;
            minX = Min64(minX, at + LowestBit(bits));
            const int64_t right = at + HighestBit(bits);
            maxX = right > maxX ? right : maxX;
        }
    return Make(minX, minY, maxX, maxY);
}

}  // namespace

Bounds ScanOnePassWide(const Color32* image, int32_t width, int32_t height) {
    if (width <= 8 * kLanes || width > kWideColumns) return ScanOnePass(image, width, height);
    return OnePassWide(image, width, height);
}

Bounds Scan(const Color32* image, int32_t width, int32_t height) {
    if (width >= kLanes && width <= 8 * kLanes) return ScanOnePass(image, width, height);
    // Images this large come from memory rather than from a near cache, where
    // one forward stream beats reading fewer lines out of order.
    if (width <= kWideColumns && PixelCount(width, height) >= kWidePixels) return OnePassWide(image, width, height);
    return ScanEdgesInward(image, width, height);
}

}  // namespace quench::FindTightRectFast
