// The text ".atlas" that the Spine runtimes and libGDX read, in two
// syntaxes: "spine" writes the current one (bounds, offsets, rotate in
// degrees), "libgdx" the older one (xy, size, orig, offset, index) that
// every reader since the first parses. Both list every page in one file.
//
// Conventions of the format: a rotated region is stored turned 90 degrees
// counter-clockwise, its bounds give its upright size; the y offset is
// measured from the bottom of the source; frames of an animation share the
// animation's name and carry their number as "index"; nine-slice "split"
// insets are in the packed region's pixels, left, right, top, bottom.
#include <algorithm>

#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"
#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

enum class Syntax : uint8_t { Current, Classic };

// A line of the file is a name unless it holds a colon, and blank lines
// end a page, so names with either cannot be written.
void check_name(std::string_view name, std::string_view what) {
    const bool blank = name.find_first_not_of(" \t") == std::string_view::npos;
    const bool padded =
        !blank && (name.front() == ' ' || name.back() == ' ' || name.front() == '\t' || name.back() == '\t');
    if (blank || padded || name.find(':') != std::string_view::npos || has_control(name))
        throw FormatError(std::string(what) + " '" + printable(name) +
                          "' cannot be written in a .atlas file (a colon, a control character, or blank space "
                          "at either end)");
}

std::string ints(std::initializer_list<int64_t> values) {
    std::string s;
    for (const int64_t v : values) {
        if (!s.empty()) s += ", ";
        s += std::to_string(v);
    }
    return s;
}

// The nine-slice insets inside the packed pixels: a trimmed margin already
// removed part of a border.
Borders packed_split(const Frame& f) {
    const Borders& b = *f.borders;
    const int32_t rightMargin = f.source_w - f.offset_x - f.w, bottomMargin = f.source_h - f.offset_y - f.h;
    Borders s{std::max(0, b.left - f.offset_x), std::max(0, b.top - f.offset_y), std::max(0, b.right - rightMargin),
              std::max(0, b.bottom - bottomMargin)};
    s.right = std::min(s.right, std::max(0, f.w - s.left));
    s.bottom = std::min(s.bottom, std::max(0, f.h - s.top));
    return s;
}

std::string write_atlas(const Atlas& atlas, Syntax syntax) {
    const auto byPage = frames_by_page(atlas);
    std::string out;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        const Page& page = atlas.pages[p];
        check_name(page.image.empty() ? std::string_view("-") : std::string_view(page.image), "page");
        // The classic readers expect a blank line before every page; the current ones between pages.
        if (syntax == Syntax::Classic || p > 0) out += "\n";
        out += page.image.empty() ? "-" : page.image;
        out += "\nsize: " + std::to_string(page.width) + "," + std::to_string(page.height) +
               "\nformat: RGBA8888\nfilter: Linear,Linear\nrepeat: none\n";
        // The current syntax's readers take "pma" per page; the classic ones
        // stop at an unknown line, so libgdx never writes it (and refuses
        // --premultiply).
        if (syntax == Syntax::Current && atlas.premultiplied) out += "pma: true\n";
        for (const uint32_t i : byPage[p]) {
            const Frame& f = atlas.frames[i];
            const bool animated = f.animation >= 0;
            const std::string& name = animated ? atlas.animations[f.animation].name : f.name;
            check_name(name, "frame");
            const int32_t offsetY = f.source_h - f.offset_y - f.h;  // from the bottom
            out += name;
            out += "\n";
            if (syntax == Syntax::Current) {
                out += "  bounds: " + ints({f.x, f.y, f.w, f.h}) + "\n";
                if (f.w != f.source_w || f.h != f.source_h || f.offset_x != 0 || f.offset_y != 0)
                    out += "  offsets: " + ints({f.offset_x, offsetY, f.source_w, f.source_h}) + "\n";
                if (f.rotated) out += "  rotate: 90\n";
                if (f.borders) {
                    const Borders s = packed_split(f);
                    out += "  split: " + ints({s.left, s.right, s.top, s.bottom}) + "\n";
                }
                if (animated) out += "  index: " + std::to_string(f.number) + "\n";
            } else {
                // Fixed order: rotate, xy, size, split, orig, offset, index.
                out += f.rotated ? "  rotate: true\n" : "  rotate: false\n";
                out += "  xy: " + ints({f.x, f.y}) + "\n";
                out += "  size: " + ints({f.w, f.h}) + "\n";
                if (f.borders) {
                    const Borders s = packed_split(f);
                    out += "  split: " + ints({s.left, s.right, s.top, s.bottom}) + "\n";
                }
                out += "  orig: " + ints({f.source_w, f.source_h}) + "\n";
                out += "  offset: " + ints({f.offset_x, offsetY}) + "\n";
                out += "  index: " + std::to_string(animated ? f.number : -1) + "\n";
            }
        }
    }
    return out;
}

std::vector<DataFile> write_spine(const Atlas& atlas, std::span<const std::string> names) {
    return {{names[0], write_atlas(atlas, Syntax::Current)}};
}

std::vector<DataFile> write_libgdx(const Atlas& atlas, std::span<const std::string> names) {
    return {{names[0], write_atlas(atlas, Syntax::Classic)}};
}

constexpr Capabilities kCapabilities{.rotation = Turn::CounterClockwise,
                                     .trim_offsets = true,
                                     .pages = PageFiles::OneFile,
                                     .pivots = false,
                                     .borders = true,
                                     .animations = true,
                                     .scale = Scaling::Unmarked};
constexpr Capabilities kCurrentCapabilities = [] {
    Capabilities c = kCapabilities;
    c.premultiplied = true;
    return c;
}();
// The Spine runtimes find a region by its attachment's path without the
// image's extension, and a sequence's frames by the path plus zero-padded
// digits ("run_01"): names stay whole. Pages are straight unless "pma".
constexpr Conventions kSpineConventions{
    .strip_extension = true,
    .animations = false,
    .numbering = Numbering::Underscore,
    .alpha = Alpha::StraightFiltered,
    .premultiplied_note = "pma: true on each page (spine-canvas ignores it)",
    .scale_note = "no field: load the skeleton at the same scale (SkeletonJson or SkeletonBinary scale)"};
// libGDX's TexturePacker drops the extension and reads an index only from a
// trailing "_N", which findRegion(name, index) and findRegions(name) use.
constexpr Conventions kLibgdxConventions{
    .strip_extension = true,
    .animations = true,
    .numbering = Numbering::Underscore,
    .alpha = Alpha::StraightFiltered,
    .scale_note = "no field: draw the regions scaled (a viewport, Sprite.setScale)"};

}  // namespace

const FormatInfo& spine_format() {
    static const FormatInfo info{
        "spine", "text .atlas, current syntax, every page in one file (Spine 4 runtimes, libGDX 1.9.12+)",
        kCurrentCapabilities, kSpineConventions, [](const std::string&) -> std::unique_ptr<Exporter> {
            return std::make_unique<SimpleExporter>("atlas", PageFiles::OneFile, write_spine);
        }};
    return info;
}

const FormatInfo& libgdx_format() {
    static const FormatInfo info{
        "libgdx", "text .atlas, classic syntax, every page in one file (libGDX, Spine runtimes of any version)",
        kCapabilities, kLibgdxConventions, [](const std::string&) -> std::unique_ptr<Exporter> {
            return std::make_unique<SimpleExporter>("atlas", PageFiles::OneFile, write_libgdx);
        }};
    return info;
}

}  // namespace quench::tool::pack::formats
