// "frames" as a list with "filename"; one file per page linked by
// "related_multi_packs" (Phaser's load.atlas reads it; PixiJS does not).
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

std::vector<DataFile> write_json_array(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    std::vector<DataFile> out;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        Json frames = Json::array();
        for (const uint32_t i : byPage[p]) frames.push_back(json_named_frame(atlas.frames[i], BorderKeys::Both));
        Json root;
        root["frames"] = std::move(frames);
        root["meta"] = json_page_meta(atlas, atlas.pages[p], names, p);
        out.push_back({names[p], json_text(root)});
    }
    return out;
}

std::unique_ptr<Exporter> make(const std::string&) {
    return std::make_unique<SimpleExporter>("json", PageFiles::PerPage, write_json_array);
}

}  // namespace

const FormatInfo& json_array_format() {
    static const FormatInfo info{"json-array",
                                 "frames as a list with filename; one file per page (Phaser load.atlas)",
                                 {.rotation = Turn::Clockwise,
                                  .trim_offsets = true,
                                  .pages = PageFiles::PerPage,
                                  .pivots = true,
                                  .borders = true,
                                  .animations = false,
                                  .premultiplied = true,
                                  .scale = true},
                                 make};
    return info;
}

}  // namespace quench::tool::pack::formats
