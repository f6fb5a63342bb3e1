// What the three JSON formats share: the frame record the web engines read
// (TexturePacker-style "frame", "spriteSourceSize", "sourceSize") and the
// page's meta block.
#pragma once

#include <span>
#include <string>

#include "pack/formats/atlas.hpp"
#include "pack/formats/json_writer.hpp"

namespace quench::tool::pack::formats {

inline constexpr const char* kApp = "quench";
inline constexpr const char* kVersion = QUENCH_VERSION;
inline constexpr const char* kPixelFormat = "RGBA8888";

enum class BorderKeys : uint8_t {
    Both,        // "borders" (PixiJS) and "scale9Borders" (Phaser)
    Scale9Only,  // a file only Phaser reads
};

// The members of a frame's object: frame, rotated, trimmed,
// spriteSourceSize, sourceSize; then "anchor" when the frame has a pivot and
// the border keys when it has borders. `named` puts "filename" first.
void write_frame_members(JsonWriter& json, const Frame& f, BorderKeys borders, bool named);

// The meta block of page `self` of a per-page format: app, version, image,
// format, size, scale, and the other pages' files in "related_multi_packs".
void write_page_meta(JsonWriter& json, const Atlas& atlas, const Page& page, std::span<const std::string> names,
                     std::size_t self);

}  // namespace quench::tool::pack::formats
