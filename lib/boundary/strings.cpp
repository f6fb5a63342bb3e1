/*
 * Defines the library's constant texts and ties each one to its exported name while compiling.
 * Each QUENCH_STRING use makes one hidden array, hashes its bytes through md5.h, compares the
 * result with the hex digits in the symbol and exports the array under that symbol. A mismatch
 * stops the build, so no hashing is left for run time. The service names defined here are the keys
 * that quench_initialize hands to the resolver.
 */
#include "boundary/strings.h"

#include <quench/abi.h>

#include "boundary/md5.h"

// Defines a hidden string and its exported alias, and proves at compile time
// that the export name carries the string's MD5 digest.
#define QUENCH_STRING(ident, symbol, text)                                                                     \
    extern "C" {                                                                                               \
    QUENCH_INTERNAL extern constexpr char ident[] = text;                                                      \
    }                                                                                                          \
    static_assert(quench::md5::matches(ident, sizeof(ident) - 1, &(symbol)[sizeof(QUENCH_STRING_PREFIX) - 1]), \
                  "the export name of " #ident " must be " QUENCH_STRING_PREFIX                                \
                  " + md5 of its text: fix the ABI header (printf '%s' TEXT | md5sum)");                       \
    QUENCH_EXPORT_DATA(const char, ident##_export[sizeof(text)], symbol, ident)

// The check skips the 14 characters of "quench.string." and expects exactly 32 lower-case hex
// digits after them, then the terminator.
QUENCH_STRING(quench_str_service_abort, QUENCH_SYM_STRING_SERVICE_ABORT, QUENCH_SERVICE_ABORT);
QUENCH_STRING(quench_str_service_get_work_stealing_range, QUENCH_SYM_STRING_SERVICE_GET_WORK_STEALING_RANGE,
              QUENCH_SERVICE_GET_WORK_STEALING_RANGE);
QUENCH_STRING(quench_str_service_patch_buffer_min_max_ranges, QUENCH_SYM_STRING_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES,
              QUENCH_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES);
QUENCH_STRING(quench_str_service_check_read, QUENCH_SYM_STRING_SERVICE_CHECK_READ, QUENCH_SERVICE_CHECK_READ);
QUENCH_STRING(quench_str_service_check_write, QUENCH_SYM_STRING_SERVICE_CHECK_WRITE, QUENCH_SERVICE_CHECK_WRITE);
QUENCH_STRING(quench_str_index_out_of_range_exception, QUENCH_SYM_STRING_INDEX_OUT_OF_RANGE_EXCEPTION,
              QUENCH_EXCEPTION_INDEX_OUT_OF_RANGE);
QUENCH_STRING(quench_str_argument_null_exception, QUENCH_SYM_STRING_ARGUMENT_NULL_EXCEPTION,
              QUENCH_EXCEPTION_ARGUMENT_NULL);
// Here sizeof is 7, so the digest covers the 6 letters without the NUL, while the exported array
// keeps all 7 bytes.
QUENCH_STRING(quench_str_source, QUENCH_SYM_STRING_SOURCE, "source");
QUENCH_STRING(quench_str_destination, QUENCH_SYM_STRING_DESTINATION, "destination");
// The adjacent literals join into one string before sizeof and the hash see them, so the space
// ending each piece is part of the digest.
QUENCH_STRING(quench_str_restricted_explanation, QUENCH_SYM_STRING_RESTRICTED_EXPLANATION,
              "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use "
              "double buffering strategies to avoid race conditions due to reading & writing in parallel to the "
              "same elements from a job.");

// The header declares the array without a bound, so other files cannot take its sizeof and rely on
// the constant; 218 bytes with the NUL give 217.
static_assert(sizeof(quench_str_restricted_explanation) - 1 == quench::kRestrictedExplanationLength);
