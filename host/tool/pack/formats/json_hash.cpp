// "frames" keyed by name, one file per page linked by "related_multi_packs",
// and the animations of the page's frames (PixiJS's Spritesheet reads them).
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

std::vector<DataFile> write_json_hash(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    // A page's animations list only its own frames: each page is a sheet of
    // its own to the engine. Entries of one animation stay together.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> animationsByPage(atlas.pages.size());
    for (uint32_t a = 0; a < atlas.animations.size(); ++a) {
        for (const uint32_t i : atlas.animations[a].frames) animationsByPage[atlas.frames[i].page].emplace_back(a, i);
    }
    std::vector<DataFile> out;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        Json frames = Json::object();
        for (const uint32_t i : byPage[p]) {
            const Frame& f = atlas.frames[i];
            append_member(frames, f.name, json_frame(f, BorderKeys::Both));
        }
        Json root;
        root["frames"] = std::move(frames);
        if (!animationsByPage[p].empty()) {
            Json map = Json::object();
            uint32_t last = UINT32_MAX;
            for (const auto& [a, i] : animationsByPage[p]) {
                if (a != last) append_member(map, atlas.animations[a].name, Json::array()), last = a;
                map.back().push_back(atlas.frames[i].name);
            }
            root["animations"] = std::move(map);
        }
        root["meta"] = json_page_meta(atlas, atlas.pages[p], names, p);
        out.push_back({names[p], json_text(root)});
    }
    return out;
}

std::unique_ptr<Exporter> make(const std::string&) {
    return std::make_unique<SimpleExporter>("json", PageFiles::PerPage, write_json_hash);
}

}  // namespace

const FormatInfo& json_hash_format() {
    static const FormatInfo info{"json-hash",
                                 "frames keyed by name, animations; one file per page (PixiJS, Phaser load.atlas)",
                                 {.rotation = Turn::Clockwise,
                                  .trim_offsets = true,
                                  .pages = PageFiles::PerPage,
                                  .pivots = true,
                                  .borders = true,
                                  .animations = true,
                                  .premultiplied = true,
                                  .scale = true},
                                 make};
    return info;
}

}  // namespace quench::tool::pack::formats
