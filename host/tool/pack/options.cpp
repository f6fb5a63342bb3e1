#include "pack/options.hpp"

#include <algorithm>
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
Enum parse_choice(std::string_view text, std::string_view option, const std::pair<std::string_view, Enum> (&choices)[N]) {
    for (const auto& [name, value] : choices)
        if (text == name) return value;
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        list += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        list += choices[i].first;
    }
    throw UsageError(std::string(option) + " expects " + list + ", not '" + std::string(text) + "'");
}

constexpr std::pair<std::string_view, DataFormat> kFormats[] = {
    {"json-hash", DataFormat::JsonHash}, {"json-array", DataFormat::JsonArray}, {"phaser3", DataFormat::Phaser3}};
constexpr std::pair<std::string_view, TrimMode> kTrimModes[] = {
    {"none", TrimMode::None}, {"trim", TrimMode::Trim}, {"crop", TrimMode::Crop}};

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
        {{"output", "--format", "FORMAT",
          "json-hash, json-array or phaser3 (default: json-hash). json-hash and json-array write one data "
          "file per page, linked by related_multi_packs; phaser3 writes one multi-atlas file"},
         [](PackSettings& s, std::string_view v) { s.format = parse_choice(v, "--format", kFormats); }},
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
        {{"pages", "--max-size", "W[xH]",
          "largest page, borders included, 1..65536; sprites that do not fit on one page go to further "
          "pages (default: 4096x4096)"},
         [](PackSettings& s, std::string_view v) {
             std::tie(s.layout.max_width, s.layout.max_height) = parse_size(v);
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
        {{"pages", "--rotate", "", "allow turning sprites 90 degrees clockwise (default: off)"},
         [](PackSettings& s, std::string_view v) { s.layout.rotate = parse_flag(v, "--rotate"); }},
    };
    for (PackOption& row : options_on_part(decode_limit_options(), &PackSettings::limits)) rows.push_back(std::move(row));
    for (PackOption& row : options_on_part(pixels::pixel_options(), &PackSettings::pixels)) rows.push_back(std::move(row));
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
        {"pages", "pages:"},
        {"pixels", "pixels (visible pixels are copied exactly unless --premultiply or --scale):"},
        {"limits", "input limits (checked on the headers, before anything is decoded):"},
        {"other", "other:"},
    };
    return groups;
}

void apply_pack_option(PackSettings& settings, std::string_view name, std::string_view value) {
    const std::span<const PackOption> rows = pack_options();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const PackOption& r) { return option_named(r.text, name); });
    if (row == rows.end()) throw UsageError("unknown option '" + std::string(name) + "'");
    row->set(settings, value);
}

void check_pack_settings(const PackSettings& settings) {
    const LayoutOptions& l = settings.layout;
    if (2 * l.border >= std::min(l.max_width, l.max_height))
        throw UsageError("--border " + std::to_string(l.border) + " leaves no room on a page of --max-size " +
                         std::to_string(l.max_width) + "x" + std::to_string(l.max_height));
    pixels::check_pixel_settings(settings.pixels, std::max(l.max_width, l.max_height), settings.trim != TrimMode::None);
}

}  // namespace quench::tool::pack
