// The data files that tell a game engine where each frame lies on which page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quench::tool::pack {

enum class DataFormat : uint8_t {
    JsonHash,   // "frames" keyed by name; one file per page, linked by "related_multi_packs"
    JsonArray,  // "frames" as a list with "filename"; one file per page, linked likewise
    Phaser3,    // one multi-atlas file with a "textures" list, one entry per page
};

struct Frame {
    std::string name;
    uint32_t page = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;  // on the page; w and h as the sprite stands (before turning)
    bool rotated = false;                // turned 90 degrees clockwise on the page
    bool trimmed = false;
    int32_t offset_x = 0, offset_y = 0;  // of the packed pixels inside the source
    int32_t source_w = 0, source_h = 0;
};

struct PageInfo {
    std::string image;  // file name of the page PNG
    int32_t width = 0, height = 0;
};

struct DataFile {
    std::string name;  // file name
    std::string text;  // contents
};

// The data files for `pages`, given the frames in output order. `dataNames`
// holds one file name per page for the per-page formats, one in all for
// Phaser3. Without pages (every sprite empty) the frames are written against
// one page with no image. Equal input gives equal bytes.
std::vector<DataFile> write_data_files(DataFormat format, const std::vector<Frame>& frames,
                                       const std::vector<PageInfo>& pages, const std::vector<std::string>& dataNames);

}  // namespace quench::tool::pack
