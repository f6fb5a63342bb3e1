// Godot resources: one SpriteFrames ".tres" whose animations hold an
// AtlasTexture per frame, in the syntax of Godot 3 ("godot3", format=2) or
// Godot 4 ("godot4", format=3). Pages are external resources given by paths
// relative to the .tres, which Godot resolves against the file's folder.
//
// An AtlasTexture's region is the packed rectangle on its page; its margin
// holds the trim: position = the offset inside the source, size = how much
// larger the source is. Every animation of the atlas becomes an animation;
// the frames of none form "default". AtlasTexture has no rotation, so
// rotation is refused. A fully transparent sprite gets an AtlasTexture with
// no atlas and its source size as region: Godot sizes it and draws nothing
// (a zero region would mean the whole page).
#include "pack/formats/registry.hpp"
#include "pack/formats/simple_exporter.hpp"
#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

enum class Version : uint8_t { Godot3, Godot4 };

// A Godot string literal: backslash and quote escaped, control characters as
// escapes (\uXXXX where there is no short one), so every name reads back as it was.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : valid_utf8(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kDigits[] = "0123456789abcdef";
                out += "\\u00";
                out += kDigits[static_cast<unsigned char>(c) >> 4];
                out += kDigits[c & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string call(Version v, std::string_view name, std::string_view args) {
    // Godot 3 pads the parentheses of constructors with spaces.
    return v == Version::Godot3 ? std::string(name) + "( " + std::string(args) + " )"
                                : std::string(name) + "(" + std::string(args) + ")";
}

std::string rect(Version v, int64_t x, int64_t y, int64_t w, int64_t h) {
    return call(v, "Rect2",
                std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(w) + ", " + std::to_string(h));
}

std::string ext_id(Version v, std::size_t page) {
    return v == Version::Godot3 ? std::to_string(page + 1) : quoted(std::to_string(page + 1) + "_page");
}

std::string sub_id(Version v, uint32_t frame) {
    return v == Version::Godot3 ? std::to_string(frame + 1) : quoted("AtlasTexture_" + std::to_string(frame + 1));
}

std::string write_tres(const Atlas& atlas, Version v) {
    const bool hasPages = !(atlas.pages.size() == 1 && atlas.pages[0].image.empty());
    const std::size_t pages = hasPages ? atlas.pages.size() : 0;
    std::string out =
        "[gd_resource type=\"SpriteFrames\" load_steps=" + std::to_string(pages + atlas.frames.size() + 1) +
        (v == Version::Godot3 ? " format=2]\n" : " format=3]\n");
    for (std::size_t p = 0; p < pages; ++p) {
        const std::string path = quoted(atlas.pages[p].image);
        out += v == Version::Godot3 ? "\n[ext_resource path=" + path + " type=\"Texture\" id=" + ext_id(v, p) + "]\n"
                                    : "\n[ext_resource type=\"Texture2D\" path=" + path + " id=" + ext_id(v, p) + "]\n";
    }
    for (uint32_t i = 0; i < atlas.frames.size(); ++i) {
        const Frame& f = atlas.frames[i];
        out += "\n[sub_resource type=\"AtlasTexture\" id=" + sub_id(v, i) + "]\n";
        out += "resource_name = " + quoted(f.name) + "\n";
        if (f.empty()) {
            out += "region = " + rect(v, 0, 0, f.source_w, f.source_h) + "\n";
            continue;
        }
        out += "atlas = " + call(v, "ExtResource", ext_id(v, f.page)) + "\n";
        out += "region = " + rect(v, f.x, f.y, f.w, f.h) + "\n";
        if (f.w != f.source_w || f.h != f.source_h || f.offset_x != 0 || f.offset_y != 0)
            out += "margin = " + rect(v, f.offset_x, f.offset_y, f.source_w - f.w, f.source_h - f.h) + "\n";
    }

    // The animations, then "default" with the frames of none.
    std::vector<std::pair<std::string, std::vector<uint32_t>>> animations;
    for (const Animation& a : atlas.animations) animations.emplace_back(a.name, a.frames);
    std::vector<uint32_t> rest;
    for (uint32_t i = 0; i < atlas.frames.size(); ++i) {
        if (atlas.frames[i].animation < 0) rest.push_back(i);
    }
    if (!rest.empty() || animations.empty()) animations.emplace_back("default", std::move(rest));

    out += "\n[resource]\nanimations = [";
    out += v == Version::Godot3 ? " " : "";
    for (std::size_t a = 0; a < animations.size(); ++a) {
        if (a > 0) out += ", ";
        out += "{\n\"frames\": [";
        const std::vector<uint32_t>& frames = animations[a].second;
        if (v == Version::Godot3) {
            for (std::size_t k = 0; k < frames.size(); ++k)
                out += (k > 0 ? ", " : " ") + call(v, "SubResource", sub_id(v, frames[k]));
            out += frames.empty() ? "],\n" : " ],\n";
        } else {
            for (std::size_t k = 0; k < frames.size(); ++k) {
                out += k > 0 ? ", {\n" : "{\n";
                out += "\"duration\": 1.0,\n\"texture\": " + call(v, "SubResource", sub_id(v, frames[k])) + "\n}";
            }
            out += "],\n";
        }
        out += "\"loop\": true,\n\"name\": ";
        out += v == Version::Godot3 ? quoted(animations[a].first) : "&" + quoted(animations[a].first);
        out += ",\n\"speed\": 5.0\n}";
    }
    out += v == Version::Godot3 ? " ]\n" : "]\n";
    return out;
}

std::vector<DataFile> write_godot3(const Atlas& atlas, std::span<const std::string> names) {
    return {{names[0], write_tres(atlas, Version::Godot3)}};
}

std::vector<DataFile> write_godot4(const Atlas& atlas, std::span<const std::string> names) {
    return {{names[0], write_tres(atlas, Version::Godot4)}};
}

constexpr Capabilities kCapabilities{.rotation = Turn::None,
                                     .trim_offsets = true,
                                     .pages = PageFiles::OneFile,
                                     .pivots = false,
                                     .borders = false,
                                     .animations = true,
                                     .scale = Scaling::Unmarked};
// Godot's importer defaults: filtered, no mipmaps, and "fix alpha border",
// which gives alpha-0 texels their nearest visible colour on import.
constexpr Conventions kConventions{.alpha = Alpha::StraightBledOnImport,
                                   .scale_note = "no field: scale the node (or the project's stretch)"};

}  // namespace

const FormatInfo& godot3_format() {
    static const FormatInfo info{"godot3", "Godot 3 SpriteFrames .tres with an AtlasTexture per frame", kCapabilities,
                                 kConventions, [](const std::string&) -> std::unique_ptr<Exporter> {
                                     return std::make_unique<SimpleExporter>("tres", PageFiles::OneFile, write_godot3);
                                 }};
    return info;
}

const FormatInfo& godot4_format() {
    static const FormatInfo info{"godot4", "Godot 4 SpriteFrames .tres with an AtlasTexture per frame", kCapabilities,
                                 kConventions, [](const std::string&) -> std::unique_ptr<Exporter> {
                                     return std::make_unique<SimpleExporter>("tres", PageFiles::OneFile, write_godot4);
                                 }};
    return info;
}

}  // namespace quench::tool::pack::formats
