// "frames" as a list with "filename"; one file per page linked by
// "related_multi_packs" (Phaser's load.atlas reads it; PixiJS does not).
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

// Builds one JSON document per page. frames_by_page() gives the indices of the frames on each
// page, and the frames are written in that order. names must hold one entry per page: names[p] is
// the file being written, and p tells write_page_meta() which name to leave out of the related
// files.
std::vector<DataFile> write_json_array(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    std::vector<DataFile> out;
    JsonWriter json;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        json.begin_object();
        json.key("frames");
        json.begin_array();
        for (const uint32_t i : byPage[p]) {
            json.begin_object();
            // A list entry has no key to carry the frame's name, so true puts it inside the object
            // as "filename".
            write_frame_members(json, atlas.frames[i], BorderKeys::Both, true);
            json.end_object();
        }
        json.end_array();
        write_page_meta(json, atlas, atlas.pages[p], names, p);
        json.end_object();
        // finish() also empties the writer, which is why one JsonWriter can serve every page.
        out.push_back({names[p], json.finish()});
    }
    return out;
}

std::unique_ptr<Exporter> make(const std::string&) {
    return std::make_unique<SimpleExporter>("json", PageFiles::PerPage, write_json_array);
}

}  // namespace

// The capabilities must match what write_json_array() emits: it writes no animations, so
// .animations is false. The static local keeps the address valid for callers that hold a pointer
// to it.
const FormatInfo& json_array_format() {
    static const FormatInfo info{"json-array",
                                 "frames as a list with filename; one file per page (Phaser load.atlas)",
                                 {.rotation = Turn::Clockwise,
                                  .trim_offsets = true,
                                  .pages = PageFiles::PerPage,
                                  .pivots = true,
                                  .borders = true,
                                  .animations = false,
                                  .premultiplied = false,
                                  .scale = Scaling::Field,
                                  .textures = kKtxFiles,
                                  .texture_alpha = TextureAlpha::Premultiplied,
                                  .texture_mipmaps_pot = true},
                                 {.alpha = Alpha::PremultipliedOnLoad, .scale_note = "meta.scale"},
                                 make};
    return info;
}

}  // namespace quench::tool::pack::formats
