#include "pack/formats/json_frames.hpp"

#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

void rect(JsonWriter& json, const char* name, std::initializer_list<std::pair<const char*, int64_t>> members) {
    json.key(name);
    json.begin_object();
    for (const auto& [k, v] : members) {
        json.key(k);
        json.value(v);
    }
    json.end_object();
}

}  // namespace

void write_frame_members(JsonWriter& json, const Frame& f, BorderKeys borders, bool named) {
    if (named) {
        json.key("filename");
        json.value(f.name);
    }
    rect(json, "frame", {{"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}});
    json.key("rotated");
    json.value(f.rotated);
    json.key("trimmed");
    json.value(f.trimmed);
    rect(json, "spriteSourceSize", {{"x", f.offset_x}, {"y", f.offset_y}, {"w", f.w}, {"h", f.h}});
    rect(json, "sourceSize", {{"w", f.source_w}, {"h", f.source_h}});
    // Both engines read the anchor as fractions of the source size.
    if (f.pivot) {
        json.key("anchor");
        json.begin_object();
        json.key("x");
        json.value(f.pivot->x);
        json.key("y");
        json.value(f.pivot->y);
        json.end_object();
    }
    if (f.borders) {
        const Borders& b = *f.borders;
        if (borders == BorderKeys::Both)
            rect(json, "borders", {{"left", b.left}, {"top", b.top}, {"right", b.right}, {"bottom", b.bottom}});
        // Phaser's form: the top-left corner and the size of the centre, in source pixels.
        rect(json, "scale9Borders",
             {{"x", b.left},
              {"y", b.top},
              {"w", int64_t{f.source_w} - b.left - b.right},
              {"h", int64_t{f.source_h} - b.top - b.bottom}});
    }
}

void write_page_meta(JsonWriter& json, const Atlas& atlas, const Page& page, std::span<const std::string> names,
                     std::size_t self) {
    json.key("meta");
    json.begin_object();
    json.key("app");
    json.value(kApp);
    json.key("version");
    json.value(kVersion);
    json.key("image");
    json.value(page.image);
    json.key("format");
    json.value(kPixelFormat);
    rect(json, "size", {{"w", page.width}, {"h", page.height}});
    // A string, as the readers of these files expect ("0.5" is read as a
    // resolution of 0.5: frames show at the size of the full-scale ones).
    json.key("scale");
    json.value(decimal(atlas.scale));
    json.key("related_multi_packs");
    json.begin_array();
    for (std::size_t q = 0; q < names.size(); ++q) {
        if (q != self) json.value(names[q]);
    }
    json.end_array();
    if (atlas.premultiplied) {
        json.key("premultiplied");
        json.value(true);
    }
    json.end_object();
}

}  // namespace quench::tool::pack::formats
