#include "pack/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/limit_options.hpp"
#include "pixels/pixel_options.hpp"
#include "util/text.hpp"

namespace quench::tool::pack {

namespace {

std::pair<int32_t, int32_t> parse_size(std::string_view text) {
    const std::size_t x = text.find_first_of("xX");
    const auto w = static_cast<int32_t>(parse_integer(text.substr(0, x), "--max-size", 1, 65536));
    if (x == std::string_view::npos) return {w, w};
    return {w, static_cast<int32_t>(parse_integer(text.substr(x + 1), "--max-size", 1, 65536))};
}

template <typename Enum, std::size_t N>
Enum parse_choice(std::string_view text, std::string_view option,
                  const std::pair<std::string_view, Enum> (&choices)[N]) {
    for (const auto& [name, value] : choices)
        if (text == name) return value;
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        list += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        list += choices[i].first;
    }
    throw UsageError(std::string(option) + " expects " + list + ", not '" + std::string(text) + "'");
}

formats::FormatChoice parse_format(std::string_view text) {
    if (std::optional<formats::FormatChoice> choice = formats::find_format(text)) return *choice;
    std::string list;
    for (const formats::FormatInfo* f : formats::all_formats()) {
        list += list.empty() ? "" : ", ";
        list += f->name == "template" ? "template:FILE" : f->name;
    }
    throw UsageError("--format expects one of " + list + ", not '" + std::string(text) + "'");
}

std::string format_help() {
    std::string help;
    for (const formats::FormatInfo* f : formats::all_formats()) {
        help += help.empty() ? "" : ", ";
        help += f->name == "template" ? "template:FILE (a Mustache template, rendered per page)" : f->name;
    }
    return help +
           "; FORMATS in 'man quench-pack' (and the README's format table) tells which engine reads which and "
           "what each can express (default: json-hash)";
}

// "X,Y": two finite numbers.
formats::Pivot parse_pivot(std::string_view text) {
    auto number = [&](std::string_view part) {
        double v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        if (ec != std::errc() || end != part.data() + part.size() || part.empty() || !std::isfinite(v) ||
            std::fabs(v) > 1000)
            throw UsageError(
                "--pivot expects X,Y as fractions of the sprite size (0,0 top-left, 0.5,0.5 the "
                "centre), not '" +
                std::string(text) + "'");
        return v;
    };
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) number("");
    return {number(text.substr(0, comma)), number(text.substr(comma + 1))};
}

// "L,T,R,B": four pixel counts.
formats::Borders parse_nine_slice(std::string_view text) {
    int32_t v[4] = {};
    std::string_view rest = text;
    for (int k = 0; k < 4; ++k) {
        const std::size_t comma = rest.find(',');
        if ((comma == std::string_view::npos) != (k == 3))
            throw UsageError("--nine-slice expects LEFT,TOP,RIGHT,BOTTOM in pixels, not '" + std::string(text) + "'");
        v[k] = static_cast<int32_t>(parse_integer(rest.substr(0, comma), "--nine-slice", 0, 65536));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return {v[0], v[1], v[2], v[3]};
}

constexpr std::pair<std::string_view, TrimMode> kTrimModes[] = {
    {"none", TrimMode::None}, {"trim", TrimMode::Trim}, {"crop", TrimMode::Crop}};
constexpr std::pair<std::string_view, Effort> kEfforts[] = {
    {"fast", Effort::Fast}, {"default", Effort::Default}, {"max", Effort::Max}};

std::vector<PackOption> make_rows() {
    std::vector<PackOption> rows = {
        {{"output", "--name", "NAME",
          "file name stem: NAME.png and NAME.json, or NAME-0.png, NAME-1.png, ... for several pages "
          "(default: atlas)"},
         [](PackSettings& s, std::string_view v) {
             if (v.empty() || v.find('/') != std::string_view::npos || v == "." || v == "..")
                 throw UsageError("--name expects a file name without '/', not '" + escape_invalid_utf8(v) + "'");
             // Page names are written into the data files, which hold text.
             if (!is_utf8(v)) throw UsageError("--name expects text (UTF-8), not '" + escape_invalid_utf8(v) + "'");
             s.name = v;
         }},
        {{"output", "--format", "FORMAT", format_help()},
         [](PackSettings& s, std::string_view v) { s.format = parse_format(v); }},
        {{"output", "--png-level", "N",
          "compression of the pages on libdeflate's scale, 0..12: 0 stores, 1 is the fastest, higher is "
          "smaller and slower, 12 tries every filter on every strip at the slowest level, for release "
          "builds (default: 1)"},
         [](PackSettings& s, std::string_view v) {
             s.png_level = static_cast<int>(parse_integer(v, "--png-level", 0, kPngSmallest));
         }},
        {{"output", "--preview", "",
          "also write NAME.html: each page with its frames outlined, names on hover, occupancy and the "
          "sprites merged as duplicates (default: off)"},
         [](PackSettings& s, std::string_view v) { s.preview = parse_flag(v, "--preview"); }},
        {{"sprites", "--trim", "MODE",
          "none: pack whole images; trim: pack the rectangle of non-transparent pixels and keep its offset "
          "in the data; crop: the same without the offset (default: trim). Identical sprites always share "
          "one region."},
         [](PackSettings& s, std::string_view v) { s.trim = parse_choice(v, "--trim", kTrimModes); }},
        {{"frames", "--strip-extension", "",
          "frame names without their file extension: walk_01 for walk_01.png (default: as the format's engine "
          "expects: on for spine and libgdx, off for the others)"},
         [](PackSettings& s, std::string_view v) { s.names.strip_extension = parse_flag(v, "--strip-extension"); }},
        {{"frames", "--keep-extension", "",
          "frame names keep their file extension, for spine and libgdx too (default: as the format's engine "
          "expects)"},
         [](PackSettings& s, std::string_view v) { s.names.strip_extension = !parse_flag(v, "--keep-extension"); }},
        {{"frames", "--prefix", "TEXT", "put TEXT before every frame name (default: no prefix)"},
         [](PackSettings& s, std::string_view v) { s.names.prefix = v; }},
        {{"frames", "--no-animations", "",
          "do not group frames whose names end in a number (walk_01.png, walk-2.png, walk3.png) into "
          "animations named by the stem (walk), written where the format has a place for them; spine and "
          "libgdx read a number only after '_' (walk_01) (default: as the format's engine expects: off for "
          "spine, whose sequences look frames up by their whole names, on for the others)"},
         [](PackSettings& s, std::string_view v) { s.animations = !parse_flag(v, "--no-animations"); }},
        {{"frames", "--animations", "",
          "group numbered frames into animations, for spine too: a region per frame named by the stem, its "
          "number as index (default: as the format's engine expects)"},
         [](PackSettings& s, std::string_view v) { s.animations = parse_flag(v, "--animations"); }},
        {{"pages", "--animations-on-one-page", "",
          "keep each animation's frames on one page, so that a format writing a data file per page (json-hash: "
          "a PixiJS sheet's animations) holds each animation whole; without it such a split is warned about "
          "(default: off)"},
         [](PackSettings& s, std::string_view v) {
             s.animations_on_one_page = parse_flag(v, "--animations-on-one-page");
         }},
        {{"frames", "--pivot", "X,Y",
          "every frame's pivot as fractions of its source size from the top-left, 0.5,0.5 the centre; "
          "empty or none for the engine's own (default: none)"},
         [](PackSettings& s, std::string_view v) {
             s.pivot = v.empty() || v == "none" ? std::nullopt : std::optional(parse_pivot(v));
         }},
        {{"frames", "--nine-slice", "L,T,R,B",
          "every frame's nine-slice borders in source pixels: left, top, right, bottom; empty or none for "
          "none (default: none)"},
         [](PackSettings& s, std::string_view v) {
             s.nine_slice = v.empty() || v == "none" ? std::nullopt : std::optional(parse_nine_slice(v));
         }},
        {{"pages", "--max-size", "W[xH]",
          "largest page, borders included, 1..65536; sprites that do not fit on one page go to further "
          "pages (default: 4096x4096)"},
         [](PackSettings& s, std::string_view v) {
             std::tie(s.layout.max_width, s.layout.max_height) = parse_size(v);
         }},
        {{"pages", "--max-pages", "N",
          "fail, writing nothing, when the sprites need more than N pages of --max-size (per --scale factor), "
          "0..1000000, 0 for no limit (default: 0)"},
         [](PackSettings& s, std::string_view v) {
             s.max_pages = static_cast<uint32_t>(parse_integer(v, "--max-pages", 0, 1000000));
         }},
        {{"pages", "--pot", "", "page sides are powers of two (default: off)"},
         [](PackSettings& s, std::string_view v) { s.layout.pot = parse_flag(v, "--pot"); }},
        {{"pages", "--square", "", "pages are square (default: off)"},
         [](PackSettings& s, std::string_view v) { s.layout.square = parse_flag(v, "--square"); }},
        {{"pages", "--padding", "N", "pixels between sprites, 0..1024 (default: 0)"},
         [](PackSettings& s, std::string_view v) {
             s.layout.padding = static_cast<int32_t>(parse_integer(v, "--padding", 0, 1024));
         }},
        {{"pages", "--border", "N", "pixels between the page edge and the sprites, 0..1024 (default: 0)"},
         [](PackSettings& s, std::string_view v) {
             s.layout.border = static_cast<int32_t>(parse_integer(v, "--border", 0, 1024));
         }},
        {{"pages", "--extrude", "N",
          "repeat the edge pixels N times outward, 0..64, against seams under filtering (default: 0)"},
         [](PackSettings& s, std::string_view v) {
             s.extrude = static_cast<int32_t>(parse_integer(v, "--extrude", 0, 64));
         }},
        {{"pages", "--rotate", "",
          "allow turning sprites 90 degrees, in the direction the format's readers undo: counter-clockwise "
          "for spine and libgdx, clockwise for the others that can express it (default: off)"},
         [](PackSettings& s, std::string_view v) { s.layout.rotate = parse_flag(v, "--rotate"); }},
        {{"pages", "--effort", "LEVEL",
          "how long the layout search runs: fast (the height order alone at a few widths, a few percent of the "
          "time, a few tenths of a point less dense), default, or max (bottom-left at every plausible width "
          "as well: about twice the time, never less dense); the same bytes at any thread count "
          "(default: default)"},
         [](PackSettings& s, std::string_view v) { s.layout.effort = parse_choice(v, "--effort", kEfforts); }},
    };
    for (PackOption& row : options_on_part(decode_limit_options(), &PackSettings::limits))
        rows.push_back(std::move(row));
    for (PackOption& row : options_on_part(pixels::pixel_options(), &PackSettings::pixels))
        rows.push_back(std::move(row));
    // -h shows rows by group, so these rows land in their groups wherever they are listed.
    return rows;
}

}  // namespace

std::span<const PackOption> pack_options() {
    static const std::vector<PackOption> rows = make_rows();
    return rows;
}

std::span<const HelpGroup> pack_option_groups() {
    static const HelpGroup groups[] = {
        {"output", "output:"},
        {"sprites", "sprites:"},
        {"frames", "frame data:"},
        {"pages", "pages:"},
        {"pixels", "pixels (visible pixels are copied exactly unless --premultiply or --scale):"},
        {"limits", "input limits (checked on the headers, before anything is decoded):"},
        {"other", "other:"},
    };
    return groups;
}

void apply_pack_option(PackSettings& settings, std::string_view name, std::string_view value) {
    const std::span<const PackOption> rows = pack_options();
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const PackOption& r) { return option_named(r.text, name); });
    if (row == rows.end()) throw UsageError("unknown option '" + std::string(name) + "'");
    row->set(settings, value);
}

namespace {

// The TextureFiles bit of the job's GPU pages, 0 without any.
uint8_t texture_files(const PackSettings& settings) {
    if (!pixels::writes_gpu_pages(settings.pixels)) return 0;
    switch (texture_container(settings)) {
    case pixels::TextureContainer::Ktx2: return formats::kKtx2Files;
    case pixels::TextureContainer::Ktx: return formats::kKtxFiles;
    case pixels::TextureContainer::Dds: break;
    }
    return formats::kDdsFiles;
}

}  // namespace

void check_pack_settings(const PackSettings& settings) {
    const formats::Request request{.rotate = settings.layout.rotate,
                                   .trim_offsets = settings.trim == TrimMode::Trim,
                                   .pivots = settings.pivot.has_value(),
                                   .borders = settings.nine_slice.has_value(),
                                   .premultiply = settings.pixels.premultiply,
                                   .scaled = std::any_of(settings.pixels.scales.begin(), settings.pixels.scales.end(),
                                                         [](double s) { return s != 1.0; }),
                                   .maps = settings.pixels.maps.size(),
                                   .textures = texture_files(settings)};
    if (const std::optional<std::string> refused = formats::refusal(*settings.format.format, request))
        throw UsageError(*refused);
    if (texture_container(settings) == pixels::TextureContainer::Dds)
        for (const pixels::PageFormat& f : settings.pixels.image_formats)
            if (f.kind == pixels::ImageFormat::Gpu && f.gpu->dxgi_unorm == 0)
                throw UsageError("--texture-container dds cannot hold " + f.name() +
                                 " pages (DDS has no ASTC formats): use ktx2 or ktx");
    if (settings.preview && settings.format.format->name == "css")
        throw UsageError("--format css writes its own preview page, NAME.html: drop --preview");
    const LayoutOptions& l = settings.layout;
    if (2 * l.border >= std::min(l.max_width, l.max_height))
        throw UsageError("--border " + std::to_string(l.border) + " leaves no room on a page of --max-size " +
                         std::to_string(l.max_width) + "x" + std::to_string(l.max_height));
    pixels::check_pixel_settings(settings.pixels, std::max(l.max_width, l.max_height), settings.trim != TrimMode::None);
}

}  // namespace quench::tool::pack
