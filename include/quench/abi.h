/* The binary interface of 78639774377d69ddda35750e5f321bd3.so.
 *
 * Everything a host needs to load the library and call it: the record layouts
 * the library reads and writes, the signatures of the five host services it
 * resolves by name, and the exact symbol name of every export.  Plain C so any
 * host can include it; every size and offset is pinned by a static assertion.
 *
 * Start-up: dlopen the library, call QUENCH_SYM_INITIALIZE with a resolver that
 * maps each of the five QUENCH_SERVICE_* names to the host's function, then call
 * the entry points from any thread. quench.debug_query works at any time.
 */
#ifndef QUENCH_ABI_H
#define QUENCH_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QUENCH_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define QUENCH_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define QUENCH_LIBRARY_SONAME "78639774377d69ddda35750e5f321bd3.so"
#define QUENCH_MODULE1_HASH "ecf936c407e8d63089e9f1f7f82bdbd1" /* tight-rect job, checks, text */
#define QUENCH_MODULE2_HASH "5b79051cab4cbc4233bd33770dda5db1" /* blit */

/* ---------------------------------------------------------------- records */

/* One pixel; alpha is the byte at offset 3. */
typedef struct Color32 {
    uint8_t r, g, b, a;
} Color32;

typedef struct RectInt {
    int32_t x, y, width, height;
} RectInt;

/* Used by the blit as a rectangle: x first column, y first row, z width, w height. */
typedef struct int4 {
    int32_t x, y, z, w;
} int4;

/* versionCell points at a host-owned 32-bit version word that may be shared by
 * many views. Reads pass when (word & ~6) == version, writes when
 * (word & ~5) == version; otherwise the library calls the host's check service
 * with a pointer to a 16-byte copy of this record. */
typedef struct AtomicSafetyHandle {
    int32_t* versionCell;
    int32_t version;
    int32_t safetyId; /* opaque to the library */
} AtomicSafetyHandle;

/* A host array view (NativeArray<T>). Element i lies at buffer + i * sizeof(T).
 * Accesses are admitted for minIndex <= i <= maxIndex; length is only used to
 * word the out-of-range message. */
typedef struct NativeArrayView {
    void* buffer;
    int32_t length;
    int32_t minIndex;
    int32_t maxIndex;
    int32_t reserved0; /* alignment gap: never read or written by the library */
    AtomicSafetyHandle safety;
    uint64_t hostData; /* the host's own: never read or written by the library */
} NativeArrayView;

/* The tight-rect job record: one element per image in each view. */
typedef struct FindTightRectJob {
    NativeArrayView images;  /* NativeArray<IntPtr>: address of the image's first pixel */
    NativeArrayView widths;  /* NativeArray<int> */
    NativeArrayView heights; /* NativeArray<int> */
    NativeArrayView rects;   /* NativeArray<RectInt>: output */
} FindTightRectJob;

/* Text formatting options; passed by value they travel in one integer register
 * with the same bits as formatOptionsRaw (kind in the lowest byte). */
typedef struct FormatOptions {
    uint8_t kind;      /* QUENCH_FORMAT_* */
    int8_t alignment;  /* > 0: pad before, < 0: pad after, to |alignment| characters */
    uint8_t precision; /* minimum digits, or significant digits for General */
    uint8_t lowercase; /* non-zero: lower-case hex digits and exponent letter */
} FormatOptions;

enum {
    QUENCH_FORMAT_GENERAL = 0,
    QUENCH_FORMAT_DECIMAL = 1,
    QUENCH_FORMAT_DECIMAL_FORCE_SIGN = 2,
    QUENCH_FORMAT_HEXADECIMAL = 3
};

/* A number as digit characters: value = 0.d1d2...dn * 10^scale.
 * digits[digitCount] is the NUL; the general format path rewrites the record. */
typedef struct NumberBuffer {
    uint8_t* digits;
    int32_t numberKind; /* QUENCH_NUMBER_INTEGER or QUENCH_NUMBER_FLOAT */
    int32_t digitCount;
    int32_t scale;
    bool isNegative;
} NumberBuffer;

enum { QUENCH_NUMBER_INTEGER = 0, QUENCH_NUMBER_FLOAT = 1 };

QUENCH_STATIC_ASSERT(sizeof(Color32) == 4 && offsetof(Color32, a) == 3, "Color32 layout");
QUENCH_STATIC_ASSERT(sizeof(RectInt) == 16 && offsetof(RectInt, y) == 4 && offsetof(RectInt, width) == 8 &&
                         offsetof(RectInt, height) == 12,
                     "RectInt layout");
QUENCH_STATIC_ASSERT(sizeof(int4) == 16 && offsetof(int4, y) == 4 && offsetof(int4, z) == 8 && offsetof(int4, w) == 12,
                     "int4 layout");
QUENCH_STATIC_ASSERT(sizeof(AtomicSafetyHandle) == 16 && offsetof(AtomicSafetyHandle, version) == 8 &&
                         offsetof(AtomicSafetyHandle, safetyId) == 12,
                     "AtomicSafetyHandle layout");
QUENCH_STATIC_ASSERT(sizeof(NativeArrayView) == 48 && offsetof(NativeArrayView, length) == 8 &&
                         offsetof(NativeArrayView, minIndex) == 12 && offsetof(NativeArrayView, maxIndex) == 16 &&
                         offsetof(NativeArrayView, safety) == 24 && offsetof(NativeArrayView, hostData) == 40,
                     "NativeArrayView layout");
QUENCH_STATIC_ASSERT(sizeof(FindTightRectJob) == 192 && offsetof(FindTightRectJob, widths) == 48 &&
                         offsetof(FindTightRectJob, heights) == 96 && offsetof(FindTightRectJob, rects) == 144,
                     "FindTightRectJob layout");
QUENCH_STATIC_ASSERT(sizeof(FormatOptions) == 4 && offsetof(FormatOptions, alignment) == 1 &&
                         offsetof(FormatOptions, precision) == 2 && offsetof(FormatOptions, lowercase) == 3,
                     "FormatOptions layout");
QUENCH_STATIC_ASSERT(sizeof(NumberBuffer) == 24 && offsetof(NumberBuffer, numberKind) == 8 &&
                         offsetof(NumberBuffer, digitCount) == 12 && offsetof(NumberBuffer, scale) == 16 &&
                         offsetof(NumberBuffer, isNegative) == 20,
                     "NumberBuffer layout");

/* ---------------------------------------------------------- host services */

/* The resolver handed to quench.initialize: a service name to its address. */
typedef void* (*quench_resolver_fn)(const char* name);

#define QUENCH_SERVICE_ABORT "quench_abort"
#define QUENCH_SERVICE_GET_WORK_STEALING_RANGE "Orvane.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"
#define QUENCH_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES "Orvane.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"
#define QUENCH_SERVICE_CHECK_READ \
    "Orvane.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"
#define QUENCH_SERVICE_CHECK_WRITE \
    "Orvane.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"

/* Must not return: raise the error in the host (a C++ host may throw). */
typedef void (*quench_abort_fn)(const char* exceptionTypeName, const char* message);
/* true: [*beginIndex, *endIndex) is this caller's next range; false: no work left. */
typedef bool (*quench_get_work_stealing_range_fn)(void* ranges, int32_t jobIndex, int32_t* beginIndex,
                                                  int32_t* endIndex);
/* Called once per granted range before any index of it runs. */
typedef void (*quench_patch_buffer_min_max_ranges_fn)(void* bufferRangePatchData, void* jobData, int32_t startIndex,
                                                      int32_t rangeSize);
/* Called only when the fast version test failed; returning lets the access go on. */
typedef void (*quench_check_access_fn)(const AtomicSafetyHandle* handleCopy);

/* ------------------------------------------------------------ the exports */

/* Bound globally. */
#define QUENCH_SYM_INITIALIZE "quench.initialize"
#define QUENCH_SYM_DEBUG_QUERY "quench.debug_query"
#define QUENCH_SYM_INITIALIZE_EXTERNALS_1 "quench.initialize.externals." QUENCH_MODULE1_HASH
#define QUENCH_SYM_INITIALIZE_EXTERNALS_2 "quench.initialize.externals." QUENCH_MODULE2_HASH
#define QUENCH_SYM_INITIALIZE_STATICS_1 "quench.initialize.statics." QUENCH_MODULE1_HASH
#define QUENCH_SYM_INITIALIZE_STATICS_2 "quench.initialize.statics." QUENCH_MODULE2_HASH
#define QUENCH_SYM_DEBUG_QUERY_1 "quench.debug_query." QUENCH_MODULE1_HASH
#define QUENCH_SYM_DEBUG_QUERY_2 "quench.debug_query." QUENCH_MODULE2_HASH
#define QUENCH_SYM_TIGHT_RECT_ENTRY QUENCH_MODULE1_HASH
#define QUENCH_SYM_BLIT_ENTRY QUENCH_MODULE2_HASH

typedef void (*quench_initialize_fn)(quench_resolver_fn resolver);
typedef void (*quench_initialize_statics_fn)(void);
typedef int64_t (*quench_debug_query_fn)(int32_t moduleNumber, int32_t queryKind);
typedef int64_t (*quench_module_debug_query_fn)(int32_t queryKind);
typedef void (*quench_tight_rect_entry_fn)(void* jobData, intptr_t additionalPtr, void* bufferRangePatchData,
                                           void* ranges, int32_t jobIndex);
typedef void (*quench_blit_fn)(const Color32* originalBuffer, const int4* rectFrom, const int4* rectTo,
                               int32_t bytesPerRow, int32_t bufferBytesPerRow, Color32* outputBuffer);

/* Inner routines, exported weak with C calling convention. */
#define QUENCH_SYM_PARALLEL_FOR_EXECUTE "IJobParallelForExtensions.ParallelForJobStruct.FindTightRectJob.Execute"
#define QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE "FindTightRectJob.Execute"
#define QUENCH_SYM_FAIL_OUT_OF_RANGE_INT "NativeArray.int.FailOutOfRangeError"
#define QUENCH_SYM_FAIL_OUT_OF_RANGE_INTPTR "NativeArray.IntPtr.FailOutOfRangeError"
#define QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT "NativeArray.RectInt.FailOutOfRangeError"
#define QUENCH_SYM_BLIT "ImagePacker.QuenchedBlit"
#define QUENCH_SYM_FORMAT_BYTES "QuenchString.Format.bytes"
#define QUENCH_SYM_FORMAT_INT32 "QuenchString.Format.int32"
#define QUENCH_SYM_CONVERT_INTEGER "QuenchString.ConvertIntegerToString"
#define QUENCH_SYM_CONVERT_UNSIGNED "QuenchString.ConvertUnsignedIntegerToString"
#define QUENCH_SYM_FORMAT_NUMBER "QuenchString.FormatNumber"
#define QUENCH_SYM_FORMAT_GENERAL "QuenchString.FormatGeneral"
#define QUENCH_SYM_ROUND_NUMBER "QuenchString.RoundNumber"
#define QUENCH_SYM_LENGTH_FORMAT_GENERAL "QuenchString.GetLengthForFormatGeneral"
#define QUENCH_SYM_LENGTH_INTEGER "QuenchString.GetLengthIntegerToString"
#define QUENCH_SYM_ALIGN_LEFT "QuenchString.AlignLeft"
#define QUENCH_SYM_ALIGN_RIGHT "QuenchString.AlignRight"
#define QUENCH_SYM_MEMCPY "quench.memcpy.inline.AVX2.i64"
#define QUENCH_SYM_MEMSET "quench.memset.inline.AVX2.i32"

typedef void (*quench_parallel_for_execute_fn)(void* jobData, intptr_t additionalPtr, void* bufferRangePatchData,
                                               void* ranges, int32_t jobIndex);
typedef void (*quench_find_tight_rect_execute_fn)(FindTightRectJob* self, int32_t index);
typedef void (*quench_fail_out_of_range_fn)(const NativeArrayView* self, int32_t index); /* never returns */
typedef void (*quench_format_bytes_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, const uint8_t* src,
                                       int32_t srcLength, int32_t formatOptionsRaw);
typedef void (*quench_format_int32_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t value,
                                       int32_t formatOptionsRaw);
typedef void (*quench_convert_integer_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, int64_t value,
                                          FormatOptions options);
typedef void (*quench_convert_unsigned_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, uint64_t value,
                                           FormatOptions options);
typedef void (*quench_format_number_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, NumberBuffer* number,
                                        int32_t nMaxDigits, FormatOptions options);
typedef void (*quench_format_general_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength,
                                         const NumberBuffer* number, int32_t nMaxDigits, uint8_t expChar);
typedef void (*quench_round_number_fn)(NumberBuffer* number, int32_t keepDigits);
typedef int32_t (*quench_length_format_general_fn)(const NumberBuffer* number, int32_t nMaxDigits);
typedef int32_t (*quench_length_integer_fn)(int64_t value, int32_t minDigits);
typedef bool (*quench_align_fn)(uint8_t* dest, int32_t* destIndex, int32_t destLength, int32_t width,
                                int32_t contentLength);
typedef void (*quench_memcpy_fn)(void* dest, const void* src, int64_t count);
typedef void (*quench_memset_fn)(void* dest, uint8_t value, int32_t count);

/* Host-service slots: 8-byte data objects, zero at load, filled by quench.initialize. */
#define QUENCH_SLOT_SUFFIX "_Ptr"
#define QUENCH_SYM_SLOT_ABORT QUENCH_SERVICE_ABORT QUENCH_SLOT_SUFFIX
#define QUENCH_SYM_SLOT_GET_WORK_STEALING_RANGE QUENCH_SERVICE_GET_WORK_STEALING_RANGE QUENCH_SLOT_SUFFIX
#define QUENCH_SYM_SLOT_PATCH_BUFFER_MIN_MAX_RANGES QUENCH_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES QUENCH_SLOT_SUFFIX
#define QUENCH_SYM_SLOT_CHECK_READ QUENCH_SERVICE_CHECK_READ QUENCH_SLOT_SUFFIX
#define QUENCH_SYM_SLOT_CHECK_WRITE QUENCH_SERVICE_CHECK_WRITE QUENCH_SLOT_SUFFIX

/* Constant strings: NUL-terminated data objects named "quench.string." followed by
 * the MD5 digest of the string's bytes (without the NUL) in lower-case hex. */
#define QUENCH_STRING_PREFIX "quench.string."
#define QUENCH_SYM_STRING_SERVICE_ABORT QUENCH_STRING_PREFIX "3fb2e05079ef9ccadf093b259272a6c8"
#define QUENCH_SYM_STRING_SERVICE_GET_WORK_STEALING_RANGE QUENCH_STRING_PREFIX "42365e1ac5ee0455392dbfdf72a9c441"
#define QUENCH_SYM_STRING_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES QUENCH_STRING_PREFIX "292ac9af81099fcb5d8725c8a3f95c26"
#define QUENCH_SYM_STRING_SERVICE_CHECK_READ QUENCH_STRING_PREFIX "c0b343df73657e7586b072c220d458c3"
#define QUENCH_SYM_STRING_SERVICE_CHECK_WRITE QUENCH_STRING_PREFIX "22b3dceeda4ef2a4c8a80d2107a86608"
#define QUENCH_SYM_STRING_INDEX_OUT_OF_RANGE_EXCEPTION QUENCH_STRING_PREFIX "bca76bd2569b1934f947dae6241907f3"
#define QUENCH_SYM_STRING_ARGUMENT_NULL_EXCEPTION QUENCH_STRING_PREFIX "a17e332da9e9c6e4f632904eb1628808"
#define QUENCH_SYM_STRING_SOURCE QUENCH_STRING_PREFIX "36cd38f49b9afa08222c0dc9ebfe35eb"
#define QUENCH_SYM_STRING_DESTINATION QUENCH_STRING_PREFIX "6990a54322d9232390a784c5c9247dd6"
#define QUENCH_SYM_STRING_RESTRICTED_EXPLANATION QUENCH_STRING_PREFIX "1d53d4d2576d3b69cfa3217febdce2ed"

#define QUENCH_EXCEPTION_INDEX_OUT_OF_RANGE "System.IndexOutOfRangeException"
#define QUENCH_EXCEPTION_ARGUMENT_NULL "System.ArgumentNullException"

/* The literal pieces of the out-of-range messages, each stored as an unsigned
 * 16-bit character count, the characters, and a NUL (byte-packed). */
#define QUENCH_SYM_LITERAL_INDEX "quench.literal.index"                     /* "Index " */
#define QUENCH_SYM_LITERAL_OUT_OF_RANGE_OF "quench.literal.out_of_range_of" /* " is out of range of '" */
#define QUENCH_SYM_LITERAL_LENGTH "quench.literal.length"                   /* "' Length." */
#define QUENCH_SYM_LITERAL_OUT_OF_RESTRICTED \
    "quench.literal.out_of_restricted_range" /* " is out of restricted IJobParallelFor range [" */
#define QUENCH_SYM_LITERAL_RANGE_SEPARATOR "quench.literal.range_separator"           /* "..." */
#define QUENCH_SYM_LITERAL_IN_READ_WRITE_BUFFER "quench.literal.in_read_write_buffer" /* "] in ReadWriteBuffer.\n" */

/* ------------------------------------------------------ debug query kinds */

enum {
    QUENCH_DEBUG_LIBRARY_VERSION = 0, /* module 0: 0x20000 */
    QUENCH_DEBUG_MODULE_COUNT = 1,    /* module 0: 2 */
    QUENCH_DEBUG_METHOD_COUNT = 0,    /* modules 1, 2 */
    QUENCH_DEBUG_FILE_COUNT = 1,
    QUENCH_DEBUG_SEQUENCE_POINT_COUNT = 2,
    QUENCH_DEBUG_METHOD_FILE_TABLE = 3,
    QUENCH_DEBUG_METHOD_RANGE_TABLE = 4,
    QUENCH_DEBUG_FILE_NAME_OFFSETS = 5,
    QUENCH_DEBUG_FILE_NAME_BLOB = 6,
    QUENCH_DEBUG_SEQUENCE_POINT_TABLE = 7,
    QUENCH_DEBUG_MODULE_ID = 8,
    QUENCH_DEBUG_METHOD_ID_TABLE = 9,
    QUENCH_DEBUG_ALL_ONES_BLOCK = 10,
    QUENCH_DEBUG_ZERO_WORD = 11
};

/* Byte-packed records of the debug tables; read them with memcpy, they may be unaligned. */
#pragma pack(push, 1)
typedef struct QuenchMethodRange {
    uint32_t sequencePointCount;
    uint32_t firstSequencePoint;
    uint32_t one; /* 1 in every record */
    uint32_t methodIndex;
} QuenchMethodRange;

typedef struct QuenchSequencePoint {
    uint32_t codeOffset;
    uint32_t startLine;
    uint32_t startColumn;
    uint32_t endLine;
    uint32_t endColumn;
    uint32_t zero; /* 0 in every record */
} QuenchSequencePoint;
#pragma pack(pop)

QUENCH_STATIC_ASSERT(sizeof(QuenchMethodRange) == 16, "method-range record");
QUENCH_STATIC_ASSERT(sizeof(QuenchSequencePoint) == 24, "sequence-point record");

#ifdef __cplusplus
}
#endif

#endif /* QUENCH_ABI_H */
