// The decoder's size limits as command options, for every command that reads PNGs.
#pragma once

#include <span>

#include "image/image.hpp"
#include "util/options.hpp"

namespace quench::tool {

// --max-image-side, --max-image-pixels and --max-total-pixels, in the help group "limits".
std::span<const Option<DecodeLimits>> decode_limit_options();

}  // namespace quench::tool
