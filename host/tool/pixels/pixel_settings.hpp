// What a packing job does to the pixels beyond copying them: alpha handling,
// trimming rules, scale variants, the page file format and shared-layout maps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixels/webp.hpp"

namespace quench::tool::pixels {

enum class ImageFormat : uint8_t { Png, Webp };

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
    ImageFormat image_format = ImageFormat::Png;
    std::optional<WebpOptions> webp;  // set by --webp-quality; lossless when unset; WebP pages only
    std::vector<std::string> maps;    // file-name suffixes of maps sharing the layout

    bool clears_transparent() const { return clear_transparent.value_or(true); }
    // Premultiplied pages have zero colour under alpha 0 already: nothing to bleed.
    int bleed_passes() const { return premultiply ? 0 : alpha_bleed.value_or(0); }
    WebpOptions webp_options() const { return webp.value_or(WebpOptions{}); }
};

// The page file extension: ".png" or ".webp".
inline const char* image_extension(ImageFormat format) { return format == ImageFormat::Webp ? ".webp" : ".png"; }

// The file-name mark of a scale variant, "" for scale 1 and "@0.5x" style
// otherwise, which engines read as the texture's resolution.
std::string variant_suffix(double scale);

}  // namespace quench::tool::pixels
