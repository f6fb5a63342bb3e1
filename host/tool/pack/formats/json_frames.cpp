#include "pack/formats/json_frames.hpp"

#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

Json json_frame(const Frame& f, BorderKeys borders) {
    Json j;
    j["frame"] = {{"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}};
    j["rotated"] = f.rotated;
    j["trimmed"] = f.trimmed;
    j["spriteSourceSize"] = {{"x", f.offset_x}, {"y", f.offset_y}, {"w", f.w}, {"h", f.h}};
    j["sourceSize"] = {{"w", f.source_w}, {"h", f.source_h}};
    // Both engines read the anchor as fractions of the source size.
    if (f.pivot) j["anchor"] = {{"x", f.pivot->x}, {"y", f.pivot->y}};
    if (f.borders) {
        const Borders& b = *f.borders;
        if (borders == BorderKeys::Both)
            j["borders"] = {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}};
        // Phaser's form: the top-left corner and the size of the centre, in source pixels.
        j["scale9Borders"] = {
            {"x", b.left}, {"y", b.top}, {"w", f.source_w - b.left - b.right}, {"h", f.source_h - b.top - b.bottom}};
    }
    return j;
}

Json json_named_frame(const Frame& f, BorderKeys borders) {
    Json j;
    j["filename"] = f.name;
    j.update(json_frame(f, borders));
    return j;
}

Json json_page_meta(const Atlas& atlas, const Page& page, std::span<const std::string> names, std::size_t self) {
    Json related = Json::array();
    for (std::size_t q = 0; q < names.size(); ++q) {
        if (q != self) related.push_back(names[q]);
    }
    // A string, as the readers of these files expect ("0.5" is read as a
    // resolution of 0.5: frames show at the size of the full-scale ones).
    Json meta = {{"app", kApp},
                 {"version", kVersion},
                 {"image", page.image},
                 {"format", kPixelFormat},
                 {"size", {{"w", page.width}, {"h", page.height}}},
                 {"scale", decimal(atlas.scale)},
                 {"related_multi_packs", std::move(related)}};
    if (atlas.premultiplied) append_member(meta, "premultiplied", true);
    return meta;
}

void append_member(Json& object, const std::string& key, Json value) {
    static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>()).emplace_back(key, std::move(value));
}

std::string json_text(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace quench::tool::pack::formats
