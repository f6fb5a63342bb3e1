#include "pixels/pixel_options.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace quench::tool::pixels {

namespace {

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        items.emplace_back(
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return items;
        start = comma + 1;
    }
}

bool parse_on_off(std::string_view v, std::string_view option) {
    if (v == "on" || v == "true") return true;
    if (v == "off" || v == "false") return false;
    throw UsageError(std::string(option) + " expects on, off or auto, not '" + std::string(v) + "'");
}

std::vector<double> parse_scales(std::string_view text) {
    std::vector<double> scales;
    for (const std::string& item : split_list(text)) {
        char* end = nullptr;
        const double s = std::strtod(item.c_str(), &end);
        if (item.empty() || end != item.c_str() + item.size() || !(s > 0 && s <= 16))
            throw UsageError("--scale expects factors in (0, 16] separated by commas, not '" + std::string(text) + "'");
        if (std::find(scales.begin(), scales.end(), s) != scales.end())
            throw UsageError("--scale names " + item + " twice");
        scales.push_back(s);
    }
    return scales;
}

std::vector<std::string> parse_suffixes(std::string_view text) {
    std::vector<std::string> suffixes = split_list(text);
    for (const std::string& s : suffixes) {
        if (s.empty() || s.find_first_of("/.") != std::string::npos || s.find('\0') != std::string::npos)
            throw UsageError("--maps expects file-name suffixes without '/' or '.' separated by commas, not '" +
                             std::string(text) + "'");
        if (std::count(suffixes.begin(), suffixes.end(), s) > 1) throw UsageError("--maps names '" + s + "' twice");
    }
    return suffixes;
}

std::vector<PageFormat> parse_image_formats(std::string_view text) {
    std::vector<PageFormat> formats;
    for (const std::string& item : split_list(text)) {
        PageFormat f;
        if (item == "png") {
            f.kind = ImageFormat::Png;
        } else if (item == "webp") {
            f.kind = ImageFormat::Webp;
        } else if (item == "png8") {
            f.kind = ImageFormat::Png8;
        } else if (const texture::GpuFormat* gpu = texture::find_gpu_format(item)) {
            f = {ImageFormat::Gpu, gpu};
        } else {
            throw UsageError("--image-format expects png, webp, png8, astcWxH (4x4 to 12x12) or bc1..bc3, not '" +
                             item + "'");
        }
        for (const PageFormat& before : formats)
            if (before.tag() == f.tag())
                throw UsageError("--image-format names " + before.name() + " and " + f.name() +
                                 ", whose files would both be named NAME." + f.tag() + ": give one of them");
        formats.push_back(f);
    }
    return formats;
}

}  // namespace

std::span<const Option<PixelSettings>> pixel_options() {
    static const std::vector<Option<PixelSettings>> rows = {
        {{"sprites", "--alpha-threshold", "N",
          "pixels with alpha <= N count as transparent for trimming, 0..254 (default: 0); the pixels kept "
          "are copied unchanged"},
         [](PixelSettings& s, std::string_view v) {
             s.alpha_threshold = static_cast<uint8_t>(parse_integer(v, "--alpha-threshold", 0, 254));
         }},
        {{"sprites", "--trim-margin", "N",
          "keep N pixels around the trimmed rectangle, inside the image, 0..1024 (default: 0)"},
         [](PixelSettings& s, std::string_view v) {
             s.trim_margin = static_cast<int32_t>(parse_integer(v, "--trim-margin", 0, 1024));
         }},
        {{"sprites", "--maps", "SUFFIXES",
          "comma-separated suffixes of maps packed at the sprites' rectangles on pages of their own: for "
          "hero.png, --maps _n,_e reads hero_n.png and hero_e.png beside it (same size) and writes "
          "NAME_n.png and NAME_e.png; trimmed by the sprite's alpha; none for no maps (default: none)"},
         [](PixelSettings& s, std::string_view v) {
             s.maps = v == "none" ? std::vector<std::string>{} : parse_suffixes(v);
         }},
        {{"output", "--scale", "LIST",
          "comma-separated factors in (0, 16]: one atlas set per factor, sprites resampled (Mitchell "
          "filter, weighted by alpha); files of factor F other than 1 are named NAME@Fx (default: 1)"},
         [](PixelSettings& s, std::string_view v) { s.scales = parse_scales(v); }},
        {{"output", "--image-format", "LIST",
          "comma-separated page formats, one atlas each on one layout: png, webp, png8 (palette PNG with "
          "alpha), GPU textures astc4x4 astc5x4 astc5x5 astc6x5 astc6x6 astc8x5 astc8x6 astc8x8 astc10x5 "
          "astc10x6 astc10x8 astc10x10 astc12x10 astc12x12 bc1 bc2 bc3; with several, each atlas's files "
          "are named NAME.TAG (TAG: the format, astc for any ASTC) (default: png)"},
         [](PixelSettings& s, std::string_view v) { s.image_formats = parse_image_formats(v); }},
        {{"output", "--texture-container", "auto|ktx2|ktx|dds",
          "the file of GPU pages: KTX 2.0, KTX 1.1 or DDS (BC formats only); auto: the first of them "
          "that the data format's engine loads (default: auto)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "auto") {
                 s.container.reset();
             } else if (v == "ktx2") {
                 s.container = TextureContainer::Ktx2;
             } else if (v == "ktx") {
                 s.container = TextureContainer::Ktx;
             } else if (v == "dds") {
                 s.container = TextureContainer::Dds;
             } else {
                 throw UsageError("--texture-container expects auto, ktx2, ktx or dds, not '" + std::string(v) + "'");
             }
         }},
        {{"output", "--mipmaps", "none|box|mitchell",
          "GPU pages carry every mipmap level down to 1x1, each filtered from the one above (box: 2x2 "
          "mean; mitchell: sharper) and bled like the page (default: none)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "none") {
                 s.mipmaps.reset();
             } else if (v == "box") {
                 s.mipmaps = ResizeFilter::Box;
             } else if (v == "mitchell") {
                 s.mipmaps = ResizeFilter::Mitchell;
             } else {
                 throw UsageError("--mipmaps expects none, box or mitchell, not '" + std::string(v) + "'");
             }
         }},
        {{"output", "--srgb", "",
          "GPU pages: encode colour as sRGB and flag it so, for engines that sample in linear light; "
          "off, colour is flagged linear and drawn as stored, like a PNG page (default: off)"},
         [](PixelSettings& s, std::string_view v) { s.srgb = parse_flag(v, "--srgb"); }},
        {{"output", "--astc-effort", "fast|medium|thorough|N",
          "ASTC pages: the encoder's search effort (fast 10, medium 60, thorough 98), or N in 0..100 "
          "(default: medium)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "fast") {
                 s.astc_effort = 10;
             } else if (v == "medium") {
                 s.astc_effort = 60;
             } else if (v == "thorough") {
                 s.astc_effort = 98;
             } else {
                 s.astc_effort = static_cast<float>(parse_integer(v, "--astc-effort", 0, 100));
             }
         }},
        {{"output", "--png8-quality", "MIN-MAX",
          "png8 pages: the quantiser's quality range, 0..100: as few colours as reach MAX, and a page "
          "that cannot reach MIN is an error naming it (default: 0-100)"},
         [](PixelSettings& s, std::string_view v) {
             const std::size_t dash = v.find('-');
             if (dash == std::string_view::npos)
                 throw UsageError("--png8-quality expects MIN-MAX, such as 70-95, not '" + std::string(v) + "'");
             const auto lo = static_cast<int>(parse_integer(v.substr(0, dash), "--png8-quality", 0, 100));
             const auto hi = static_cast<int>(parse_integer(v.substr(dash + 1), "--png8-quality", 0, 100));
             if (lo > hi)
                 throw UsageError("--png8-quality: MIN " + std::to_string(lo) + " is above MAX " + std::to_string(hi));
             s.png8.min_quality = lo;
             s.png8.max_quality = hi;
         }},
        {{"output", "--png8-dither", "on|off",
          "png8 pages: error-diffusion dithering of the palette colours (default: on)"},
         [](PixelSettings& s, std::string_view v) {
             if (v != "on" && v != "off")
                 throw UsageError("--png8-dither expects on or off, not '" + std::string(v) + "'");
             s.png8.dither = v == "on";
         }},
        {{"output", "--webp-quality", "N|lossless",
          "WebP pages: lossless (every pixel kept exactly, colour under alpha 0 included) or lossy "
          "quality 0..100; PNG pages ignore it (default: lossless)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "lossless") {
                 s.webp = WebpOptions{.lossless = true};
             } else {
                 s.webp = WebpOptions{.lossless = false,
                                      .quality = static_cast<int>(parse_integer(v, "--webp-quality", 0, 100))};
             }
         }},
        {{"pixels", "--alpha-bleed", "N|auto",
          "passes that give fully transparent pixels the colour of a nearest visible one (within N "
          "pixels), so that linear filtering and mipmaps show no dark fringes; visible pixels and alpha "
          "never change; 0..64, 0 for off; auto: what the format's engine needs (1 where it filters "
          "straight alpha, 0 where it premultiplies or bleeds on import, 4 for a template; 'quench pack -h "
          "--format' lists them) (default: auto)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "auto") {
                 s.alpha_bleed.reset();
             } else {
                 s.alpha_bleed = static_cast<int>(parse_integer(v, "--alpha-bleed", 0, 64));
             }
         }},
        {{"pixels", "--clear-transparent", "on|off|auto",
          "write the colour of fully transparent pixels that the bleed does not fill as zero, which "
          "compresses better; auto is on: filtering never samples them (default: auto)"},
         [](PixelSettings& s, std::string_view v) {
             if (v == "auto") {
                 s.clear_transparent.reset();
             } else {
                 s.clear_transparent = parse_on_off(v, "--clear-transparent");
             }
         }},
        {{"pixels", "--premultiply", "",
          "write colour premultiplied by alpha, and say so in the data file (default: off)"},
         [](PixelSettings& s, std::string_view v) { s.premultiply = parse_flag(v, "--premultiply"); }},
    };
    return rows;
}

void check_pixel_settings(const PixelSettings& settings, int32_t max_page_side, bool trimming) {
    const bool webp = std::any_of(settings.image_formats.begin(), settings.image_formats.end(),
                                  [](const PageFormat& f) { return f.kind == ImageFormat::Webp; });
    if (webp && max_page_side > kWebpMaxSide)
        throw UsageError("--image-format webp holds pages of at most " + std::to_string(kWebpMaxSide) +
                         " pixels per side; set --max-size to " + std::to_string(kWebpMaxSide) + " or less");
    if (!trimming && settings.alpha_threshold > 0) throw UsageError("--alpha-threshold needs --trim trim or crop");
    if (!trimming && settings.trim_margin > 0) throw UsageError("--trim-margin needs --trim trim or crop");
}

}  // namespace quench::tool::pixels
