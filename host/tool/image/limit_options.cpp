/*
 * Ties each decoder limit to a command option through a pair of captureless lambdas, one storing a
 * parsed integer in a DecodeLimits and one reading it back.
 */
#include "image/limit_options.hpp"

#include <cstdint>

namespace quench::tool {

std::span<const Option<DecodeLimits>> decode_limit_options() {
    // Built on the first call and kept, since the returned span only points into it. A side stops
    // at INT32_MAX because Image holds sides as int32_t; two such sides multiply to just under
    // 2^62, so the pixel bound can admit any such image.
    static const std::vector<Option<DecodeLimits>> rows = {
        {{"limits", "--max-image-side", "N", "pixels per side"},
         integer_value(1, INT32_MAX),
         [](DecodeLimits& l, const Value& v) { l.max_dimension = v.integers[0]; },
         [](const DecodeLimits& l) { return Value::of_integers({l.max_dimension}); }},
        {{"limits", "--max-image-pixels", "N", "width * height"},
         integer_value(1, int64_t{1} << 62),
         [](DecodeLimits& l, const Value& v) { l.max_pixels = v.integers[0]; },
         [](const DecodeLimits& l) { return Value::of_integers({l.max_pixels}); }},
        {{"limits", "--max-total-pixels", "N",
          "width * height summed over all inputs, checked from their headers before any is decoded; "
          "1073741824 is 4 GiB as RGBA"},
         integer_value(1, int64_t{1} << 62),
         [](DecodeLimits& l, const Value& v) { l.max_total_pixels = v.integers[0]; },
         [](const DecodeLimits& l) { return Value::of_integers({l.max_total_pixels}); }},
    };
    return rows;
}

}  // namespace quench::tool
