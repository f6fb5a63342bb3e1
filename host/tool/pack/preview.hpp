// A self-contained HTML page that shows an atlas: each page with its frames
// outlined, frame names on hover, occupancy, and the sprites stored once as
// duplicates of another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pack/formats/atlas.hpp"

namespace quench::tool::pack {

struct PreviewPage {
    std::string file;  // the page image, in the same folder as the preview
    int32_t width = 0, height = 0;
};

// A frame as it lies on its page (width and height as placed, so turned for
// a rotated frame). Frames with the same page and position share one region.
struct PreviewFrame {
    std::string name;
    uint32_t page = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool rotated = false;
};

struct PreviewData {
    std::string atlas;
    std::vector<PreviewPage> pages;
    std::vector<PreviewFrame> frames;  // empty (0x0) frames are listed but not drawn
};

// Deterministic: the same atlas gives the same bytes.
std::string preview_html(const PreviewData& data);

// NAME.html for the frames and pages of a packing job (--preview).
std::string preview_file_name(const std::string& atlas);
PreviewData preview_data(const formats::Atlas& atlas);

}  // namespace quench::tool::pack
