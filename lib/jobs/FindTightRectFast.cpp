// AVX2 kernels of the unchecked tight-rect scan and the two strategies.
#include "FindTightRectFast.h"

#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__LZCNT__)
#error "FindTightRectFast.cpp needs AVX2, BMI1 and LZCNT (-march=x86-64-v3)"
#endif

#include <immintrin.h>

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

// The running box of a scan, in pixels of one row; `count` bounds every read.
struct Box {
    const Color32* image;
    int64_t count;
    int64_t width;
    int64_t minX, minY, maxX, maxY;

    // Widens the box to opaque pixels of row y left of minX.
    void LeftMargin(int64_t row) {
        if (minX == 0) return;
        const int64_t start = row * width;
        const int64_t hit = FirstOpaqueAvx2(image, count, start, start + minX);
        minX = hit - start;
    }
    // Widens the box to opaque pixels of row y right of maxX.
    void RightMargin(int64_t row) {
        if (maxX == width - 1) return;
        const int64_t start = row * width;
        const int64_t hit = LastOpaqueAvx2(image, count, start + maxX + 1, start + width);
        if (hit > start + maxX) maxX = hit - start;
    }
    bool SpansWidth() const { return minX == 0 && maxX == width - 1; }
    Bounds Result() const {
        return Bounds{static_cast<int32_t>(minX), static_cast<int32_t>(minY), static_cast<int32_t>(maxX),
                      static_cast<int32_t>(maxY)};
    }
};

// Width and height above 0: their product fits in 62 bits.
inline int64_t PixelCount(int32_t width, int32_t height) {
    return static_cast<int64_t>(width) * static_cast<int64_t>(height);
}

inline Bounds Empty(int32_t width, int32_t height) { return Bounds{width, height, 0, 0}; }

}  // namespace

Bounds ScanEdgesInward(const Color32* image, int32_t width, int32_t height) {
    const int64_t count = PixelCount(width, height);
    // The first opaque pixel in memory order is the leftmost of the top row.
    const int64_t first = FirstOpaqueAvx2(image, count, 0, count);
    if (first == count) return Empty(width, height);
    // The last one is the rightmost of the bottom row; the search stops at `first`.
    const int64_t last = LastOpaqueAvx2(image, count, first, count);
    Box box{image, count, width, first % width, first / width, last % width, last / width};
    if (box.minY == box.maxY) return box.Result();
    // The top row may reach further right than the bottom row, and the bottom
    // row further left than the top row; rows between may do either.
    box.RightMargin(box.minY);
    for (int64_t row = box.minY + 1; row < box.maxY && !box.SpansWidth(); ++row) {
        box.LeftMargin(row);
        box.RightMargin(row);
    }
    box.LeftMargin(box.maxY);
    return box.Result();
}

Bounds ScanOnePass(const Color32* image, int32_t width, int32_t height) {
    const int64_t count = PixelCount(width, height);
    const int64_t first = FirstOpaqueAvx2(image, count, 0, count);
    if (first == count) return Empty(width, height);
    const int64_t top = first / width;
    Box box{image, count, width, first % width, top, first % width, top};
    box.RightMargin(top);
    for (int64_t row = top + 1, start = (top + 1) * box.width; row < height; ++row, start += box.width) {
        // A row without an opaque pixel changes nothing; one with some is the
        // lowest so far, and its margins are searched while it is in cache.
        if (FirstOpaqueAvx2(image, count, start, start + box.width) == start + box.width) continue;
        box.maxY = row;
        box.LeftMargin(row);
        box.RightMargin(row);
    }
    return box.Result();
}

Bounds Scan(const Color32* image, int32_t width, int32_t height) {
    return ScanEdgesInward(image, width, height);
}

}  // namespace quench::FindTightRectFast
