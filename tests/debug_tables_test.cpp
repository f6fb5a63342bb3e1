// Module 1's debug tables, read back through the real shared object exactly as
// a host would: counts and addresses from the query, records copied out with
// memcpy because the tables are byte-packed and may be unaligned.
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "quench/runtime.hpp"

namespace {

// Reads module 1's debug tables through the library's query call and checks their counts, order,
// contents, stability and place in memory. Tables asks for the three counts first, because they
// size the copies made from the addresses that later queries return. A method's index selects its
// file number and its range, the range selects a run of sequence points, and the file number
// selects a path in the name blob. Each test opens its own Library, so the tests share no state.
struct Range {
    uint32_t count, first, one, methodIndex;
};
// Six 32-bit words leave no padding, which lets the tests compare whole records with memcmp.
struct Point {
    uint32_t codeOffset, startLine, startColumn, endLine, endColumn, zero;
};
// Equal sizes (16 and 24 bytes) give copy_table the right stride. Only the size is compared, so
// the field order must be kept in step by hand.
static_assert(sizeof(Range) == sizeof(QuenchMethodRange) && sizeof(Point) == sizeof(QuenchSequencePoint));

// The query returns addresses as integers, hence the cast. count is in elements, not bytes, and
// must not exceed what the table holds, since nothing here can check it. T must be trivially
// copyable.
template <typename T>
std::vector<T> copy_table(int64_t address, int64_t count) {
    std::vector<T> out(static_cast<size_t>(count));
    std::memcpy(out.data(), reinterpret_cast<const void*>(address), out.size() * sizeof(T));
    return out;
}

// Everything module 1 answers, decoded.
struct Tables {
    int64_t methods = 0, files = 0, points = 0;
    // Indexed by method; each value is an index into fileOffsets and paths.
    std::vector<uint32_t> methodFiles;
    std::vector<Range> ranges;
    std::vector<uint32_t> fileOffsets;
    std::vector<Point> sequencePoints;
    std::vector<std::string> paths;  // read from the blob at each offset, up to its NUL
    // Points into the loaded library, whereas the vectors and paths are copies.
    int64_t blobAddress = 0;

    // Order matters: the counts must be set before the copies they size, and blobAddress before
    // the loop that adds each offset to it.
    explicit Tables(const quench::Library& lib) {
        methods = lib.debug_query(1, QUENCH_DEBUG_METHOD_COUNT);
        files = lib.debug_query(1, QUENCH_DEBUG_FILE_COUNT);
        points = lib.debug_query(1, QUENCH_DEBUG_SEQUENCE_POINT_COUNT);
        methodFiles = copy_table<uint32_t>(lib.debug_query(1, QUENCH_DEBUG_METHOD_FILE_TABLE), methods);
        ranges = copy_table<Range>(lib.debug_query(1, QUENCH_DEBUG_METHOD_RANGE_TABLE), methods);
        fileOffsets = copy_table<uint32_t>(lib.debug_query(1, QUENCH_DEBUG_FILE_NAME_OFFSETS), files);
        sequencePoints = copy_table<Point>(lib.debug_query(1, QUENCH_DEBUG_SEQUENCE_POINT_TABLE), points);
        blobAddress = lib.debug_query(1, QUENCH_DEBUG_FILE_NAME_BLOB);
        for (uint32_t offset : fileOffsets) paths.emplace_back(reinterpret_cast<const char*>(blobAddress) + offset);
    }
};

TEST(DebugTables, CountsAndUnknownKinds) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    EXPECT_EQ(lib.debug_query(1, 0), 21);
    EXPECT_EQ(lib.debug_query(1, 1), 6);
    EXPECT_EQ(lib.debug_query(1, 2), 86);
    // Kinds 0 to 2 answer with counts. From 3 on the answers are addresses, which depend on where
    // the library was loaded, so only non-zero can be expected.
    for (int32_t kind = 3; kind <= 11; ++kind) EXPECT_NE(lib.debug_query(1, kind), 0) << "kind " << kind;
    // Kinds are compared as unsigned: negative ones are unknown too.
    for (int32_t kind : {12, 13, 100, -1, -2, INT32_MIN, INT32_MAX}) EXPECT_EQ(lib.debug_query(1, kind), 0) << kind;

    // The top level passes the kind on unchanged to the module's own export.
    const auto module1 = lib.function<quench_module_debug_query_fn>(QUENCH_SYM_DEBUG_QUERY_1);
    const auto module2 = lib.function<quench_module_debug_query_fn>(QUENCH_SYM_DEBUG_QUERY_2);
    for (int32_t kind : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, INT32_MIN}) {
        EXPECT_EQ(lib.debug_query(1, kind), module1(kind)) << kind;
        EXPECT_EQ(lib.debug_query(2, kind), 0) << kind;  // the blit's module has no tables, not even counts
        EXPECT_EQ(module2(kind), 0) << kind;
    }
}

// Keeps a running total of the counts: method 0 has 13 records from 0, so method 1 must start at
// 13, and with its 4 records method 2 must start at 17. A gap or an overlap breaks the chain.
TEST(DebugTables, MethodRangesCoverTheSequencePointsInOrder) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    const Tables t(lib);
    uint32_t next = 0;
    for (uint32_t m = 0; m < t.ranges.size(); ++m) {
        const Range& r = t.ranges[m];
        EXPECT_EQ(r.first, next) << "method " << m;
        EXPECT_EQ(r.one, 1u) << "method " << m;
        EXPECT_EQ(r.methodIndex, m);
        next += r.count;
    }
    // The last range has to end exactly at the table's end, so no record is left without a method.
    EXPECT_EQ(next, static_cast<uint32_t>(t.points));
}

TEST(DebugTables, SequencePointsFollowTheCodeAndStartBeforeTheyEnd) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    const Tables t(lib);
    for (uint32_t m = 0; m < t.ranges.size(); ++m) {
        const Range& r = t.ranges[m];
        // Widened to 64 bits so the sum cannot wrap. It is an ASSERT because the lines below index
        // sequencePoints with these values.
        ASSERT_LE(uint64_t{r.first} + r.count, t.sequencePoints.size());
        // An empty range would make the next line read a record belonging to another method, or
        // one past the end.
        ASSERT_GT(r.count, 0u);
        // Code offsets count from the start of their own method, so each range begins again at 0.
        EXPECT_EQ(t.sequencePoints[r.first].codeOffset, 0u) << "method " << m;
        // Strictly increasing: two records of one method may not share an offset.
        for (uint32_t i = 1; i < r.count; ++i)
            EXPECT_LT(t.sequencePoints[r.first + i - 1].codeOffset, t.sequencePoints[r.first + i].codeOffset)
                << "method " << m << " record " << i;
    }
    for (size_t s = 0; s < t.sequencePoints.size(); ++s) {
        const Point& p = t.sequencePoints[s];
        // Columns count only when both lines are equal: 326:17 to 330:87 passes on the lines
        // alone. A start equal to its end is accepted.
        EXPECT_TRUE(p.startLine < p.endLine || (p.startLine == p.endLine && p.startColumn <= p.endColumn))
            << "record " << s;
        EXPECT_EQ(p.zero, 0u) << "record " << s;
    }
}

TEST(DebugTables, FilesAreNumberedByFirstUseAndPackedIntoTheBlob) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    const Tables t(lib);
    // The number of distinct files met so far, which is also the only new number allowed next. The
    // sequence 0, 1, 1, 2 passes, while 0, 2 fails at the 2.
    uint32_t seen = 0;
    for (uint32_t f : t.methodFiles) {
        ASSERT_LE(f, seen) << "file " << f << " used before file " << seen;
        if (f == seen) ++seen;
    }
    EXPECT_EQ(t.methodFiles[0], 0u);
    // Every file in the table is used by at least one method.
    EXPECT_EQ(seen, static_cast<uint32_t>(t.files));

    // Back to back, each with its NUL, nothing after the last: 471 bytes.
    uint32_t at = 0;
    // at is where the next path must begin: the previous start plus the path's length plus one for
    // its NUL.
    for (size_t f = 0; f < t.paths.size(); ++f) {
        EXPECT_EQ(t.fileOffsets[f], at) << "file " << f;
        at += static_cast<uint32_t>(t.paths[f].size()) + 1;
    }
    EXPECT_EQ(at, 471u);

    const char* const endings[] = {"Runtime/Jobs/Managed/IJobParallelFor.cs",
                                   "Runtime/Export/NativeArray/NativeArray.cs",
                                   "Runtime/Export/Jobs/AtomicSafetyHandle.bindings.cs",
                                   "Runtime/Export/Geometry/RectInt.cs",
                                   "Runtime/Export/Math/Mathf.cs",
                                   "Runtime/Export/Unsafe/UnsafeUtilityPatched.cs"};
    ASSERT_EQ(t.paths.size(), 6u);
    // The leading directory is taken from the first path by cutting off the length of its known
    // ending. The loop below then checks that ending too, and demands the same directory of all
    // six.
    const std::string directory = t.paths[0].substr(0, t.paths[0].size() - std::strlen(endings[0]));
    EXPECT_EQ(directory.front(), '/');  // full paths
    for (size_t f = 0; f < 6; ++f) EXPECT_EQ(t.paths[f], directory + endings[f]);
}

TEST(DebugTables, PublishedRecords) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    const Tables t(lib);
    // {file, sequencePointCount, firstSequencePoint} per method.
    const uint32_t methods[21][3] = {{0, 13, 0}, {1, 4, 13}, {1, 5, 17}, {1, 4, 22}, {1, 3, 26}, {2, 5, 29},
                                     {3, 3, 34}, {4, 3, 37}, {3, 3, 40}, {3, 3, 43}, {3, 3, 46}, {3, 3, 49},
                                     {3, 3, 52}, {3, 3, 55}, {4, 3, 58}, {3, 3, 61}, {1, 4, 64}, {1, 5, 68},
                                     {2, 5, 73}, {3, 6, 78}, {5, 2, 84}};
    ASSERT_EQ(t.ranges.size(), 21u);
    for (size_t m = 0; m < 21; ++m) {
        EXPECT_EQ(t.methodFiles[m], methods[m][0]) << "method " << m;
        EXPECT_EQ(t.ranges[m].count, methods[m][1]) << "method " << m;
        EXPECT_EQ(t.ranges[m].first, methods[m][2]) << "method " << m;
    }

    // FailOutOfRangeError: the restricted report spans lines 326 to 330.
    const Point failOutOfRange[4] = {
        {0, 324, 9, 324, 10, 0}, {1, 325, 13, 325, 81, 0}, {47, 326, 17, 330, 87, 0}, {101, 332, 13, 332, 104, 0}};
    // Record 22 is where method 3's row {1, 4, 22} starts, and its 4 records match the array.
    for (int i = 0; i < 4; ++i) {
        const Point& p = t.sequencePoints[22 + i];
        const Point& q = failOutOfRange[i];
        EXPECT_TRUE(std::memcmp(&p, &q, sizeof p) == 0)
            << "record " << 22 + i << ": " << p.codeOffset << " " << p.startLine << ":" << p.startColumn << "-"
            << p.endLine << ":" << p.endColumn;
    }

    // The driver: its loop test (line 34) is compiled after the loop body, which
    // closes on line 48, so offset 82 names an earlier line than offset 81.
    const uint32_t offsets[13] = {0, 3, 4, 23, 25, 42, 44, 49, 64, 70, 81, 82, 87};
    // Method 0's row is {0, 13, 0}, so its records need no base added to i.
    for (int i = 0; i < 13; ++i) {
        const Point& p = t.sequencePoints[i];
        EXPECT_EQ(p.codeOffset, offsets[i]);
        EXPECT_GE(p.startLine, 33u);
        EXPECT_LE(p.endLine, 49u);
    }
    // Records 10 and 11 show the line falling from 48 to 34 while the offset rises from 81 to 82.
    // This is why order within a method is tested on offsets, not on lines.
    EXPECT_EQ(t.sequencePoints[10].codeOffset, 81u);
    EXPECT_EQ(t.sequencePoints[10].startLine, 48u);
    EXPECT_EQ(t.sequencePoints[11].codeOffset, 82u);
    EXPECT_EQ(t.sequencePoints[11].startLine, 34u);
}

TEST(DebugTables, ModuleIdMethodIdsAndConstantBlocks) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    // The module id spells the module's name, two hex digits per byte.
    const auto id = copy_table<uint8_t>(lib.debug_query(1, QUENCH_DEBUG_MODULE_ID), 16);
    const std::string hash = QUENCH_MODULE1_HASH;
    // Byte i comes from characters 2i and 2i+1, so byte 15 is read from characters 30 and 31.
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(id[i], std::stoul(hash.substr(2 * i, 2), nullptr, 16)) << "byte " << i;
    // The fixed first and last bytes would still catch a change made to the hash macro and the
    // table together.
    EXPECT_EQ(id.front(), 0xEC);
    EXPECT_EQ(id.back(), 0xD1);

    // One identifier per method, all different.
    const auto ids = copy_table<std::array<uint8_t, 16>>(lib.debug_query(1, QUENCH_DEBUG_METHOD_ID_TABLE), 21);
    // Compares each pair once; 21 identifiers make 210 pairs.
    for (size_t a = 0; a < ids.size(); ++a)
        for (size_t b = a + 1; b < ids.size(); ++b) EXPECT_NE(ids[a], ids[b]) << a << " " << b;

    EXPECT_EQ(copy_table<uint8_t>(lib.debug_query(1, QUENCH_DEBUG_ALL_ONES_BLOCK), 24), std::vector<uint8_t>(24, 0xFF));
    EXPECT_EQ(copy_table<uint32_t>(lib.debug_query(1, QUENCH_DEBUG_ZERO_WORD), 1), std::vector<uint32_t>{0});
}

TEST(DebugTables, AnswersAreStableAcrossCallsHandlesAndInitialisation) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    std::vector<int64_t> before;
    // Starts at -1, so the answer for a kind is stored at kind + 1: kind 0 at index 1, kind 12 at
    // index 13.
    for (int32_t kind = -1; kind <= 12; ++kind) before.push_back(lib.debug_query(1, kind));
    const Tables first(lib);
    lib.initialize();
    // Opened while lib is still alive, so equal addresses mean both handles reach the same loaded
    // tables.
    quench::Library again(QUENCH_LIBRARY_PATH);
    for (int32_t kind = -1; kind <= 12; ++kind) {
        EXPECT_EQ(lib.debug_query(1, kind), before[kind + 1]) << kind;
        EXPECT_EQ(again.debug_query(1, kind), before[kind + 1]) << kind;
    }
    const Tables second(again);
    EXPECT_EQ(first.paths, second.paths);
    EXPECT_EQ(std::memcmp(first.sequencePoints.data(), second.sequencePoints.data(), 86 * sizeof(Point)), 0);
}

// The loaded library's PT_LOAD segments, as [start, end) with their flags.
struct Segment {
    uintptr_t start, end;
    uint32_t flags;
};

// Walks the loaded objects until one has a PT_LOAD segment holding the given address, and returns
// that object's whole list of them. The result is empty when no object matches.
std::vector<Segment> segments_containing(const void* code) {
    // The callback is a plain function pointer and cannot capture, so its input and result travel
    // through the void pointer.
    struct Search {
        uintptr_t code;
        std::vector<Segment> found;
    } search{reinterpret_cast<uintptr_t>(code), {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::vector<Segment> segs;
            bool ours = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD) continue;
                // Program headers hold link-time addresses; adding the object's load base gives
                // the address in this process.
                const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                segs.push_back({start, start + ph.p_memsz, ph.p_flags});
                if (s->code >= start && s->code < start + ph.p_memsz) ours = true;
            }
            // All segments are kept, not just the matching one, because the tables are expected
            // outside the segment that holds the code.
            if (ours) s->found = segs;
            // A non-zero return ends the walk.
            return ours ? 1 : 0;
        },
        &search);
    return search.found;
}

TEST(DebugTables, LieInTheReadOnlySegmentAtTheirPackedPlaces) {
    quench::Library lib(QUENCH_LIBRARY_PATH);
    const auto segments = segments_containing(lib.symbol(QUENCH_SYM_DEBUG_QUERY_1));
    ASSERT_FALSE(segments.empty());
    // The sizes follow from the counts, for example 86 records of 24 bytes for kind 7.
    const struct {
        int32_t kind;
        size_t bytes;
    } tables[] = {{3, 21 * 4}, {4, 21 * 16}, {5, 6 * 4}, {6, 471}, {7, 86 * 24},
                  {8, 16},     {9, 21 * 16}, {10, 24},   {11, 4}};
    for (const auto& table : tables) {
        const auto start = static_cast<uintptr_t>(lib.debug_query(1, table.kind));
        const Segment* home = nullptr;
        // The table must fit into one segment from its first byte to its last; a start address
        // inside it is not enough.
        for (const Segment& s : segments)
            if (start >= s.start && start + table.bytes <= s.end) home = &s;
        ASSERT_NE(home, nullptr) << "kind " << table.kind << " outside the library's segments";
        EXPECT_EQ(home->flags & PF_W, 0u) << "kind " << table.kind << " is writable";
        EXPECT_EQ(home->flags & PF_X, 0u) << "kind " << table.kind << " is in code";
    }
    // Byte-packed: the offset table right after the blob, the sequence points right after it.
    const int64_t blob = lib.debug_query(1, QUENCH_DEBUG_FILE_NAME_BLOB);
    // 471 is not a multiple of 4, so the blob and the offset table cannot both be 4-byte aligned.
    // Reading through memcpy is therefore required.
    EXPECT_EQ(lib.debug_query(1, QUENCH_DEBUG_FILE_NAME_OFFSETS), blob + 471);
    // The 24 bytes are the six 4-byte file offsets.
    EXPECT_EQ(lib.debug_query(1, QUENCH_DEBUG_SEQUENCE_POINT_TABLE), blob + 471 + 24);
}

}  // namespace
