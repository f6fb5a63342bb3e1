#include "texture/block_encode.hpp"

#include <astcenc.h>
#include <squish.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace quench::tool::texture {

namespace {

struct ContextFree {
    void operator()(astcenc_context* c) const { astcenc_context_free(c); }
};

void astc_check(astcenc_error e, const char* what) {
    if (e != ASTCENC_SUCCESS) throw TextureError(std::string(what) + ": " + astcenc_get_error_string(e));
}

void encode_astc(std::span<const Image> levels, const GpuFormat& f, const EncodeOptions& o, const ParallelFor& parallel,
                 Texture& out) {
    astcenc_config config{};
    // The context only compresses: its tables may leave out what decoding
    // other encoders' blocks needs, which makes it much quicker to create
    // (the blocks stay standard). No alpha weighting: on sprite pages it
    // gained nothing over the visible pixels.
    const unsigned flags = ASTCENC_FLG_SELF_DECOMPRESS_ONLY;
    astc_check(astcenc_config_init(o.srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, f.block_width, f.block_height, 1,
                                   o.astc_effort, flags, &config),
               "ASTC configuration");
    const unsigned threads = std::max(1u, o.threads);
    astcenc_context* raw = nullptr;
    astc_check(astcenc_context_alloc(&config, threads, &raw), "ASTC encoder");
    const std::unique_ptr<astcenc_context, ContextFree> context(raw);
    const astcenc_swizzle identity{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    for (const Image& level : levels) {
        std::vector<uint8_t> blocks(f.image_bytes(level.width, level.height));
        // The encoder reads the pixels only; its image record is not const.
        void* slice = const_cast<Color32*>(level.pixels.data());
        astcenc_image image{static_cast<unsigned>(level.width), static_cast<unsigned>(level.height), 1, ASTCENC_TYPE_U8,
                            &slice};
        // Every task joins the same image with its own thread index; the
        // library hands out blocks, so tasks that start late find less to do.
        std::vector<astcenc_error> results(threads, ASTCENC_SUCCESS);
        parallel(threads, [&](std::size_t i) {
            results[i] = astcenc_compress_image(context.get(), &image, &identity, blocks.data(), blocks.size(),
                                                static_cast<unsigned>(i));
        });
        for (astcenc_error e : results) astc_check(e, "ASTC encoding");
        astc_check(astcenc_compress_reset(context.get()), "ASTC encoder reset");
        out.levels.push_back(std::move(blocks));
    }
}

void encode_bc(std::span<const Image> levels, const GpuFormat& f, const EncodeOptions& o, const ParallelFor& parallel,
               Texture& out) {
    int flags = squish::kColourClusterFit;
    flags |= f.codec == BlockCodec::Bc1 ? squish::kDxt1 : f.codec == BlockCodec::Bc2 ? squish::kDxt3 : squish::kDxt5;
    if (!o.premultiplied) flags |= squish::kWeightColourByAlpha;
    for (const Image& level : levels) {
        const int32_t across = (level.width + 3) / 4, down = (level.height + 3) / 4;
        std::vector<uint8_t> blocks(f.image_bytes(level.width, level.height));
        // One task per row of blocks; each writes only its own row.
        parallel(static_cast<std::size_t>(down), [&](std::size_t by) {
            std::array<Color32, 16> texels{};
            for (int32_t bx = 0; bx < across; ++bx) {
                int mask = 0;
                for (int i = 0; i < 16; ++i) {
                    const int32_t x = bx * 4 + i % 4, y = static_cast<int32_t>(by) * 4 + i / 4;
                    const bool inside = x < level.width && y < level.height;
                    texels[i] = inside ? level.pixels[static_cast<std::size_t>(y) * level.width + x] : Color32{};
                    mask |= inside ? 1 << i : 0;
                }
                uint8_t* block = blocks.data() + (by * across + bx) * f.block_bytes;
                squish::CompressMasked(reinterpret_cast<const squish::u8*>(texels.data()), mask, block, flags);
            }
        });
        out.levels.push_back(std::move(blocks));
    }
}

}  // namespace

Texture encode_texture(std::span<const Image> levels, const GpuFormat& format, const EncodeOptions& options,
                       const ParallelFor& parallel) {
    if (levels.empty() || levels[0].width <= 0 || levels[0].height <= 0) throw TextureError("no pixels to compress");
    Texture out{&format, options.srgb, options.premultiplied, levels[0].width, levels[0].height, {}};
    out.levels.reserve(levels.size());
    if (format.codec == BlockCodec::Astc)
        encode_astc(levels, format, options, parallel, out);
    else
        encode_bc(levels, format, options, parallel, out);
    return out;
}

}  // namespace quench::tool::texture
