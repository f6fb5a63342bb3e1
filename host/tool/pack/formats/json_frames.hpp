// What the three JSON formats share: the frame record the web engines read
// (TexturePacker-style "frame", "spriteSourceSize", "sourceSize") and the
// file's text.
#pragma once

#include <nlohmann/json.hpp>

#include <span>
#include <string>

#include "pack/formats/atlas.hpp"

namespace quench::tool::pack::formats {

using Json = nlohmann::ordered_json;

inline constexpr const char* kApp = "quench";
inline constexpr const char* kVersion = QUENCH_VERSION;
inline constexpr const char* kPixelFormat = "RGBA8888";

enum class BorderKeys : uint8_t {
    Both,        // "borders" (PixiJS) and "scale9Borders" (Phaser)
    Scale9Only,  // a file only Phaser reads
};

// frame, rotated, trimmed, spriteSourceSize, sourceSize; then "anchor" when
// the frame has a pivot and the border keys when it has borders.
Json json_frame(const Frame& f, BorderKeys borders);
// The same preceded by "filename".
Json json_named_frame(const Frame& f, BorderKeys borders);

// The meta block of page `self` of a per-page format: app, version, image,
// format, size, scale, and the other pages' files in "related_multi_packs".
Json json_page_meta(const Atlas& atlas, const Page& page, std::span<const std::string> names, std::size_t self);

// Adds `key` at the end of `object` without the ordered map's linear search
// for an existing key: the caller knows its keys are distinct.
void append_member(Json& object, const std::string& key, Json value);

// Two-space indented, one final newline; invalid UTF-8 in a name is replaced.
std::string json_text(const Json& j);

}  // namespace quench::tool::pack::formats
