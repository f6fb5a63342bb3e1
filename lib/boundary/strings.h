// The library's constant NUL-terminated strings, each exported as a data object
// named "quench.string." plus the MD5 digest of its bytes (see the ABI header).
#pragma once

#include "boundary/exports.h"

extern "C" {
QUENCH_INTERNAL extern const char quench_str_service_abort[];
QUENCH_INTERNAL extern const char quench_str_service_get_work_stealing_range[];
QUENCH_INTERNAL extern const char quench_str_service_patch_buffer_min_max_ranges[];
QUENCH_INTERNAL extern const char quench_str_service_check_read[];
QUENCH_INTERNAL extern const char quench_str_service_check_write[];
QUENCH_INTERNAL extern const char quench_str_index_out_of_range_exception[];
QUENCH_INTERNAL extern const char quench_str_argument_null_exception[];
QUENCH_INTERNAL extern const char quench_str_source[];
QUENCH_INTERNAL extern const char quench_str_destination[];
// The second part of the restricted out-of-range report: 217 characters.
QUENCH_INTERNAL extern const char quench_str_restricted_explanation[];
}

namespace quench {
inline constexpr int kRestrictedExplanationLength = 217;
}
