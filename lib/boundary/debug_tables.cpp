// Module 1's debug metadata: which source methods its code comes from, the
// files that hold them, and where each statement lies (sequence points).
//
// Every table is one constant-initialised object in read-only data, built by
// the compiler from the source lists below and checked by static assertions,
// so a wrong edit fails the build instead of handing the host a broken table.
// The object holds no pointer: the library needs no relocation for it.
#include "boundary/debug_tables.h"

#include <quench/abi.h>

#include "boundary/md5.h"

namespace quench::debug {

namespace {

constexpr uint32_t kMethodCount = 21;
constexpr uint32_t kFileCount = 6;
constexpr uint32_t kSequencePointCount = 86;
// Every path starts with the directory the sources were compiled in: 38 characters.
constexpr char kBuildDirectory[] = "/build/quench/sources/runtime/library/";
constexpr uint32_t kBlobSize = 471;

static_assert(sizeof(kBuildDirectory) - 1 == 38);

// Byte-packed as the host reads it: the file-name blob, then the offset table
// right after it, then the sequence points (both at odd addresses), then the rest.
#pragma pack(push, 1)
struct DebugTables {
    char fileNameBlob[kBlobSize];
    uint32_t fileNameOffsets[kFileCount];
    QuenchSequencePoint sequencePoints[kSequencePointCount];
    uint32_t methodFiles[kMethodCount];
    QuenchMethodRange methodRanges[kMethodCount];
    uint8_t moduleId[16];
    uint8_t methodIds[kMethodCount][16];
    uint8_t allOnes[24];
    uint32_t zeroWord;
};
#pragma pack(pop)

static_assert(alignof(DebugTables) == 1);
static_assert(__builtin_offsetof(DebugTables, fileNameOffsets) == kBlobSize);
static_assert(__builtin_offsetof(DebugTables, sequencePoints) == kBlobSize + 4 * kFileCount);

struct MethodSource {
    const char* routine;  // hashed into the method id
    uint32_t file;
    uint32_t sequencePointCount;
};

consteval size_t length_of(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

consteval DebugTables build() {
    // The source files, numbered as the method list first refers to them.
    const char* const fileEndings[kFileCount] = {
        "Runtime/Jobs/Managed/IJobParallelFor.cs",
        "Runtime/Export/NativeArray/NativeArray.cs",
        "Runtime/Export/Jobs/AtomicSafetyHandle.bindings.cs",
        "Runtime/Export/Geometry/RectInt.cs",
        "Runtime/Export/Math/Mathf.cs",
        "Runtime/Export/Unsafe/UnsafeUtilityPatched.cs",
    };

    // The methods with source positions, in build order. A method's id is the
    // MD5 digest of its routine name exactly as written here (no NUL).
    const MethodSource methods[kMethodCount] = {
        {"ParallelForJobStruct<FindTightRectJob>.Execute", 0, 13},
        {"NativeArray<T>.set_Item", 1, 4},
        {"NativeArray<T>.CheckElementWriteAccess", 1, 5},
        {"NativeArray<T>.FailOutOfRangeError", 1, 4},
        {"NativeArray<T>.get_Length", 1, 3},
        {"AtomicSafetyHandle.CheckWriteAndThrow", 2, 5},
        {"RectInt.get_width", 3, 3},
        {"Mathf.Max", 4, 3},
        {"RectInt.get_height", 3, 3},
        {"RectInt.get_x", 3, 3},
        {"RectInt.get_y", 3, 3},
        {"RectInt.set_x", 3, 3},
        {"RectInt.set_y", 3, 3},
        {"RectInt.set_width", 3, 3},
        {"Mathf.Min", 4, 3},
        {"RectInt.set_height", 3, 3},
        {"NativeArray<T>.get_Item", 1, 4},
        {"NativeArray<T>.CheckElementReadAccess", 1, 5},
        {"AtomicSafetyHandle.CheckReadAndThrow", 2, 5},
        {"RectInt..ctor", 3, 6},
        {"UnsafeUtilityPatched.ReadArrayElement<T>", 5, 2},
    };

    // Per method, ascending by code offset:
    // {codeOffset, startLine, startColumn, endLine, endColumn, 0}.
    const QuenchSequencePoint points[kSequencePointCount] = {
        // 0 ParallelForJobStruct<FindTightRectJob>.Execute: the test of the
        // outer loop (line 34) is compiled after its body (closed on line 48).
        {0, 33, 9, 33, 10, 0},
        {3, 35, 13, 35, 14, 0},
        {4, 36, 17, 36, 101, 0},
        {23, 37, 21, 37, 27, 0},
        {25, 39, 17, 39, 121, 0},
        {42, 43, 22, 43, 35, 0},
        {44, 44, 17, 44, 18, 0},
        {49, 45, 21, 45, 40, 0},
        {64, 43, 52, 43, 55, 0},
        {70, 43, 37, 43, 50, 0},
        {81, 48, 13, 48, 14, 0},
        {82, 34, 13, 34, 25, 0},
        {87, 49, 9, 49, 10, 0},
        // 1 NativeArray<T>.set_Item
        {0, 141, 13, 141, 14, 0},
        {1, 142, 17, 142, 47, 0},
        {8, 143, 17, 143, 80, 0},
        {21, 144, 13, 144, 14, 0},
        // 2 NativeArray<T>.CheckElementWriteAccess
        {0, 300, 9, 300, 10, 0},
        {1, 301, 13, 301, 57, 0},
        {27, 302, 17, 302, 44, 0},
        {35, 304, 13, 304, 58, 0},
        {46, 305, 9, 305, 10, 0},
        // 3 NativeArray<T>.FailOutOfRangeError: the third statement raises the
        // restricted report over five lines, the fourth the plain one.
        {0, 324, 9, 324, 10, 0},
        {1, 325, 13, 325, 81, 0},
        {47, 326, 17, 330, 87, 0},
        {101, 332, 13, 332, 104, 0},
        // 4 NativeArray<T>.get_Length
        {0, 115, 13, 115, 14, 0},
        {1, 116, 17, 116, 32, 0},
        {10, 117, 13, 117, 14, 0},
        // 5 AtomicSafetyHandle.CheckWriteAndThrow
        {0, 120, 9, 120, 10, 0},
        {1, 121, 13, 121, 63, 0},
        {13, 122, 13, 122, 71, 0},
        {33, 123, 17, 123, 59, 0},
        {40, 124, 9, 124, 10, 0},
        // 6 RectInt.get_width
        {0, 58, 35, 58, 36, 0},
        {1, 58, 37, 58, 53, 0},
        {10, 58, 54, 58, 55, 0},
        // 7 Mathf.Max
        {0, 212, 9, 212, 10, 0},
        {1, 213, 13, 213, 35, 0},
        {13, 214, 9, 214, 10, 0},
        // 8 RectInt.get_height
        {0, 59, 36, 59, 37, 0},
        {1, 59, 38, 59, 55, 0},
        {10, 59, 56, 59, 57, 0},
        // 9 RectInt.get_x
        {0, 56, 31, 56, 32, 0},
        {1, 56, 33, 56, 48, 0},
        {10, 56, 49, 56, 50, 0},
        // 10 RectInt.get_y
        {0, 57, 31, 57, 32, 0},
        {1, 57, 33, 57, 48, 0},
        {10, 57, 49, 57, 50, 0},
        // 11 RectInt.set_x
        {0, 56, 55, 56, 56, 0},
        {1, 56, 57, 56, 72, 0},
        {8, 56, 73, 56, 74, 0},
        // 12 RectInt.set_y
        {0, 57, 55, 57, 56, 0},
        {1, 57, 57, 57, 72, 0},
        {8, 57, 73, 57, 74, 0},
        // 13 RectInt.set_width
        {0, 58, 60, 58, 61, 0},
        {1, 58, 62, 58, 78, 0},
        {8, 58, 79, 58, 80, 0},
        // 14 Mathf.Min
        {0, 200, 9, 200, 10, 0},
        {1, 201, 13, 201, 35, 0},
        {13, 202, 9, 202, 10, 0},
        // 15 RectInt.set_height
        {0, 59, 62, 59, 63, 0},
        {1, 59, 64, 59, 81, 0},
        {8, 59, 82, 59, 83, 0},
        // 16 NativeArray<T>.get_Item
        {0, 127, 13, 127, 14, 0},
        {1, 128, 17, 128, 46, 0},
        {8, 129, 17, 129, 75, 0},
        {20, 130, 13, 130, 14, 0},
        // 17 NativeArray<T>.CheckElementReadAccess
        {0, 289, 9, 289, 10, 0},
        {1, 290, 13, 290, 57, 0},
        {27, 291, 17, 291, 44, 0},
        {35, 293, 13, 293, 57, 0},
        {46, 294, 9, 294, 10, 0},
        // 18 AtomicSafetyHandle.CheckReadAndThrow
        {0, 104, 9, 104, 10, 0},
        {1, 105, 13, 105, 63, 0},
        {13, 106, 13, 106, 71, 0},
        {33, 107, 17, 107, 58, 0},
        {40, 108, 9, 108, 10, 0},
        // 19 RectInt..ctor
        {0, 64, 9, 64, 10, 0},
        {1, 65, 13, 65, 28, 0},
        {8, 66, 13, 66, 28, 0},
        {15, 67, 13, 67, 31, 0},
        {22, 68, 13, 68, 33, 0},
        {29, 69, 9, 69, 10, 0},
        // 20 UnsafeUtilityPatched.ReadArrayElement<T>
        {0, 27, 13, 27, 77, 0},
        {14, 28, 9, 28, 10, 0},
    };

    DebugTables t{};

    // File names: the build directory, then the file's path, then a NUL.
    uint32_t at = 0;
    for (uint32_t f = 0; f < kFileCount; ++f) {
        t.fileNameOffsets[f] = at;
        for (size_t i = 0; i < sizeof(kBuildDirectory) - 1; ++i) t.fileNameBlob[at++] = kBuildDirectory[i];
        for (size_t i = 0; i < length_of(fileEndings[f]); ++i) t.fileNameBlob[at++] = fileEndings[f][i];
        t.fileNameBlob[at++] = '\0';
    }

    uint32_t first = 0;
    for (uint32_t m = 0; m < kMethodCount; ++m) {
        t.methodFiles[m] = methods[m].file;
        t.methodRanges[m] = QuenchMethodRange{methods[m].sequencePointCount, first, 1, m};
        first += methods[m].sequencePointCount;
        const md5::Digest id = md5::of(methods[m].routine, length_of(methods[m].routine));
        for (int i = 0; i < 16; ++i) t.methodIds[m][i] = id.bytes[i];
    }
    for (uint32_t s = 0; s < kSequencePointCount; ++s) t.sequencePoints[s] = points[s];

    // The module's hash, ecf936c407e8d63089e9f1f7f82bdbd1, byte by byte.
    constexpr uint8_t moduleId[16] = {0xEC, 0xF9, 0x36, 0xC4, 0x07, 0xE8, 0xD6, 0x30,
                                      0x89, 0xE9, 0xF1, 0xF7, 0xF8, 0x2B, 0xDB, 0xD1};
    for (int i = 0; i < 16; ++i) t.moduleId[i] = moduleId[i];
    for (auto& b : t.allOnes) b = 0xFF;
    t.zeroWord = 0;
    return t;
}

// The one copy the host reads. alignas keeps the blob at an even address, so
// the two tables after it start at odd ones, as the format allows.
alignas(16) constexpr DebugTables kTables = build();

// --- the invariants every build keeps -------------------------------------

consteval bool ranges_cover_points(const DebugTables& t) {
    uint32_t next = 0;
    for (uint32_t m = 0; m < kMethodCount; ++m) {
        const QuenchMethodRange& r = t.methodRanges[m];
        if (r.firstSequencePoint != next || r.one != 1 || r.methodIndex != m || r.sequencePointCount == 0) return false;
        next += r.sequencePointCount;
    }
    return next == kSequencePointCount;
}

consteval bool offsets_ascend_from_zero(const DebugTables& t) {
    for (const QuenchMethodRange& r : t.methodRanges) {
        const QuenchSequencePoint* p = &t.sequencePoints[r.firstSequencePoint];
        if (p[0].codeOffset != 0) return false;
        for (uint32_t i = 1; i < r.sequencePointCount; ++i)
            if (p[i].codeOffset <= p[i - 1].codeOffset) return false;
    }
    return true;
}

consteval bool starts_not_after_ends(const DebugTables& t) {
    for (const QuenchSequencePoint& p : t.sequencePoints) {
        if (p.zero != 0 || p.startLine == 0 || p.startColumn == 0) return false;
        if (p.startLine > p.endLine || (p.startLine == p.endLine && p.startColumn > p.endColumn)) return false;
    }
    return true;
}

consteval bool files_in_first_use_order(const DebugTables& t) {
    uint32_t seen = 0;  // files 0 .. seen-1 have appeared
    for (uint32_t m = 0; m < kMethodCount; ++m) {
        const uint32_t f = t.methodFiles[m];
        if (f > seen || f >= kFileCount) return false;
        if (f == seen) ++seen;
    }
    return seen == kFileCount && t.methodFiles[0] == 0;
}

consteval bool blob_matches_offsets(const DebugTables& t) {
    uint32_t at = 0;
    for (uint32_t f = 0; f < kFileCount; ++f) {
        if (t.fileNameOffsets[f] != at) return false;
        while (at < kBlobSize && t.fileNameBlob[at] != '\0') ++at;
        if (at == t.fileNameOffsets[f] || at == kBlobSize) return false;  // empty or unterminated
        ++at;
    }
    return at == kBlobSize;
}

consteval bool same_point(const QuenchSequencePoint& p, const QuenchSequencePoint& q) {
    return p.codeOffset == q.codeOffset && p.startLine == q.startLine && p.startColumn == q.startColumn &&
           p.endLine == q.endLine && p.endColumn == q.endColumn && p.zero == q.zero;
}

// The published records: counts and files of every method, the four records
// of FailOutOfRangeError, and the driver's offsets and line span.
consteval bool listed_records_exact(const DebugTables& t) {
    constexpr uint32_t counts[kMethodCount] = {13, 4, 5, 4, 3, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 5, 5, 6, 2};
    constexpr uint32_t files[kMethodCount] = {0, 1, 1, 1, 1, 2, 3, 4, 3, 3, 3, 3, 3, 3, 4, 3, 1, 1, 2, 3, 5};
    for (uint32_t m = 0; m < kMethodCount; ++m)
        if (t.methodRanges[m].sequencePointCount != counts[m] || t.methodFiles[m] != files[m]) return false;
    constexpr QuenchSequencePoint failOutOfRange[4] = {
        {0, 324, 9, 324, 10, 0}, {1, 325, 13, 325, 81, 0}, {47, 326, 17, 330, 87, 0}, {101, 332, 13, 332, 104, 0}};
    if (t.methodRanges[3].firstSequencePoint != 22) return false;
    for (int i = 0; i < 4; ++i)
        if (!same_point(t.sequencePoints[22 + i], failOutOfRange[i])) return false;
    constexpr uint32_t driverOffsets[13] = {0, 3, 4, 23, 25, 42, 44, 49, 64, 70, 81, 82, 87};
    for (int i = 0; i < 13; ++i) {
        const QuenchSequencePoint& p = t.sequencePoints[i];
        if (p.codeOffset != driverOffsets[i] || p.startLine < 33 || p.endLine > 49) return false;
    }
    return t.sequencePoints[10].startLine == 48 && t.sequencePoints[11].startLine == 34;
}

consteval bool ends_with(const char* text, const char* suffix) {
    const size_t length = length_of(text), n = length_of(suffix);
    if (n > length) return false;
    for (size_t i = 0; i < n; ++i)
        if (text[length - n + i] != suffix[i]) return false;
    return true;
}

static_assert(ranges_cover_points(kTables), "method ranges must cover the sequence points in order");
static_assert(offsets_ascend_from_zero(kTables), "code offsets must ascend strictly from 0 per method");
static_assert(starts_not_after_ends(kTables), "a sequence point must not start after it ends");
static_assert(files_in_first_use_order(kTables), "files must be numbered in order of first use");
static_assert(blob_matches_offsets(kTables),
              "the file names must fill the blob exactly: set kBlobSize to their total length with NULs");
static_assert(listed_records_exact(kTables), "the published records changed");
static_assert(ends_with(kTables.fileNameBlob + kTables.fileNameOffsets[1],
                        "Runtime/Export/NativeArray/NativeArray.cs"));
static_assert(kTables.moduleId[0] == 0xEC && kTables.moduleId[15] == 0xD1);

}  // namespace

}  // namespace quench::debug

extern "C" QUENCH_INTERNAL int64_t quench_debug_query_1(int32_t queryKind) {
    using quench::debug::kTables;
    // Addresses of packed members go through char pointers: they may be unaligned.
    const char* base = reinterpret_cast<const char*>(&kTables);
#define QUENCH_TABLE(field) reinterpret_cast<int64_t>(base + __builtin_offsetof(quench::debug::DebugTables, field))
    switch (static_cast<uint32_t>(queryKind)) {
    case QUENCH_DEBUG_METHOD_COUNT: return quench::debug::kMethodCount;
    case QUENCH_DEBUG_FILE_COUNT: return quench::debug::kFileCount;
    case QUENCH_DEBUG_SEQUENCE_POINT_COUNT: return quench::debug::kSequencePointCount;
    case QUENCH_DEBUG_METHOD_FILE_TABLE: return QUENCH_TABLE(methodFiles);
    case QUENCH_DEBUG_METHOD_RANGE_TABLE: return QUENCH_TABLE(methodRanges);
    case QUENCH_DEBUG_FILE_NAME_OFFSETS: return QUENCH_TABLE(fileNameOffsets);
    case QUENCH_DEBUG_FILE_NAME_BLOB: return QUENCH_TABLE(fileNameBlob);
    case QUENCH_DEBUG_SEQUENCE_POINT_TABLE: return QUENCH_TABLE(sequencePoints);
    case QUENCH_DEBUG_MODULE_ID: return QUENCH_TABLE(moduleId);
    case QUENCH_DEBUG_METHOD_ID_TABLE: return QUENCH_TABLE(methodIds);
    case QUENCH_DEBUG_ALL_ONES_BLOCK: return QUENCH_TABLE(allOnes);
    case QUENCH_DEBUG_ZERO_WORD: return QUENCH_TABLE(zeroWord);
    default: return 0;
    }
#undef QUENCH_TABLE
}

QUENCH_EXPORT_GLOBAL(int64_t, quench_debug_query_1_export, (int32_t), QUENCH_SYM_DEBUG_QUERY_1, quench_debug_query_1);
