/*
 * Ties each size-limit option's help text to a function that stores the parsed value in a
 * DecodeLimits.
 */
#include "image/limit_options.hpp"

#include <cstdint>

namespace quench::tool {

std::span<const Option<DecodeLimits>> decode_limit_options() {
    // Static, since the returned span only points into this vector. The defaults in the help texts
    // are literals that must follow DecodeLimits.
    static const std::vector<Option<DecodeLimits>> rows = {
        {{"limits", "--max-image-side", "N", "pixels per side, 1..2147483647 (default: 16384)"},
         [](DecodeLimits& l, std::string_view v) {
             // Image stores its sides as int32_t.
             l.max_dimension = parse_integer(v, "--max-image-side", 1, INT32_MAX);
         }},
        {{"limits", "--max-image-pixels", "N", "width * height, 1..2^62 (default: 134217728)"},
         [](DecodeLimits& l, std::string_view v) {
             // Even 2147483647 squared stays just below 2^62.
             l.max_pixels = parse_integer(v, "--max-image-pixels", 1, int64_t{1} << 62);
         }},
        {{"limits", "--max-total-pixels", "N",
          "width * height summed over all inputs, checked from their headers before any is decoded; "
          "1073741824 is 4 GiB as RGBA, 1..2^62 (default: 1073741824)"},
         [](DecodeLimits& l, std::string_view v) {
             l.max_total_pixels = parse_integer(v, "--max-total-pixels", 1, int64_t{1} << 62);
         }},
    };
    return rows;
}

}  // namespace quench::tool
