// One multi-atlas file with a "textures" list, one entry per page (Phaser's
// load.multiatlas, and load.atlas for one page). Phaser cannot draw a rotated
// frame, so rotation is refused.
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

std::vector<DataFile> write_phaser3(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    Json textures = Json::array();
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        Json frames = Json::array();
        for (const uint32_t i : byPage[p]) frames.push_back(json_named_frame(atlas.frames[i], BorderKeys::Scale9Only));
        const Page& page = atlas.pages[p];
        Json texture = {{"image", page.image},
                        {"format", kPixelFormat},
                        {"size", {{"w", page.width}, {"h", page.height}}},
                        {"scale", atlas.scale},
                        {"frames", std::move(frames)}};
        // Phaser's multiatlas loader reads a page's normal map from here.
        if (p < atlas.page_maps.size() && !atlas.page_maps[p].empty())
            append_member(texture, "normalMap", atlas.page_maps[p].front());
        textures.push_back(std::move(texture));
    }
    Json root;
    root["textures"] = std::move(textures);
    root["meta"] = {{"app", kApp}, {"version", kVersion}};
    if (atlas.premultiplied) append_member(root["meta"], "premultiplied", true);
    return {{names[0], json_text(root)}};
}

std::unique_ptr<Exporter> make(const std::string&) {
    return std::make_unique<SimpleExporter>("json", PageFiles::OneFile, write_phaser3);
}

}  // namespace

const FormatInfo& phaser3_format() {
    static const FormatInfo info{"phaser3",
                                 "one multi-atlas file for every page (Phaser load.multiatlas)",
                                 {.rotation = Turn::None,
                                  .trim_offsets = true,
                                  .pages = PageFiles::OneFile,
                                  .pivots = true,
                                  .borders = true,
                                  .animations = false,
                                  .premultiplied = true,
                                  .scale = true,
                                  .maps = 1},
                                 make};
    return info;
}

}  // namespace quench::tool::pack::formats
