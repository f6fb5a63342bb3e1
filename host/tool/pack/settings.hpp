// What a packing job is asked to do, starting from the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "image/image.hpp"
#include "pack/data_file.hpp"
#include "pack/layout.hpp"
#include "pack/sprites.hpp"
#include "pixels/pixel_settings.hpp"

namespace quench::tool::pack {

struct PackSettings {
    TrimMode trim = TrimMode::Trim;
    LayoutOptions layout;
    int32_t extrude = 0;
    DataFormat format = DataFormat::JsonHash;
    std::string name = "atlas";  // page and data file names start with it
    int png_level = kPngFast;
    DecodeLimits limits;  // refused before decoding: inputs larger than these
    pixels::PixelSettings pixels;  // alpha, trimming rules, variants, page format, maps
    bool preview = false;  // also write NAME.html showing the pages and frames
};

// One input: the file to read and the frame name it gets.
struct PackInput {
    std::filesystem::path path;
    std::string name;
};

}  // namespace quench::tool::pack
