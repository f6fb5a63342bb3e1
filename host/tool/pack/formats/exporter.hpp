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

// Texture files besides PNG and WebP pages that a format's engine loads, as bits.
enum TextureFiles : uint8_t { kKtx2Files = 1, kKtxFiles = 2, kDdsFiles = 4, kAnyTextureFiles = 7 };

struct Capabilities {
    Turn rotation = Turn::None;
    bool trim_offsets = false;  // a trimmed frame keeps its place inside its source
    PageFiles pages = PageFiles::PerPage;
    bool pivots = false;
    bool borders = false;        // nine-slice insets
    bool animations = false;     // written where the format has a place for them
    bool premultiplied = false;  // a field saying colour is premultiplied by alpha
    bool scale = false;          // a field for a scale variant's resolution
    uint8_t maps = 0;            // how many map pages (--maps) a page can name
    uint8_t textures = 0;        // TextureFiles bits: GPU page files its engine loads
};

// What the user asked for, as far as formats differ in expressing it.
struct Request {
    bool rotate = false;
    bool trim_offsets = false;  // frames keep their offsets (trim mode "trim")
    bool pivots = false;
    bool borders = false;
    bool premultiply = false;
    bool scaled = false;   // a variant of a scale other than 1
    std::size_t maps = 0;  // map suffixes
    uint8_t textures = 0;  // the TextureFiles bit of the GPU pages asked for, 0 for none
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

// The usual names: "stem.ext" for one file, "stem-0.ext", "stem-1.ext", ...
// per page when there are several.
std::vector<std::string> standard_file_names(const std::string& stem, std::string_view extension, PageFiles pages,
                                             std::size_t pageCount);

}  // namespace quench::tool::pack::formats
