/*
 * Builds a mipmap chain by halving the last level until both sides are 1: a 5 x 2 page gives 2 x
 * 1, then 1 x 1.
 */
#include "texture/mipmaps.hpp"

#include <algorithm>
#include <utility>

#include "pixels/alpha_bleed.hpp"
#include "pixels/block.hpp"

namespace quench::tool::texture {

std::vector<Image> mip_chain(const Image& page, pixels::ResizeFilter filter, bool premultiplied, int bleedPasses) {
    std::vector<Image> levels{page};
    while (levels.back().width > 1 || levels.back().height > 1) {
        // Refers into `levels`, so it is stale once push_back may have reallocated.
        const Image& above = levels.back();
        Image next =
            pixels::resize(above, std::max(1, above.width / 2), std::max(1, above.height / 2), filter, premultiplied);
        if (!premultiplied && bleedPasses > 0) pixels::bleed_alpha(pixels::whole(next), bleedPasses);
        levels.push_back(std::move(next));
    }
    return levels;
}

}  // namespace quench::tool::texture
