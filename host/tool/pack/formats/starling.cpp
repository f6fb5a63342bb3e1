// Sparrow/Starling XML: a TextureAtlas of SubTextures, one file per page
// (Starling, Phaser's load.atlasXML, HaxeFlixel).
//
// Conventions of the format: x, y, width, height give the region as it lies
// on the page (turned 90 degrees clockwise when "rotated"); frameX and frameY
// are the negated offsets of the packed pixels inside the source and
// frameWidth, frameHeight the source size; pivotX, pivotY are in source pixels.
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"
#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

// Appends one attribute with a leading space, so calls can follow an open tag directly. The value
// goes in as it is: text that may hold quotes, '<' or '&' has to pass through xml_text first, as
// write_starling does for imagePath and name.
void attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += value;
    out += '"';
}

void attribute(std::string& out, const char* name, int64_t value) { attribute(out, name, std::to_string(value)); }

// Builds each page's document in a single string and returns the files in the order of
// atlas.pages, so names must hold an entry for each page. A page without frames still gives a
// file, with no SubTexture in it.
std::vector<DataFile> write_starling(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    std::vector<DataFile> out;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        const Page& page = atlas.pages[p];
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- " + std::string("quench ") + QUENCH_VERSION +
                        " -->\n<TextureAtlas";
        attribute(x, "imagePath", xml_text(page.image));
        attribute(x, "width", page.width);
        attribute(x, "height", page.height);
        x += ">\n";
        for (const uint32_t i : byPage[p]) {
            const Frame& f = atlas.frames[i];
            x += "  <SubTexture";
            attribute(x, "name", xml_text(f.name));
            attribute(x, "x", f.x);
            attribute(x, "y", f.y);
            attribute(x, "width", f.page_w());
            attribute(x, "height", f.page_h());
            // Left out when the region already is the whole source. A frame with 3 pixels trimmed
            // from its left gets frameX="-3".
            if (f.trimmed || f.empty()) {
                // Widened first, so the minus is applied in 64 bits.
                attribute(x, "frameX", -int64_t{f.offset_x});
                attribute(x, "frameY", -int64_t{f.offset_y});
                attribute(x, "frameWidth", f.source_w);
                attribute(x, "frameHeight", f.source_h);
            }
            if (f.rotated) attribute(x, "rotated", "true");
            if (f.pivot) {
                // The pivot is a fraction of the source size, not of the trimmed region: 0.5 in a
                // source 64 wide gives 32.
                attribute(x, "pivotX", decimal(f.pivot->x * f.source_w));
                attribute(x, "pivotY", decimal(f.pivot->y * f.source_h));
            }
            x += "/>\n";
        }
        x += "</TextureAtlas>\n";
        out.push_back({names[p], std::move(x)});
    }
    return out;
}

}  // namespace

const FormatInfo& starling_format() {
    // These flags have to match what write_starling does: it writes trim offsets, pivots and the
    // rotated mark, but no borders and no animation data.
    static const FormatInfo info{"starling",
                                 "Sparrow/Starling XML, one file per page (Starling, Phaser load.atlasXML, HaxeFlixel)",
                                 {.rotation = Turn::Clockwise,
                                  .trim_offsets = true,
                                  .pages = PageFiles::PerPage,
                                  .pivots = true,
                                  .borders = false,
                                  .animations = false,
                                  .scale = Scaling::Unmarked},
                                 {.alpha = Alpha::PremultipliedOnLoad,
                                  .scale_note = "no field: the texture's scale at load (Starling's AssetManager reads "
                                                "it from the @Fx in the file name)"},
                                 [](const std::string&) -> std::unique_ptr<Exporter> {
                                     // PerPage has to agree with the pages value above and with
                                     // write_starling, which returns one file for each page.
                                     return std::make_unique<SimpleExporter>("xml", PageFiles::PerPage, write_starling);
                                 }};
    return info;
}

}  // namespace quench::tool::pack::formats
