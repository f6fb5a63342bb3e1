// "frames" keyed by name, one file per page linked by "related_multi_packs",
// and the animations of the page's frames (PixiJS's Spritesheet reads them).
#include "pack/formats/json_frames.hpp"
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"

namespace quench::tool::pack::formats {

namespace {

// Works in two passes: the atlas's animations are first split by page, then each page is written
// as its own document with frames, animations and meta. names must hold one entry per page, since
// names[p] is the file written for page p.
std::vector<DataFile> write_json_hash(const Atlas& atlas, std::span<const std::string> names) {
    const auto byPage = frames_by_page(atlas);
    // A page's animations list only its own frames: each page is a sheet of
    // its own to the engine. Entries of one animation stay together.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> animationsByPage(atlas.pages.size());
    // Because the outer loop runs over animations, every page's list is ordered by animation
    // index, and the run detection below depends on that. An animation with frames on pages 0 and
    // 1 gets an entry in both lists.
    for (uint32_t a = 0; a < atlas.animations.size(); ++a) {
        for (const uint32_t i : atlas.animations[a].frames) animationsByPage[atlas.frames[i].page].emplace_back(a, i);
    }
    std::vector<DataFile> out;
    JsonWriter json;
    for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
        json.begin_object();
        json.key("frames");
        json.begin_object();
        for (const uint32_t i : byPage[p]) {
            const Frame& f = atlas.frames[i];
            // The name is the member's key here, so it is not repeated as "filename", and frames
            // of one page need distinct names for a reader to keep them all.
            json.key(f.name);
            json.begin_object();
            write_frame_members(json, f, BorderKeys::Both, false);
            json.end_object();
        }
        json.end_object();
        // The key is left out on a page without animated frames. The check also guarantees that
        // the loop opens at least one array, which the end_array() after it closes.
        if (!animationsByPage[p].empty()) {
            json.key("animations");
            json.begin_object();
            // UINT32_MAX means no array is open yet. For the pairs (0,3), (0,4), (2,7) the first
            // opens animation 0, the second only adds a name, and the third closes that array and
            // opens animation 2.
            uint32_t last = UINT32_MAX;
            for (const auto& [a, i] : animationsByPage[p]) {
                if (a != last) {
                    if (last != UINT32_MAX) json.end_array();
                    json.key(atlas.animations[a].name);
                    json.begin_array();
                    last = a;
                }
                json.value(atlas.frames[i].name);
            }
            json.end_array();
            json.end_object();
        }
        write_page_meta(json, atlas, atlas.pages[p], names, p);
        json.end_object();
        out.push_back({names[p], json.finish()});
    }
    return out;
}

std::unique_ptr<Exporter> make(const std::string&) {
    return std::make_unique<SimpleExporter>("json", PageFiles::PerPage, write_json_hash);
}

}  // namespace

const FormatInfo& json_hash_format() {
    static const FormatInfo info{
        "json-hash",
        "frames keyed by name, animations; one file per page (PixiJS, Phaser load.atlas)",
        {.rotation = Turn::Clockwise,
         .trim_offsets = true,
         .pages = PageFiles::PerPage,
         .pivots = true,
         .borders = true,
         .animations = true,
         .premultiplied = true,
         .scale = Scaling::Field,
         .textures = kKtxFiles | kDdsFiles,
         .texture_levels_on_4x4 = true},
        {.alpha = Alpha::PremultipliedOnLoad,
         .premultiplied_note = "meta.premultiplied, which PixiJS does not read: load the sheet "
                               "with textureOptions { alphaMode: 'premultiplied-alpha' }",
         .scale_note = "meta.scale, PixiJS's resolution"},
        make};
    return info;
}

}  // namespace quench::tool::pack::formats
