// Prepared sprites (pack/prepared.hpp) as the build cache keeps them: records
// keyed by the file's content and every setting that the decode and trim
// phases read, so that an unchanged file is neither decoded nor trimmed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pack/prepared.hpp"
#include "project/file_state.hpp"

namespace quench::tool::project {

using pack::PreparedSprite;

// The cache key of the prepared sprite of a file with `content`, trimmed by
// `mode`, at `scale`, with maps whose contents are `maps`: it covers every
// setting the decode and trim phases read, and the tool's version.
Hash128 prepared_key(const pack::PackSettings& settings, pack::TrimMode mode, const Hash128& content,
                     std::string_view version, double scale = 1.0, std::span<const Hash128> maps = {});

std::vector<uint8_t> encode_prepared(const PreparedSprite& sprite);
// The largest store of prepared sprites a build within `limits` writes for
// `sprites` files with `pixels`' variants and maps: the pixel budget in RGBA,
// once per map and scaled by each variant's area, plus each record's header
// and key.
std::size_t prepared_store_cap(const DecodeLimits& limits, std::size_t sprites, const pixels::PixelSettings& pixels);
// nullopt for a record that does not hold a whole sprite with `maps` maps,
// or whose source image has a side above `max_side` (what the decode limits
// allow at the variant's scale), which no build within the limits wrote.
std::optional<PreparedSprite> decode_prepared(std::span<const uint8_t> record, std::size_t maps = 0,
                                              int64_t max_side = INT32_MAX);

}  // namespace quench::tool::project
