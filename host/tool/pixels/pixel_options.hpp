// The command-line rows of PixelSettings, for the pack option table.
#pragma once

#include <span>

#include "pixels/pixel_settings.hpp"
#include "util/options.hpp"

namespace quench::tool::pixels {

// Rows in the help groups "sprites", "output" and "pixels".
std::span<const Option<PixelSettings>> pixel_options();

// Refuses pixel settings that cannot work with the pages' largest side (WebP
// holds at most kWebpMaxSide) or without trimming, naming the options.
void check_pixel_settings(const PixelSettings& settings, int32_t max_page_side, bool trimming);

}  // namespace quench::tool::pixels
