// Colour bleeding into transparent pixels, against dark fringes under linear
// filtering and mipmaps.
#pragma once

#include "pixels/block.hpp"

namespace quench::tool::pixels {

// Engines that keep straight (not premultiplied) alpha and filter linearly
// mix the colour of alpha-0 texels into a sprite's edge; left black, it shows
// as a dark fringe. Each pass gives every still-unfilled alpha-0 pixel that
// touches (8 neighbours) a visible or already filled pixel the colour of one
// of those neighbours (left, up, right, down, then the corners: the first
// there is), so after N passes every alpha-0 pixel within N pixels
// (Chebyshev distance) of a visible one carries a nearby colour.
// Never changes a pixel with alpha > 0, nor any alpha.
void bleed_alpha(const Block& block, int passes);

}  // namespace quench::tool::pixels
