// Block compression of page images: ASTC through the ASTC encoder library,
// BC1/BC2/BC3 through libsquish. The codec is the library's; this file feeds
// it and collects the blocks.
#pragma once

#include <span>

#include "image/image.hpp"
#include "texture/containers.hpp"
#include "texture/gpu_format.hpp"
#include "util/parallel.hpp"

namespace quench::tool::texture {

// The ASTC encoder's effort presets, on its 0..100 scale.
inline constexpr float kAstcFast = 10.0f;
inline constexpr float kAstcMedium = 60.0f;
inline constexpr float kAstcThorough = 98.0f;

struct EncodeOptions {
    bool srgb = false;           // encode and flag the colour as sRGB
    bool premultiplied = false;  // the pixels are premultiplied; else straight alpha weights colour error
    float astc_effort = kAstcMedium;
    // How many of `parallel`'s tasks may run at once; the ASTC encoder sizes
    // its per-thread state by it. The blocks never depend on it.
    unsigned threads = 1;
};

// `levels` (level 0 first, each half the one before, as containers.hpp
// describes) compressed as `format`. A side that is not a multiple of the
// block size ends in partial blocks, which the codecs fill from the texels
// they have. Throws TextureError when the library refuses.
Texture encode_texture(std::span<const Image> levels, const GpuFormat& format, const EncodeOptions& options,
                       const ParallelFor& parallel);

}  // namespace quench::tool::texture
