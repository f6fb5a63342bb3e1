// Sprites as the later phases need them: each input's packed rectangle cut
// out of its decoded (and, for a scale variant, resampled) image, with its
// maps' pixels of the same rectangle. A phase cache keeps these, so that an
// unchanged file is neither decoded nor trimmed again; from them the layout,
// composition and encoding run the same whether they came from a cache or not.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <span>
#include <vector>

#include "pack/phases.hpp"

namespace quench::tool::pack {

struct PreparedSprite {
    int32_t source_w = 0, source_h = 0;        // the decoded image (of the variant's scale)
    RectInt rect{};                            // packed part of it; 0x0 when nothing is visible
    std::vector<Color32> pixels;               // rect.width * rect.height, rows back to back
    std::vector<std::vector<Color32>> maps{};  // maps[m]: map m's pixels of the same rectangle
};

// Cuts each decoded image's packed rectangle out: the whole image for
// TrimMode::None, else its tight rectangle by `rules` (Trim and Crop pack the
// same pixels; only their frames differ). `modes` holds each input's mode.
// With `consume`, each image (and its maps) is freed once cut, so that the
// whole and the cut pixels of an image are held together only while it is cut.
// `observer` advances once per image cut.
std::vector<PreparedSprite> prepare_sprites(Runtime& runtime, Decoded& decoded, std::span<const TrimMode> modes,
                                            const pixels::TrimRules& rules, const ParallelFor& parallel,
                                            bool consume = false, const PackObserver& observer = {});

// What the decode and trim phases give the later ones: `pixels` holds the
// pixels of each region's first sprite alone (other images are empty),
// `composing` the sprite set with rectangles into those images, `framing` the
// same set with the rectangles inside the source images that the data files
// report. A sprite cropped in an atlas that otherwise trims is framed as its
// own source.
struct PreparedJob {
    Decoded pixels;
    Trimmed composing;
    Trimmed framing;
};
PreparedJob prepared_job(std::span<const PackInput> inputs, std::vector<PreparedSprite> sprites,
                         std::span<const TrimMode> modes, TrimMode atlasMode, const ParallelFor& parallel);

}  // namespace quench::tool::pack
