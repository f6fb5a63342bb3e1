/*
 * Turns parsed values of the pixel options into PixelSettings and back again. A row joins its help
 * text and the shape of value it takes to a setter, which stores the value, and a getter, which
 * reports the current setting in the option's own spelling. The shapes describe counts, ranges and
 * words, so the setters index their values directly and throw UsageError only for what a shape
 * does not express, such as a duplicate or a reversed range. check_pixel_settings tests
 * combinations of settings, so it has to run once the options have been applied.
 */
#include "pixels/pixel_options.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace quench::tool::pixels {

namespace {

// Returns the list unchanged if it passes. An empty list passes too and leaves the maps off.
std::vector<std::string> check_suffixes(std::vector<std::string> suffixes) {
    for (const std::string& s : suffixes) {
        // An empty suffix would make the map's path the sprite's own, a '/' would lead into
        // another folder, and a '.' would shift where the extension starts. A NUL would cut the
        // name short wherever it is passed on as a C string.
        if (s.empty() || s.find_first_of("/.") != std::string::npos || s.find('\0') != std::string::npos) {
            // The whole list is joined again for the message, because an empty item quoted alone
            // would show nothing: the items "_n" and "" are reported as '_n,'.
            std::string list;
            for (const std::string& t : suffixes) list += (list.empty() ? "" : ",") + t;
            throw UsageError("--maps expects file-name suffixes without '/' or '.' separated by commas, not '" + list +
                             "'");
        }
        // Equal suffixes would read the same maps twice and write both sets of pages under one
        // name.
        if (std::count(suffixes.begin(), suffixes.end(), s) > 1) throw UsageError("--maps names '" + s + "' twice");
    }
    return suffixes;
}

// With above_min the lower bound itself is excluded, so 0 is refused while 16 is accepted.
ValueShape scales_value() {
    ValueShape shape = number_value(0, 16);
    shape.above_min = true;
    shape.max_count = kManyElements;
    shape.expects = "factors in (0, 16] separated by commas";
    return shape;
}

// The shape leaves the text of a suffix open; check_suffixes does the refusing when the setter
// runs.
ValueShape maps_value() {
    ValueShape shape = text_value();
    shape.min_count = 0;
    shape.max_count = kManyElements;
    shape.words = {"none"};
    return shape;
}

// Accepts either the word or an integer, and the setter tells them apart by whether v.word is
// empty.
ValueShape webp_quality_value() {
    ValueShape shape = integer_value(0, 100);
    shape.words = {"lossless"};
    shape.expects = "lossless or a quality from 0 to 100";
    return shape;
}

// As the choices are left open, other text can reach the setter, which therefore has to refuse
// unknown words itself.
ValueShape clear_transparent_value() {
    ValueShape shape = choice_value({"on", "off", "auto"});
    shape.closed = false;  // "true" and "false" are read as on and off too
    return shape;
}

// Translates the names in the order given and refuses two formats with the same tag. The tag, not
// the name, is compared because it goes into the file names: astc4x4,astc6x6 is refused since both
// are "astc", while png,png8 is accepted.
std::vector<PageFormat> check_image_formats(const std::vector<std::string>& names) {
    std::vector<PageFormat> formats;
    for (const std::string& item : names) {
        PageFormat f;
        if (item == "png") {
            f.kind = ImageFormat::Png;
        } else if (item == "webp") {
            f.kind = ImageFormat::Webp;
        } else if (item == "png8") {
            f.kind = ImageFormat::Png8;
        } else if (const texture::GpuFormat* gpu = texture::find_gpu_format(item)) {
            // PageFormat keeps this pointer rather than a copy of the entry, and name(), tag() and
            // page_side_multiples read through it later, so the entry must outlive the settings.
            f = {ImageFormat::Gpu, gpu};
        } else {
            throw UsageError("--image-format expects png, webp, png8, astcWxH (4x4 to 12x12) or bc1..bc3, not '" +
                             item + "'");
        }
        // Runs before f is added, so a format is compared only with those ahead of it and the
        // message names the pair in the order given.
        for (const PageFormat& before : formats)
            if (before.tag() == f.tag())
                throw UsageError("--image-format names " + before.name() + " and " + f.name() +
                                 ", whose files would both be named NAME." + f.tag() + ": give one of them");
        formats.push_back(f);
    }
    return formats;
}

// The GPU names are taken from the format table, so a format added there appears among the choices
// without a change here.
ValueShape image_formats_value() {
    ValueShape shape = text_value();
    shape.max_count = kManyElements;
    shape.choices = {"png", "webp", "png8"};
    for (const texture::GpuFormat& f : texture::gpu_formats()) shape.choices.emplace_back(f.name);
    shape.closed = false;  // the setter names what it expects
    return shape;
}

// A choice among a few names, each standing for a value of the settings.
template <typename T, std::size_t N>
Option<PixelSettings> named_option(OptionText text, const std::pair<const char*, T> (&names)[N],
                                   T PixelSettings::*field) {
    // The choices keep the order of the table.
    std::vector<std::string> choices;
    for (const auto& [name, value] : names) choices.emplace_back(name);
    // Both lambdas hold a reference to the array, not a copy, so `names` must have static storage,
    // as the tables below do. The member pointer is captured by value.
    return {std::move(text), choice_value(std::move(choices)),
            [&names, field](PixelSettings& s, const Value& v) {
                // A name that matches no entry would leave the field as it was; the choice list is
                // built from the same table, so a listed name does match.
                for (const auto& [name, value] : names)
                    if (v.texts[0] == name) s.*field = value;
            },
            [&names, field](const PixelSettings& s) {
                for (const auto& [name, value] : names)
                    if (s.*field == value) return Value::of_texts({name});
                // Reached when the field holds a value outside the table; the first entry is
                // reported then, so put the default first.
                return Value::of_texts({names[0].first});
            }};
}

// "auto" maps to nullopt, which keeps the setting unset so that the container can still be chosen
// by the data format's engine.
constexpr std::pair<const char*, std::optional<TextureContainer>> kContainers[] = {{"auto", std::nullopt},
                                                                                   {"ktx2", TextureContainer::Ktx2},
                                                                                   {"ktx", TextureContainer::Ktx},
                                                                                   {"dds", TextureContainer::Dds}};
// Here nullopt means no mipmap chain at all, not a choice left for later.
constexpr std::pair<const char*, std::optional<ResizeFilter>> kMipmaps[] = {
    {"none", std::nullopt}, {"box", ResizeFilter::Box}, {"mitchell", ResizeFilter::Mitchell}};
// 60 is also the default of PixelSettings::astc_effort, so an untouched setting is reported as
// "medium". The --astc-effort row reads these names for its words, its setter and its getter.
constexpr std::pair<const char*, float> kAstcEfforts[] = {{"fast", 10.0f}, {"medium", 60.0f}, {"thorough", 98.0f}};

}  // namespace

// The table is built on the first call and kept until the program ends, so the returned span stays
// valid and later calls share the same rows.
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
             // Looks for element i among those before it: in 0.5,1,0.5 the third is found at index
             // 0 and refused. The numbers are compared, not their text, so 0.5 and 0.50 count as
             // the same. Two equal factors would give two atlas sets the same file names.
             for (std::size_t i = 0; i < v.numbers.size(); ++i)
                 if (std::find(v.numbers.begin(), v.numbers.begin() + static_cast<std::ptrdiff_t>(i), v.numbers[i]) !=
                     v.numbers.begin() + static_cast<std::ptrdiff_t>(i))
                     throw UsageError("--scale names " + value_text(scales_value(), Value::of_numbers({v.numbers[i]})) +
                                      " twice");
             // Assigned only after the whole list has passed, so a refused list leaves the earlier
             // scales in place.
             s.scales = v.numbers;
         },
         [](const PixelSettings& s) { return Value::of_numbers(s.scales); }},
        {{"output", "--image-format", "LIST",
          "comma-separated page formats, one atlas each on one layout: png, webp, png8 (palette PNG with "
          "alpha), GPU textures astc4x4 astc5x4 astc5x5 astc6x5 astc6x6 astc8x5 astc8x6 astc8x8 astc10x5 "
          "astc10x6 astc10x8 astc10x10 astc12x10 astc12x12 bc1 bc2 bc3; with several, each atlas's files "
          "are named NAME.TAG (TAG: the format, astc for any ASTC)"},
         image_formats_value(),
         [](PixelSettings& s, const Value& v) { s.image_formats = check_image_formats(v.texts); },
         [](const PixelSettings& s) {
             // name() gives the spelling that check_image_formats accepts, so the reported list
             // can be given to the option again. tag() would not do, as it drops the ASTC block
             // size.
             std::vector<std::string> names;
             for (const PageFormat& f : s.image_formats) names.push_back(f.name());
             return Value::of_texts(std::move(names));
         }},
        named_option({"output", "--texture-container", "auto|ktx2|ktx|dds",
                      "the file of GPU pages: KTX 2.0, KTX 1.1 or DDS (BC formats only); auto: the first of them "
                      "that the data format's engine loads"},
                     kContainers, &PixelSettings::container),
        named_option({"output", "--mipmaps", "none|box|mitchell",
                      "GPU pages carry every mipmap level down to 1x1, each filtered from the one above (box: 2x2 "
                      "mean; mitchell: sharper) and bled like the page"},
                     kMipmaps, &PixelSettings::mipmaps),
        {{"output", "--srgb", "",
          "GPU pages: encode colour as sRGB and flag it so, for engines that sample in linear light; "
          "off, colour is flagged linear and drawn as stored, like a PNG page"},
         flag_value(),
         [](PixelSettings& s, const Value& v) { s.srgb = v.flag; },
         [](const PixelSettings& s) { return Value::of_flag(s.srgb); }},
        {{"output", "--astc-effort", "fast|medium|thorough|N",
          "ASTC pages: the encoder's search effort (fast 10, medium 60, thorough 98), or N"},
         [] {
             // The lambda is called on the spot to build the shape: an integer from 0 to 100 or
             // one of the preset names.
             ValueShape shape = integer_value(0, 100);
             for (const auto& [name, effort] : kAstcEfforts) shape.words.emplace_back(name);
             return shape;
         }(),
         [](PixelSettings& s, const Value& v) {
             // For a plain number v.word is empty and matches no preset, so only the line after
             // the loop stores an effort.
             for (const auto& [name, effort] : kAstcEfforts)
                 if (v.word == name) s.astc_effort = effort;
             if (v.word.empty()) s.astc_effort = static_cast<float>(v.integers[0]);
         },
         [](const PixelSettings& s) {
             // A number equal to a preset is reported by name: 60 comes back as "medium", 75 as
             // 75. Comparing floats with == works because 10, 60 and 98 are held exactly.
             for (const auto& [name, effort] : kAstcEfforts)
                 if (s.astc_effort == effort) return Value::of_word(name);
             return Value::of_integers({static_cast<int64_t>(s.astc_effort)});
         }},
        {{"output", "--png8-quality", "MIN-MAX",
          "png8 pages: the quantiser's quality range: as few colours as reach MAX, and a page that cannot "
          "reach MIN is an error naming it"},
         [] {
             ValueShape shape = integer_value(0, 100);
             // Equal minimum and maximum counts demand exactly two integers, split at '-' instead
             // of a comma: 70-95 gives 70 and 95.
             shape.min_count = shape.max_count = 2;
             shape.separator = '-';
             shape.expects = "MIN-MAX, such as 70-95, each 0..100";
             return shape;
         }(),
         [](PixelSettings& s, const Value& v) {
             // The shape checks each number alone, so their order is tested here: 95-70 is
             // refused, 80-80 is allowed. Nothing is stored before the test passes.
             const int lo = static_cast<int>(v.integers[0]), hi = static_cast<int>(v.integers[1]);
             if (lo > hi)
                 throw UsageError("--png8-quality: MIN " + std::to_string(lo) + " is above MAX " + std::to_string(hi));
             s.png8.min_quality = lo;
             s.png8.max_quality = hi;
         },
         [](const PixelSettings& s) {
             return Value::of_integers({s.png8.min_quality, s.png8.max_quality});
         }},
        {{"output", "--png8-dither", "on|off", "png8 pages: error-diffusion dithering of the palette colours"},
         choice_value({"on", "off"}),
         [](PixelSettings& s, const Value& v) { s.png8.dither = v.texts[0] == "on"; },
         [](const PixelSettings& s) { return Value::of_texts({s.png8.dither ? "on" : "off"}); }},
        {{"output", "--webp-quality", "N|lossless",
          "WebP pages: lossless (every pixel kept exactly, colour under alpha 0 included) or lossy "
          "quality; PNG pages ignore it"},
         webp_quality_value(),
         [](PixelSettings& s, const Value& v) {
             // Both branches replace the whole WebpOptions, so a repeated option keeps nothing of
             // an earlier one.
             if (!v.word.empty()) {
                 s.webp = WebpOptions{.lossless = true};
             } else {
                 s.webp = WebpOptions{.lossless = false, .quality = static_cast<int>(v.integers[0])};
             }
         },
         [](const PixelSettings& s) {
             // webp_options() fills in the defaults when the option was not given, so the getter
             // reports what will be used, not that it is unset.
             const WebpOptions webp = s.webp_options();
             return webp.lossless ? Value::of_word("lossless") : Value::of_integers({webp.quality});
         }},
        {{"pixels", "--alpha-bleed", "N|auto",
          "passes that give fully transparent pixels the colour of a nearest visible one (within N "
          "pixels), so that linear filtering and mipmaps show no dark fringes; visible pixels and alpha "
          "never change; 0 for off; auto: what the format's engine needs (1 where it filters straight alpha, 0 "
          "where it premultiplies or bleeds on import, 4 for a template; 'quench pack -h --format' lists them)"},
         [] {
             ValueShape shape = integer_value(0, 64);
             shape.words = {"auto"};
             return shape;
         }(),
         [](PixelSettings& s, const Value& v) {
             // auto is stored as an empty optional, apart from 0, which turns the bleed off.
             // bleed_passes() also reads an unset value as 0, so auto has to be resolved before
             // the passes are counted.
             s.alpha_bleed = v.word.empty() ? std::optional(static_cast<int>(v.integers[0])) : std::nullopt;
         },
         [](const PixelSettings& s) {
             // Tests whether a value is present, not whether it is nonzero, so an explicit 0 is
             // reported as 0 and not as auto.
             return s.alpha_bleed ? Value::of_integers({*s.alpha_bleed}) : Value::of_word("auto");
         }},
        {{"pixels", "--clear-transparent", "on|off|auto",
          "write the colour of fully transparent pixels that the bleed does not fill as zero, which "
          "compresses better; auto is on: filtering never samples them"},
         clear_transparent_value(),
         [](PixelSettings& s, const Value& v) {
             // The setting has three states; auto clears the optional, and clears_transparent()
             // then reads it as on.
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
             // "true" and "false" were stored as plain booleans, so they are reported as on and
             // off.
             return Value::of_texts({!s.clear_transparent ? "auto" : *s.clear_transparent ? "on" : "off"});
         }},
        {{"pixels", "--premultiply", "", "write colour premultiplied by alpha, and say so in the data file"},
         flag_value(),
         [](PixelSettings& s, const Value& v) { s.premultiply = v.flag; },
         [](const PixelSettings& s) { return Value::of_flag(s.premultiply); }},
    };
    return rows;
}

// Throws at the first combination that does not work and changes nothing.
void check_pixel_settings(const PixelSettings& settings, int32_t max_page_side, bool trimming) {
    const bool webp = std::any_of(settings.image_formats.begin(), settings.image_formats.end(),
                                  [](const PageFormat& f) { return f.kind == ImageFormat::Webp; });
    // The limit itself is allowed; only a larger side is refused, and only if WebP is among the
    // formats.
    if (webp && max_page_side > kWebpMaxSide)
        throw UsageError("--image-format webp holds pages of at most " + std::to_string(kWebpMaxSide) +
                         " pixels per side; set --max-size to " + std::to_string(kWebpMaxSide) + " or less");
    // A threshold of 0 is the default and cannot be told from one given explicitly, so it passes
    // without trimming. The same holds for a margin of 0.
    if (!trimming && settings.alpha_threshold > 0) throw UsageError("--alpha-threshold needs --trim trim or crop");
    if (!trimming && settings.trim_margin > 0) throw UsageError("--trim-margin needs --trim trim or crop");
}

}  // namespace quench::tool::pixels
