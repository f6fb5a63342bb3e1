// What an exporter writes down: every frame with where it lies on which page,
// the pages, and the animations the frames form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quench::tool::pack::formats {

// A frame's anchor as fractions of its source size, from the top-left corner
// (0.5, 0.5 is the centre). Unset means the engine's own default.
struct Pivot {
    double x = 0.5, y = 0.5;
    friend bool operator==(const Pivot&, const Pivot&) = default;
};

// Nine-slice insets in source pixels: the widths of the edge columns and the
// heights of the edge rows that keep their size when the sprite is stretched.
struct Borders {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const Borders&, const Borders&) = default;
};

struct Frame {
    std::string name;
    uint32_t page = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;  // on the page; w and h as the sprite stands, before turning
    bool rotated = false;                // turned a quarter on the page, in the direction its format reads
    bool trimmed = false;                // the packed pixels are smaller than the source
    int32_t offset_x = 0, offset_y = 0;  // of the packed pixels inside the source, from the top-left
    int32_t source_w = 0, source_h = 0;
    std::optional<Pivot> pivot;
    std::optional<Borders> borders;
    // The animation this frame belongs to (index into Atlas::animations) and
    // the number its name ends with; -1 for a frame of no animation.
    int32_t animation = -1;
    int64_t number = -1;

    bool empty() const noexcept { return w == 0 || h == 0; }
    int32_t page_w() const noexcept { return rotated ? h : w; }  // as it lies on the page
    int32_t page_h() const noexcept { return rotated ? w : h; }
};

struct Page {
    std::string image;  // file name of the page PNG; empty when no sprite has a pixel
    int32_t width = 0, height = 0;
};

// Frames whose names share a stem and end in a number, in play order.
struct Animation {
    std::string name;
    std::vector<uint32_t> frames;  // indices into Atlas::frames
};

struct Atlas {
    std::string name;                   // the stem the output files are named from
    std::vector<Frame> frames;          // in natural order of their names
    std::vector<Page> pages;            // at least one
    std::vector<Animation> animations;  // in natural order of their names
    // page_maps[p]: the file names of page p's maps (--maps), in their order,
    // the first a normal map; empty without maps.
    std::vector<std::vector<std::string>> page_maps;
    bool premultiplied = false;  // colour is premultiplied by alpha
    double scale = 1;            // of this variant's pixels to the sources'
};

// The frames of each page, each list in the atlas's frame order. Linear time.
std::vector<std::vector<uint32_t>> frames_by_page(const Atlas& atlas);

struct DataFile {
    std::string name;  // file name, in the output folder
    std::string text;  // contents
};

}  // namespace quench::tool::pack::formats
