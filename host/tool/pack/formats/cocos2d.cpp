// The cocos2d property list, format 3, one file per page (cocos2d-x
// SpriteFrameCache::addSpriteFramesWithFile).
//
// Conventions of the format: textureRect gives the region's top-left corner
// on the page and its upright size ("textureRotated": stored turned 90
// degrees clockwise); spriteOffset is the centre of the packed pixels minus
// the centre of the source, with y pointing up; "anchor" is the pivot with
// y pointing up, as fractions of the source size; "premultiplyAlpha" tells
// SpriteFrameCache how to blend the page.
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"
#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

void key(std::string& out, int depth, std::string_view name) {
    out.append(std::size_t(depth), '\t');
    out += "<key>";
    out += name;
    out += "</key>\n";
}

void string(std::string& out, int depth, std::string_view value) {
    out.append(std::size_t(depth), '\t');
    out += "<string>";
    out += value;
    out += "</string>\n";
}

std::string pair(std::string_view a, std::string_view b) {
    std::string s(1, '{');
    s += a;
    s += ',';
    s += b;
    s += '}';
    return s;
}
std::string pair(int64_t a, int64_t b) { return pair(std::to_string(a), std::to_string(b)); }

std::vector<DataFile> write_cocos2d(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    std::vector<DataFile> out;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        const Page& page = atlas.pages[p];
        std::string x =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n\t<dict>\n";
        key(x, 2, "frames");
        x += "\t\t<dict>\n";
        for (const uint32_t i : byPage[p]) {
            const Frame& f = atlas.frames[i];
            key(x, 3, xml_text(f.name));
            x += "\t\t\t<dict>\n";
            key(x, 4, "aliases");
            x += "\t\t\t\t<array/>\n";
            if (f.pivot) {
                key(x, 4, "anchor");
                string(x, 4, pair(decimal(f.pivot->x), decimal(1 - f.pivot->y)));
            }
            // Twice the offset is an integer; halves are written as such. An
            // empty sprite has nothing to place.
            const int64_t twiceX = f.empty() ? 0 : 2 * int64_t{f.offset_x} + f.w - f.source_w;
            const int64_t twiceY = f.empty() ? 0 : int64_t{f.source_h} - f.h - 2 * int64_t{f.offset_y};
            key(x, 4, "spriteOffset");
            string(x, 4, pair(decimal(double(twiceX) / 2), decimal(double(twiceY) / 2)));
            key(x, 4, "spriteSize");
            string(x, 4, pair(f.w, f.h));
            key(x, 4, "spriteSourceSize");
            string(x, 4, pair(f.source_w, f.source_h));
            key(x, 4, "textureRect");
            string(x, 4, pair(pair(f.x, f.y), pair(f.w, f.h)));
            key(x, 4, "textureRotated");
            x += f.rotated ? "\t\t\t\t<true/>\n" : "\t\t\t\t<false/>\n";
            x += "\t\t\t</dict>\n";
        }
        x += "\t\t</dict>\n";
        key(x, 2, "metadata");
        x += "\t\t<dict>\n";
        key(x, 3, "format");
        x += "\t\t\t<integer>3</integer>\n";
        key(x, 3, "pixelFormat");
        string(x, 3, "RGBA8888");
        key(x, 3, "premultiplyAlpha");
        x += atlas.premultiplied ? "\t\t\t<true/>\n" : "\t\t\t<false/>\n";
        key(x, 3, "realTextureFileName");
        string(x, 3, xml_text(page.image));
        key(x, 3, "size");
        string(x, 3, pair(page.width, page.height));
        key(x, 3, "textureFileName");
        string(x, 3, xml_text(page.image));
        x += "\t\t</dict>\n\t</dict>\n</plist>\n";
        out.push_back({names[p], std::move(x)});
    }
    return out;
}

}  // namespace

const FormatInfo& cocos2d_format() {
    static const FormatInfo info{"cocos2d",
                                 "cocos2d property list, format 3, one file per page",
                                 {.rotation = Turn::Clockwise,
                                  .trim_offsets = true,
                                  .pages = PageFiles::PerPage,
                                  .pivots = true,
                                  .borders = false,
                                  .animations = false,
                                  .premultiplied = false,
                                  .scale = Scaling::Unmarked},
                                 {.alpha = Alpha::PremultipliedOnLoad,
                                  .scale_note = "no field: cocos2d-x's content scale factor (a folder per resolution)"},
                                 [](const std::string&) -> std::unique_ptr<Exporter> {
                                     return std::make_unique<SimpleExporter>("plist", PageFiles::PerPage,
                                                                             write_cocos2d);
                                 }};
    return info;
}

}  // namespace quench::tool::pack::formats
