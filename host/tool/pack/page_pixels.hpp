// The pixel treatment of composed pages: alpha bleeding around each sprite,
// then premultiplying. Each page is treated on its own, so a writer that
// composes and encodes page by page calls the one-page forms.
#pragma once

#include <cstddef>
#include <span>

#include "image/image.hpp"
#include "pack/phases.hpp"
#include "pixels/pixel_settings.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

// Bleeds `passes` pixels into the transparent pixels around every sprite on
// page `p` of `laidOut`: the sprite, its extrusion and its half of the
// padding. These areas never overlap, so a sprite only takes its own colour.
void bleed_page(Image& page, std::size_t p, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                const ParallelFor& parallel);

// Page `p` of the main map as `settings` asks: bled, then premultiplied.
void treat_page(Image& page, std::size_t p, const Trimmed& trimmed, const LaidOut& laidOut,
                const pixels::PixelSettings& settings, const ParallelFor& parallel);

// The same for every page, pages[p] being page p of `laidOut`.
void bleed_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut, int passes,
                 const ParallelFor& parallel);
void treat_pages(std::span<Image> pages, const Trimmed& trimmed, const LaidOut& laidOut,
                 const pixels::PixelSettings& settings, const ParallelFor& parallel);

}  // namespace quench::tool::pack
