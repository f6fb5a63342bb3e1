/*
 * Answers what can be asked of a format before anything is written: which formats exist, which one
 * a --format text selects, whether it can carry out a request, and what its files are called. The
 * lookup walks the same list the help prints, and the refusals are decided from each format's
 * capability record, not from its name. Nothing here changes state; the list is built on first use
 * and then only read.
 */
#include "pack/formats/exporter.hpp"

#include <array>
#include <string>
#include <utility>

#include "pack/formats/registry.hpp"

namespace quench::tool::pack::formats {

std::span<const FormatInfo* const> all_formats() {
    // Built inside the function, so it does not depend on the initialisation order of other source
    // files, and static, so the returned span stays valid. Keep the size equal to the number of
    // entries: a larger one would leave null pointers, which the callers' loops dereference.
    static const std::array<const FormatInfo*, 11> formats = {
        &json_hash_format(), &json_array_format(), &phaser3_format(),  &spine_format(),
        &libgdx_format(),    &starling_format(),   &godot3_format(),   &godot4_format(),
        &cocos2d_format(),   &css_format(),        &template_format(),
    };
    return formats;
}

std::optional<FormatChoice> find_format(std::string_view text) {
    // Only the first colon splits, so a later one stays in the argument: "template:C:/a.txt" gives
    // "template" and "C:/a.txt".
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    for (const FormatInfo* f : all_formats()) {
        if (f->name != name) continue;
        // Only the template takes an argument, and it needs one.
        const bool wantsArgument = f == &template_format();
        // Rejects both mismatches: "template" without a colon and "css:x" with one.
        if (wantsArgument != (colon != std::string_view::npos)) return std::nullopt;
        if (wantsArgument && colon + 1 == text.size()) return std::nullopt;
        return FormatChoice{f, colon == std::string_view::npos ? std::string() : std::string(text.substr(colon + 1))};
    }
    return std::nullopt;
}

// Returns the first reason that applies, so a user with several conflicts sees them one at a time.
// Each message starts with "--format NAME"; the conventions help cuts that start off the
// premultiply message.
std::optional<std::string> refusal(const FormatInfo& format, const Request& request) {
    const Capabilities& c = format.capabilities;
    const std::string f = "--format " + std::string(format.name);
    if (request.rotate && c.rotation == Turn::None)
        return f + " cannot express rotated frames (its readers would draw them turned): drop --rotate";
    if (request.trim_offsets && !c.trim_offsets)
        return f + " cannot express trim offsets: use --trim crop or --trim none";
    if (request.pivots && !c.pivots) return f + " has no place for a pivot: drop --pivot";
    if (request.borders && !c.borders) return f + " has no place for nine-slice borders: drop --nine-slice";
    if (request.premultiply && !c.premultiplied)
        return f + (format.conventions.alpha == Alpha::PremultipliedOnLoad
                        ? " cannot tell its engine that colour is premultiplied, and the engine premultiplies every "
                          "page as it loads it (premultiplied pages would be drawn premultiplied twice, too dark): "
                          "drop --premultiply"
                        : " cannot tell its engine that colour is premultiplied (it would blend it as straight "
                          "alpha, too dark): drop --premultiply");
    if (request.scaled && c.scale == Scaling::Refused)
        return f + " has no place for a variant's scale and its engine would draw the frames smaller: drop --scale";
    if (request.maps > c.maps)
        return f + (c.maps == 0 ? std::string(" has no place to link a page to its maps: drop --maps")
                                : " links " + std::to_string(c.maps) + " map per page: give --maps one suffix");
    // No bits, meaning no GPU textures, always passes. The wording below expects a single
    // container bit.
    if ((request.textures & ~c.textures) != 0) {
        const char* asked = request.textures == kKtx2Files ? "KTX2" : request.textures == kKtxFiles ? "KTX" : "DDS";
        if (c.textures == 0) return f + "'s engine loads no GPU texture files: give --image-format png, webp or png8";
        // Lists just the containers this format loads, for example "ktx2 or dds".
        std::string offer;
        for (const auto& [bit, name] : {std::pair{kKtx2Files, "ktx2"}, {kKtxFiles, "ktx"}, {kDdsFiles, "dds"}})
            if ((c.textures & bit) != 0) offer += (offer.empty() ? "" : " or ") + std::string(name);
        return f + "'s engine does not load " + asked + " pages: use --texture-container " + offer;
    }
    if (request.textures != 0 && request.mipmaps && !request.pot && c.texture_mipmaps_pot)
        return f +
               "'s engine draws mipmapped GPU pages only with power-of-two sides (WebGL 1): add --pot or drop "
               "--mipmaps";
    if (request.textures != 0 && request.premultiply && c.texture_alpha == TextureAlpha::Straight)
        return f + "'s engine loads GPU pages as straight alpha: drop --premultiply";
    // An area above 16 means a block larger than 4x4.
    const int area = request.astc_width * request.astc_height;
    if (request.textures == kKtxFiles && c.texture_levels_on_4x4 && area > 16) {
        const std::string astc =
            "astc" + std::to_string(request.astc_width) + "x" + std::to_string(request.astc_height);
        // Catches the ASTC blocks with a side of 6 or 12, such as 6x6 (36) or 12x10 (120); the
        // blocks offered instead have no factor of 3.
        if (area % 3 == 0)
            return f + "'s engine misreads the size of " + astc +
                   " levels: use astc4x4, astc5x4, astc5x5, astc8x5, astc8x8, astc10x5, astc10x8 or astc10x10";
        // Both options can produce unsuitable sides: with 5x5 blocks, a 40-pixel side halves to 20
        // and then 10, which is no multiple of 4, and a power of two is never a multiple of 5.
        if (request.mipmaps || request.pot)
            return f + "'s engine misreads " + astc +
                   " levels whose sides are not multiples of 4 and of the block: " + "use astc4x4, or drop " +
                   (request.mipmaps ? "--mipmaps" : "--pot");
    }
    return std::nullopt;
}

// Name p belongs to page p, counted from 0: three pages of "hero" give hero-0, hero-1 and hero-2.
// A single page, or none, still gets one name, without a number.
std::vector<std::string> standard_file_names(const std::string& stem, std::string_view extension, PageFiles pages,
                                             std::size_t pageCount) {
    std::string ext(1, '.');
    ext += extension;
    if (pages == PageFiles::OneFile || pageCount <= 1) return {stem + ext};
    std::vector<std::string> names;
    names.reserve(pageCount);
    for (std::size_t p = 0; p < pageCount; ++p) names.push_back(stem + "-" + std::to_string(p) + ext);
    return names;
}

}  // namespace quench::tool::pack::formats
