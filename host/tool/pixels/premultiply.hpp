// Premultiplied alpha: colour scaled by alpha, as blending with (1, 1 - a)
// expects.
#pragma once

#include "pixels/block.hpp"

namespace quench::tool::pixels {

// c * a / 255 rounded to nearest, per colour channel; alpha is kept. An
// alpha-0 pixel becomes zero and an opaque one is unchanged.
void premultiply(const Block& block);

}  // namespace quench::tool::pixels
