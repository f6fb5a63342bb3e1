// What a packing job does to the pixels beyond copying them: alpha handling,
// trimming rules, scale variants, the page file format and shared-layout maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixels/png8.hpp"
#include "pixels/resample.hpp"
#include "pixels/webp.hpp"
#include "texture/gpu_format.hpp"

namespace quench::tool::pixels {

// Png8 is a palette PNG; Gpu a block-compressed texture in a container.
enum class ImageFormat : uint8_t { Png, Webp, Png8, Gpu };

// One file format of the pages.
struct PageFormat {
    ImageFormat kind = ImageFormat::Png;
    const texture::GpuFormat* gpu = nullptr;  // for Gpu

    bool operator==(const PageFormat&) const = default;
    // As --image-format spells it: "png", "png8", "astc6x6".
    std::string name() const;
    // The mark the pages and data files of this format carry when a run
    // writes several: "png", "png8", "webp", "astc" for every ASTC footprint,
    // "bc1".."bc3" (the names PixiJS resolves as NAME.{format}.json).
    std::string tag() const;
};

// The texture file that holds GPU pages.
enum class TextureContainer : uint8_t { Ktx2, Ktx, Dds };
const char* container_extension(TextureContainer container);  // ".ktx2", ".ktx", ".dds"

struct PixelSettings {
    // Passes of bleed_alpha over every sprite's cell on the page; 0 is off.
    // Unset: what the format's engine needs (pack/conventions.hpp fills it):
    // none where colour under alpha 0 is never seen, one ring where straight
    // alpha is filtered bilinearly; each mipmap level doubles the reach.
    std::optional<int> alpha_bleed;
    // Alpha-0 colour written as zero, beyond what the bleed fills; unset
    // means on: the filtering the bleed is sized for never samples it.
    std::optional<bool> clear_transparent;
    bool premultiply = false;
    uint8_t alpha_threshold = 0;         // alpha <= this counts as transparent for trimming
    int32_t trim_margin = 0;             // transparent pixels kept around the trimmed rectangle
    std::vector<double> scales = {1.0};  // one atlas set per scale, in this order
    // Every format the pages are written in, sharing one layout: each one's
    // own page and data files (named NAME.TAG... when there are several).
    std::vector<PageFormat> image_formats = {PageFormat{}};
    std::optional<WebpOptions> webp;  // set by --webp-quality; lossless when unset; WebP pages only
    Png8Options png8;                 // palette PNG pages only
    // GPU pages: the container (unset: the first the data format's engine
    // loads, KTX2 before KTX before DDS), a mipmap chain when a filter is
    // set, colour flagged and encoded as sRGB or as linear, the ASTC effort.
    std::optional<TextureContainer> container;
    std::optional<ResizeFilter> mipmaps;
    bool srgb = false;
    float astc_effort = 60.0f;
    std::vector<std::string> maps;  // file-name suffixes of maps sharing the layout

    bool clears_transparent() const { return clear_transparent.value_or(true); }
    // Premultiplied pages have zero colour under alpha 0 already: nothing to bleed.
    int bleed_passes() const { return premultiply ? 0 : alpha_bleed.value_or(0); }
    WebpOptions webp_options() const { return webp.value_or(WebpOptions{}); }
};

// The page file extension of `format`, GPU pages in `container`.
const char* image_extension(const PageFormat& format, TextureContainer container);

// Whether any format writes GPU pages, and what every page's width and height
// are multiples of so that those pages end in whole blocks (1: any).
bool writes_gpu_pages(const PixelSettings& settings);
struct SideMultiples {
    int32_t width = 1, height = 1;
};
// With `fourGrid` (a loader that sizes levels in 4x4 texel groups) the sides
// are multiples of 4 as well.
SideMultiples page_side_multiples(const PixelSettings& settings, bool fourGrid);

// The file-name mark of a scale variant, "" for scale 1 and "@0.5x" style
// otherwise, which engines read as the texture's resolution.
std::string variant_suffix(double scale);

}  // namespace quench::tool::pixels
