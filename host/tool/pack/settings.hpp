// What a packing job is asked to do, starting from the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "image/image.hpp"
#include "layout/layout.hpp"
#include "pack/formats/atlas.hpp"
#include "pack/formats/exporter.hpp"
#include "pack/formats/names.hpp"
#include "pack/sprites.hpp"
#include "pixels/pixel_settings.hpp"

namespace quench::tool::pack {

struct PackSettings {
    TrimMode trim = TrimMode::Trim;
    LayoutOptions layout;
    int32_t extrude = 0;
    formats::FormatChoice format = *formats::find_format("json-hash");
    formats::NameOptions names;  // how input paths become frame names
    // Numbered frames form animations; unset: the format's convention
    // (pack/conventions.hpp fills it, and every other unset setting).
    std::optional<bool> animations;
    // Each animation's frames on one page (as far as it fits on one), for
    // formats that list a page's frames in that page's data file only.
    bool animations_on_one_page = false;
    // For every frame that its input does not give one: the pivot and the
    // nine-slice borders; unset means none is written.
    std::optional<formats::Pivot> pivot;
    std::optional<formats::Borders> nine_slice;
    std::string name = "atlas";  // page and data file names start with it
    int png_level = kPngFast;
    DecodeLimits limits;           // refused before decoding: inputs larger than these
    pixels::PixelSettings pixels;  // alpha, trimming rules, variants, page format, maps
    bool preview = false;          // also write NAME.html showing the pages and frames
    uint32_t max_pages = 0;        // a job that needs more pages (per scale variant) fails; 0: no limit
};

// The file GPU pages go in: the one asked for, else the first that the data
// format's engine loads (KTX2, KTX, DDS), else KTX2, which the check refuses.
inline pixels::TextureContainer texture_container(const PackSettings& settings) {
    if (settings.pixels.container) return *settings.pixels.container;
    const uint8_t can = settings.format.format->capabilities.textures;
    if ((can & formats::kKtx2Files) == 0 && (can & formats::kKtxFiles) != 0) return pixels::TextureContainer::Ktx;
    if (can == formats::kDdsFiles) return pixels::TextureContainer::Dds;
    return pixels::TextureContainer::Ktx2;
}

// One input: the file to read (or the image in memory), the frame name it
// gets (before the name options apply), and what it sets for its own frame.
struct PackInput {
    std::filesystem::path path;  // for an image in memory, only what messages call it
    std::string name;
    std::optional<formats::Pivot> pivot{};
    std::optional<formats::Borders> nine_slice{};
    std::optional<TrimMode> trim{};        // unset: the settings' mode
    std::shared_ptr<const Image> image{};  // set: the pixels, and no file is read
};

}  // namespace quench::tool::pack
