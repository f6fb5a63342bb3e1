// Mipmap chains for GPU pages (--mipmaps).
#pragma once

#include <vector>

#include "image/image.hpp"
#include "pixels/resample.hpp"

namespace quench::tool::texture {

// `page` and every level below it down to 1 x 1, level i being
// max(1, side >> i) on each side, each filtered from the one before. Straight
// alpha is filtered with colour weighted by alpha, and each level is bled by
// `bleedPasses` passes so that texels a level turns transparent carry the
// colour of their visible neighbours (no dark fringe when an engine filters
// between levels); premultiplied pages are filtered as they are and not bled.
std::vector<Image> mip_chain(const Image& page, pixels::ResizeFilter filter, bool premultiplied, int bleedPasses);

}  // namespace quench::tool::texture
