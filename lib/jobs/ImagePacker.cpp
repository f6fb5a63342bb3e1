// ImagePacker.QuenchedBlit and the blit module's entry point.
//
// The blit copies min(source, cell) columns by min(source, cell) rows from the
// source rectangle's first corner into the output, centred in the cell. It reads
// and writes nothing else, checks nothing and calls no host service.
#include <quench/abi.h>

#include "Runtime/Export/Math/Mathf.h"
#include "boundary/exports.h"
#include "boundary/memory.h"

namespace {

using quench::Mathf::Min;

// Half the surplus of the cell over the source along one axis, in single
// precision: (float)cell * 0.5f - (float)source * 0.5f, truncated toward zero;
// 0 when negative or outside int32 (that conversion is undefined in C++).
int32_t CentringOffset(int32_t cell, int32_t source) {
    float halfCell = static_cast<float>(cell) * 0.5f;
    float halfSource = static_cast<float>(source) * 0.5f;
    // Halving a float made from an int32 is exact, so fusing a product into the
    // subtraction could not change the difference; the empty asm keeps the two
    // products as they are in any case, whatever -ffp-contract says.
    __asm__("" : "+x"(halfCell), "+x"(halfSource));
    const float difference = halfCell - halfSource;
    if (!(difference >= 0.0f) || difference >= 2147483648.0f) return 0;
    return static_cast<int32_t>(difference);
}

// One row where source and destination overlap: the pixel-by-pixel forward copy,
// so that pixels already written are read again exactly as one at a time would.
__attribute__((noinline)) void CopyRowForward(Color32* d, const Color32* s, int32_t columns) {
    for (int32_t c = 0; c < columns; ++c) {
        // volatile keeps the compiler from turning the loop into a block move.
        const uint32_t pixel = reinterpret_cast<const volatile uint32_t*>(s)[c];
        reinterpret_cast<volatile uint32_t*>(d)[c] = pixel;
    }
}

// Streaming stores skip reading the output's lines in and keep the caches for
// other data, but lose to ordinary stores (by a third to nine tenths of memcpy's
// speed) while the output still fits in the last-level cache, where it is
// likely to be read again soon. They win from about a quarter of that cache:
// 8 MiB is a quarter of the 32 MiB L3 of the machines this library targets.
// A constant rather than a cache size read at start-up: the library keeps no
// state of its own beyond its service slots, and the blit none at all.
constexpr uint64_t kStreamingMinBlockBytes = uint64_t{8} << 20;
// Rows shorter than this spend too much of each row on the partial lines at
// either end, which take ordinary stores, to gain from streaming the rest.
constexpr uint64_t kStreamingMinRowBytes = 1024;
static_assert(kStreamingMinRowBytes >= 128);
// From this row length the string move beats the vector loop by a fifth to a
// third with both buffers in level 2 and a tenth to a fifth in the last level,
// and matches it from DRAM; into an output not in any cache (an atlas page) it
// costs a tenth at 4 KiB and gains from about 5 KiB. Shorter rows would gain in
// level 2 from 1.5 KiB, but lose up to half when the output is not cached, the
// usual case for a page being composed.
constexpr uint64_t kStringMinRowBytes = 4096;
static_assert(kStringMinRowBytes > 256);

struct Span {
    uintptr_t begin, end;
};

}  // namespace

extern "C" {

QUENCH_INTERNAL void quench_image_packer_quenched_blit(const Color32* originalBuffer, const int4* rectFrom,
                                                       const int4* rectTo, int32_t bytesPerRow,
                                                       int32_t bufferBytesPerRow, Color32* outputBuffer) {
    // An empty source reads nothing more.
    const int32_t sourceHeight = rectFrom->w;
    if (sourceHeight <= 0) return;
    const int4 from = *rectFrom;
    const int4 to = *rectTo;

    const int32_t offsetX = CentringOffset(to.z, from.z);
    const int32_t offsetY = CentringOffset(to.w, from.w);
    const int32_t rows = Min(sourceHeight, to.w);
    const int32_t columns = Min(from.z, to.z);
    if (rows <= 0 || columns <= 0) return;

    // Element indexes of each row's first pixel, in wrapping 32-bit arithmetic as
    // the managed code computes them; the caller guarantees the true indexes fit.
    using quench::Mathf::WrappingAdd;
    using quench::Mathf::WrappingMul;
    int32_t sourceIndex = WrappingAdd(from.x, WrappingMul(from.y, bytesPerRow));
    int32_t outputIndex =
        WrappingAdd(WrappingAdd(WrappingMul(WrappingAdd(offsetY, to.y), bufferBytesPerRow), offsetX), to.x);

    const uint64_t rowBytes = static_cast<uint64_t>(columns) * sizeof(Color32);
    const auto sourceRow = [&](int32_t index) { return originalBuffer + index; };
    const auto outputRow = [&](int32_t index) { return outputBuffer + index; };
    const auto eachRow = [&](auto copyRow) {
        for (int32_t r = 0; r < rows; ++r) {
            copyRow(outputRow(outputIndex), sourceRow(sourceIndex));
            sourceIndex = WrappingAdd(sourceIndex, bytesPerRow);
            outputIndex = WrappingAdd(outputIndex, bufferBytesPerRow);
        }
    };

    // The bytes spanned by all source rows and by all output rows. Where the two
    // spans are apart, no row can overlap its source.
    const int32_t lastRow = rows - 1;
    const auto spanOf = [&](const void* first, const void* last) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(first), b = reinterpret_cast<uintptr_t>(last);
        return a < b ? Span{a, b + rowBytes} : Span{b, a + rowBytes};
    };
    const Span sourceSpan =
        spanOf(sourceRow(sourceIndex), sourceRow(WrappingAdd(sourceIndex, WrappingMul(lastRow, bytesPerRow))));
    const Span outputSpan =
        spanOf(outputRow(outputIndex), outputRow(WrappingAdd(outputIndex, WrappingMul(lastRow, bufferBytesPerRow))));

    if (sourceSpan.begin < outputSpan.end && outputSpan.begin < sourceSpan.end) {
        // One buffer as both: rows that overlap their source go pixel by pixel.
        eachRow([&](Color32* d, const Color32* s) {
            const uintptr_t da = reinterpret_cast<uintptr_t>(d), sa = reinterpret_cast<uintptr_t>(s);
            if (da - sa < rowBytes || sa - da < rowBytes)
                CopyRowForward(d, s, columns);
            else
                quench::memory::Copy(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), rowBytes);
        });
    } else if (rowBytes >= kStreamingMinRowBytes && rowBytes * static_cast<uint64_t>(rows) >= kStreamingMinBlockBytes) {
        eachRow([&](Color32* d, const Color32* s) {
            quench::memory::CopyStreaming(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), rowBytes);
        });
        // Streaming stores are weakly ordered: make them visible before returning.
        _mm_sfence();
    } else if (rowBytes >= kStringMinRowBytes) {
        eachRow([&](Color32* d, const Color32* s) {
            quench::memory::CopyString(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), rowBytes);
        });
    } else if (rowBytes > 256) {
        // Every row has the same length: pick its copy once, so that the row loop
        // holds nothing else.
        eachRow([&](Color32* d, const Color32* s) {
            quench::memory::CopyLong(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), rowBytes);
        });
    } else {
        eachRow([&](Color32* d, const Color32* s) {
            quench::memory::Copy(reinterpret_cast<uint8_t*>(d), reinterpret_cast<const uint8_t*>(s), rowBytes);
        });
    }
}

// The entry point is a bare forwarder.
QUENCH_INTERNAL void quench_blit_entry(const Color32* originalBuffer, const int4* rectFrom, const int4* rectTo,
                                       int32_t bytesPerRow, int32_t bufferBytesPerRow, Color32* outputBuffer) {
    quench_image_packer_quenched_blit(originalBuffer, rectFrom, rectTo, bytesPerRow, bufferBytesPerRow, outputBuffer);
}

}  // extern "C"

QUENCH_EXPORT_WEAK(void, quench_image_packer_quenched_blit_export,
                   (const Color32*, const int4*, const int4*, int32_t, int32_t, Color32*), QUENCH_SYM_BLIT,
                   quench_image_packer_quenched_blit);
QUENCH_EXPORT_GLOBAL(void, quench_blit_entry_export,
                     (const Color32*, const int4*, const int4*, int32_t, int32_t, Color32*), QUENCH_SYM_BLIT_ENTRY,
                     quench_blit_entry);
