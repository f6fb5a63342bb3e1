// The data-file formats behind one interface. Each format declares what it can
// express, so that a combination of options it cannot write is refused before
// any work starts instead of giving a file that loads and draws wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pack/formats/atlas.hpp"
#include "pack/formats/names.hpp"

namespace quench::tool::pack::formats {

// How a format's readers undo a rotated frame, which fixes the direction the
// packer must turn it on the page.
enum class Turn : uint8_t {
    None,              // the format cannot express a rotated frame
    Clockwise,         // stored turned 90 degrees clockwise
    CounterClockwise,  // stored turned 90 degrees counter-clockwise
};

// How a format spreads several pages over its data files.
enum class PageFiles : uint8_t {
    OneFile,  // one data file lists every page
    PerPage,  // one data file per page
};

// How a format's engine reads a page's colour, which decides what the
// colour under alpha 0 must hold.
enum class Alpha : uint8_t {
    // Premultiplied as the engine loads or uploads the page: colour under
    // alpha 0 becomes zero and is never seen, so it is cleared (smaller pages).
    PremultipliedOnLoad,
    // Kept straight and filtered bilinearly without mipmaps: the ring of
    // alpha-0 texels touching a visible one is mixed into the sprite's edge,
    // so that ring is bled; colour further out is never sampled.
    StraightFiltered,
    // Kept straight, and the engine's importer gives alpha-0 texels the
    // colour of their nearest visible ones itself: nothing to bleed.
    StraightBledOnImport,
    // The engine is the user's (a template): bled as far as two mipmap levels reach.
    Unknown,
};

// What a user of the format's engine expects with no option given: the
// engine's own tooling's frame names and alpha handling.
// No engine among the formats expects premultiplied pages by default: those
// that can be told (Spine's "pma", PixiJS's load option) draw straight pages
// too, and straight pages are what every Spine runtime draws right.
struct Conventions {
    bool strip_extension = false;
    bool animations = true;                    // numbered frames form animations unless --no-animations
    Numbering numbering = Numbering::AnyMark;  // how an index is read when they do
    Alpha alpha = Alpha::PremultipliedOnLoad;
    // For the help's table: where premultiplied pages are declared (when
    // the format accepts them), and how a scaled variant is declared or loaded.
    std::string_view premultiplied_note{};
    std::string_view scale_note{};
};

// Alpha-bleed passes for an engine that reads pages as `alpha`: none where
// colour under alpha 0 is never seen, one ring for bilinear filtering, four
// where mipmaps may halve the page twice.
constexpr int bleed_passes_for(Alpha alpha) {
    return alpha == Alpha::StraightFiltered ? 1 : alpha == Alpha::Unknown ? 4 : 0;
}

// How a format marks a scale variant (--scale other than 1).
enum class Scaling : uint8_t {
    Refused,   // its engine would draw the frames at the wrong size
    Unmarked,  // its engine draws a smaller atlas as loaded; the user's loader or node sets the scale
    Field,     // a field gives the variant's resolution
};

// Texture files besides PNG and WebP pages that a format's engine loads, as bits.
enum TextureFiles : uint8_t { kKtx2Files = 1, kKtxFiles = 2, kDdsFiles = 4, kAnyTextureFiles = 7 };

// How a format's engine blends a GPU page, which no engine can premultiply as
// it loads it (as browsers do PNG pages).
enum class TextureAlpha : uint8_t {
    Straight,       // as straight alpha, whatever it is told (PixiJS's loaders)
    Premultiplied,  // as premultiplied alpha: the tool premultiplies GPU pages (Phaser)
    AsAsked,        // as --premultiply says (a template's engine)
};

struct Capabilities {
    Turn rotation = Turn::None;
    bool trim_offsets = false;  // a trimmed frame keeps its place inside its source
    PageFiles pages = PageFiles::PerPage;
    bool pivots = false;
    bool borders = false;        // nine-slice insets
    bool animations = false;     // written where the format has a place for them
    bool premultiplied = false;  // its engine can be told colour is premultiplied by alpha
    Scaling scale = Scaling::Refused;
    uint8_t maps = 0;      // how many map pages (--maps) a page can name
    uint8_t textures = 0;  // TextureFiles bits: GPU page files its engine loads
    // Its engine's KTX loader sizes every level as its sides rounded up to 4
    // times a bytes-per-texel table: right for BC and ASTC 4x4; for other
    // ASTC footprints only on pages whose sides are multiples of 4 and of the
    // block (no mipmaps, no power-of-two pages), and never for footprints
    // whose block area has a factor of 3, which the table rounds (6x6: 0.445).
    bool texture_levels_on_4x4 = false;
    TextureAlpha texture_alpha = TextureAlpha::Straight;
    // Its engine draws on WebGL 1, which samples a texture with mipmaps only
    // when its sides are powers of two.
    bool texture_mipmaps_pot = false;
};

// What the user asked for, as far as formats differ in expressing it.
struct Request {
    bool rotate = false;
    bool trim_offsets = false;  // frames keep their offsets (trim mode "trim")
    bool pivots = false;
    bool borders = false;
    bool premultiply = false;
    bool scaled = false;                      // a variant of a scale other than 1
    std::size_t maps = 0;                     // map suffixes
    uint8_t textures = 0;                     // the TextureFiles bit of the GPU pages asked for, 0 for none
    bool mipmaps = false;                     // GPU pages with mipmaps
    bool pot = false;                         // power-of-two pages
    uint8_t astc_width = 0, astc_height = 0;  // the ASTC footprint asked for, 0 for none
};

// A template or a name the format cannot carry: a runtime failure naming the
// file or the frame.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Exporter {
public:
    virtual ~Exporter() = default;
    // The data files for an atlas of `pages` pages, named from `stem`.
    virtual std::vector<std::string> file_names(const std::string& stem, std::size_t pages) const = 0;
    // One DataFile per name of file_names(stem, atlas.pages.size()). Linear in
    // the frames; equal input gives equal bytes.
    virtual std::vector<DataFile> write(const Atlas& atlas, std::span<const std::string> names) const = 0;
};

struct FormatInfo {
    std::string_view name;     // as given to --format
    std::string_view summary;  // one line for the help
    Capabilities capabilities;
    Conventions conventions;
    // `argument` is what follows "name:" (the template file); empty otherwise.
    std::unique_ptr<Exporter> (*make)(const std::string& argument);
};

// Every format, in the order the help lists them.
std::span<const FormatInfo* const> all_formats();

// The format `text` names ("json-hash", "template:FILE", ...), with its
// argument; nullopt when there is none of that name.
struct FormatChoice {
    const FormatInfo* format = nullptr;
    std::string argument;
};
std::optional<FormatChoice> find_format(std::string_view text);

// The sentence refusing `request` for `format` ("--format phaser3 cannot
// express --rotate: ..."), or nullopt when the format can write it.
std::optional<std::string> refusal(const FormatInfo& format, const Request& request);

// The table of every format's conventions for "quench pack -h --format":
// names, rotation, alpha, pages and animations, scale, as its engine expects.
std::string conventions_help();

// The usual names: "stem.ext" for one file, "stem-0.ext", "stem-1.ext", ...
// per page when there are several.
std::vector<std::string> standard_file_names(const std::string& stem, std::string_view extension, PageFiles pages,
                                             std::size_t pageCount);

}  // namespace quench::tool::pack::formats
