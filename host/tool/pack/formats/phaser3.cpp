// One multi-atlas file with a "textures" list, one entry per page (Phaser's
// load.multiatlas, and load.atlas for one page). Phaser cannot draw a rotated
// frame, so rotation is refused; it premultiplies every page as it uploads
// it and cannot be told otherwise, so premultiplied pages are refused.
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

std::vector<DataFile> write_phaser3(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    JsonWriter json;
    json.begin_object();
    json.key("textures");
    json.begin_array();
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        const Page& page = atlas.pages[p];
        json.begin_object();
        json.key("image");
        json.value(page.image);
        json.key("format");
        json.value(kPixelFormat);
        json.key("size");
        json.begin_object();
        json.key("w");
        json.value(page.width);
        json.key("h");
        json.value(page.height);
        json.end_object();
        json.key("scale");
        json.value(atlas.scale);
        json.key("frames");
        json.begin_array();
        for (const uint32_t i : byPage[p]) {
            json.begin_object();
            write_frame_members(json, atlas.frames[i], BorderKeys::Scale9Only, true);
            json.end_object();
        }
        json.end_array();
        // Phaser's multiatlas loader reads a page's normal map from here.
        if (p < atlas.page_maps.size() && !atlas.page_maps[p].empty()) {
            json.key("normalMap");
            json.value(atlas.page_maps[p].front());
        }
        json.end_object();
    }
    json.end_array();
    json.key("meta");
    json.begin_object();
    json.key("app");
    json.value(kApp);
    json.key("version");
    json.value(kVersion);
    json.end_object();
    json.end_object();
    return {{names[0], json.finish()}};
}

// This format takes no argument, so the string is ignored. OneFile has to match the capabilities
// below, because the exporter uses it when it asks for file names.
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
                                  .premultiplied = false,
                                  .scale = Scaling::Field,
                                  .maps = 1,
                                  .textures = kKtxFiles,
                                  .texture_alpha = TextureAlpha::Premultiplied,
                                  .texture_mipmaps_pot = true},
                                 {.alpha = Alpha::PremultipliedOnLoad, .scale_note = "the texture's scale"},
                                 make};
    return info;
}

}  // namespace quench::tool::pack::formats
