// The pixel treatment of composed pages: alpha bleeding inside each sprite's
// cell, then premultiplying.
#pragma once

#include <span>

#include "image/image.hpp"
#include "pack/phases.hpp"
#include "pixels/pixel_settings.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

// Bleeds `passes` pixels into the transparent pixels around every sprite on
// its page: the sprite, its extrusion and its half of the padding. These
// areas never overlap, so a sprite only ever takes colour from itself.
void bleed_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                 const ParallelFor& parallel);

// The pages of the main map as `settings` asks: bled, then premultiplied.
void treat_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut,
                 const pixels::PixelSettings& settings, const ParallelFor& parallel);

}  // namespace quench::tool::pack
