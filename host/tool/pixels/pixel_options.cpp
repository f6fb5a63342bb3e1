#include "pixels/pixel_options.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quench::tool::pixels {

namespace {

std::vector<std::string> check_suffixes(std::vector<std::string> suffixes) {
    for (const std::string& s : suffixes) {
        if (s.empty() || s.find_first_of("/.") != std::string::npos || s.find('\0') != std::string::npos) {
            std::string list;
            for (const std::string& t : suffixes) list += (list.empty() ? "" : ",") + t;
            throw UsageError("--maps expects file-name suffixes without '/' or '.' separated by commas, not '" + list +
                             "'");
        }
        if (std::count(suffixes.begin(), suffixes.end(), s) > 1) throw UsageError("--maps names '" + s + "' twice");
    }
    return suffixes;
}

ValueSpec scales_value() {
    ValueSpec spec = number_value(0, 16);
    spec.above_min = true;
    spec.max_count = kManyElements;
    spec.expects = "factors in (0, 16] separated by commas";
    return spec;
}

ValueSpec maps_value() {
    ValueSpec spec = text_value();
    spec.min_count = 0;
    spec.max_count = kManyElements;
    spec.words = {"none"};
    return spec;
}

ValueSpec webp_quality_value() {
    ValueSpec spec = integer_value(0, 100);
    spec.words = {"lossless"};
    spec.expects = "lossless or a quality from 0 to 100";
    return spec;
}

ValueSpec clear_transparent_value() {
    ValueSpec spec = choice_value({"on", "off", "auto"});
    spec.closed = false;  // "true" and "false" are read as on and off too
    return spec;
}

}  // namespace

std::span<const Option<PixelSettings>> pixel_options() {
    static const std::vector<Option<PixelSettings>> rows = {
        {{"sprites", "--alpha-threshold", "N",
          "pixels with alpha <= N count as transparent for trimming; the pixels kept are copied unchanged"},
         integer_value(0, 254),
         [](PixelSettings& s, const Value& v) { s.alpha_threshold = static_cast<uint8_t>(v.integers[0]); },
         [](const PixelSettings& s) { return Value::of_integers({s.alpha_threshold}); }},
        {{"sprites", "--trim-margin", "N", "keep N pixels around the trimmed rectangle, inside the image"},
         integer_value(0, 1024),
         [](PixelSettings& s, const Value& v) { s.trim_margin = static_cast<int32_t>(v.integers[0]); },
         [](const PixelSettings& s) { return Value::of_integers({s.trim_margin}); }},
        {{"sprites", "--maps", "SUFFIXES",
          "comma-separated suffixes of maps packed at the sprites' rectangles on pages of their own: for "
          "hero.png, --maps _n,_e reads hero_n.png and hero_e.png beside it (same size) and writes "
          "NAME_n.png and NAME_e.png; trimmed by the sprite's alpha; none for no maps"},
         maps_value(),
         [](PixelSettings& s, const Value& v) { s.maps = check_suffixes(v.texts); },
         [](const PixelSettings& s) { return s.maps.empty() ? Value::of_word("none") : Value::of_texts(s.maps); }},
        {{"output", "--scale", "LIST",
          "comma-separated factors: one atlas set per factor, sprites resampled (Mitchell filter, weighted "
          "by alpha); files of factor F other than 1 are named NAME@Fx"},
         scales_value(),
         [](PixelSettings& s, const Value& v) {
             for (std::size_t i = 0; i < v.numbers.size(); ++i)
                 if (std::find(v.numbers.begin(), v.numbers.begin() + static_cast<std::ptrdiff_t>(i), v.numbers[i]) !=
                     v.numbers.begin() + static_cast<std::ptrdiff_t>(i))
                     throw UsageError("--scale names " + value_text(scales_value(), Value::of_numbers({v.numbers[i]})) +
                                      " twice");
             s.scales = v.numbers;
         },
         [](const PixelSettings& s) { return Value::of_numbers(s.scales); }},
        {{"output", "--image-format", "FORMAT", "png or webp: the pages' file format"},
         choice_value({"png", "webp"}),
         [](PixelSettings& s, const Value& v) {
             s.image_format = v.texts[0] == "webp" ? ImageFormat::Webp : ImageFormat::Png;
         },
         [](const PixelSettings& s) {
             return Value::of_texts({s.image_format == ImageFormat::Webp ? "webp" : "png"});
         }},
        {{"output", "--webp-quality", "N|lossless",
          "WebP pages: lossless (every pixel kept exactly, colour under alpha 0 included) or lossy "
          "quality; PNG pages ignore it"},
         webp_quality_value(),
         [](PixelSettings& s, const Value& v) {
             if (!v.word.empty()) {
                 s.webp = WebpOptions{.lossless = true};
             } else {
                 s.webp = WebpOptions{.lossless = false, .quality = static_cast<int>(v.integers[0])};
             }
         },
         [](const PixelSettings& s) {
             const WebpOptions webp = s.webp_options();
             return webp.lossless ? Value::of_word("lossless") : Value::of_integers({webp.quality});
         }},
        {{"pixels", "--alpha-bleed", "N|auto",
          "passes that give fully transparent pixels the colour of a nearest visible one (within N "
          "pixels), so that linear filtering and mipmaps show no dark fringes; visible pixels and alpha "
          "never change; 0 for off; auto: what the format's engine needs (1 where it filters straight alpha, 0 "
          "where it premultiplies or bleeds on import, 4 for a template; 'quench pack -h --format' lists them)"},
         [] {
             ValueSpec spec = integer_value(0, 64);
             spec.words = {"auto"};
             return spec;
         }(),
         [](PixelSettings& s, const Value& v) {
             s.alpha_bleed = v.word.empty() ? std::optional(static_cast<int>(v.integers[0])) : std::nullopt;
         },
         [](const PixelSettings& s) {
             return s.alpha_bleed ? Value::of_integers({*s.alpha_bleed}) : Value::of_word("auto");
         }},
        {{"pixels", "--clear-transparent", "on|off|auto",
          "write the colour of fully transparent pixels that the bleed does not fill as zero, which "
          "compresses better; auto is on: filtering never samples them"},
         clear_transparent_value(),
         [](PixelSettings& s, const Value& v) {
             const std::string& t = v.texts[0];
             if (t == "auto") {
                 s.clear_transparent.reset();
             } else if (t == "on" || t == "true" || t == "off" || t == "false") {
                 s.clear_transparent = t == "on" || t == "true";
             } else {
                 throw UsageError("--clear-transparent expects on, off or auto, not '" + t + "'");
             }
         },
         [](const PixelSettings& s) {
             return Value::of_texts({!s.clear_transparent ? "auto" : *s.clear_transparent ? "on" : "off"});
         }},
        {{"pixels", "--premultiply", "", "write colour premultiplied by alpha, and say so in the data file"},
         flag_value(),
         [](PixelSettings& s, const Value& v) { s.premultiply = v.flag; },
         [](const PixelSettings& s) { return Value::of_flag(s.premultiply); }},
    };
    return rows;
}

void check_pixel_settings(const PixelSettings& settings, int32_t max_page_side, bool trimming) {
    if (settings.image_format == ImageFormat::Webp && max_page_side > kWebpMaxSide)
        throw UsageError("--image-format webp holds pages of at most " + std::to_string(kWebpMaxSide) +
                         " pixels per side; set --max-size to " + std::to_string(kWebpMaxSide) + " or less");
    if (!trimming && settings.alpha_threshold > 0) throw UsageError("--alpha-threshold needs --trim trim or crop");
    if (!trimming && settings.trim_margin > 0) throw UsageError("--trim-margin needs --trim trim or crop");
}

}  // namespace quench::tool::pixels
