// Sprites as the build cache keeps them: each input's trimmed pixels with
// the rectangle they came from, so that an unchanged file is neither decoded
// nor trimmed again. From these the packing job's later phases run unchanged.
#pragma once

#include <quench/runtime.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pack/phases.hpp"
#include "project/file_state.hpp"

namespace quench::tool::project {

struct PreparedSprite {
    int32_t source_w = 0, source_h = 0;  // the decoded image
    RectInt rect{};                      // packed part of it; 0x0 when nothing is visible
    std::vector<Color32> pixels;         // rect.width * rect.height, rows back to back
};

// The cache key of the prepared sprite of a file with `content`, trimmed by
// `mode`: it covers every setting that prepare_sprites passes to the decode
// and trim phases, and the tool's version.
Hash128 prepared_key(const pack::PackSettings& settings, pack::TrimMode mode, const Hash128& content,
                     std::string_view version);

std::vector<uint8_t> encode_prepared(const PreparedSprite& sprite);
// The largest store of prepared sprites a build within `limits` writes for
// `sprites` files: the pixel budget in RGBA plus each record's header and key.
std::size_t prepared_store_cap(const DecodeLimits& limits, std::size_t sprites);
// nullopt for a record that does not hold a whole sprite.
std::optional<PreparedSprite> decode_prepared(std::span<const uint8_t> record);

// Decodes and trims `inputs` by the job's own phases, each by its own mode
// (None packs the whole image; Trim and Crop the tight rectangle). Throws
// pack::PackError naming each file that could not be decoded.
std::vector<PreparedSprite> prepare_sprites(Runtime& runtime, std::span<const pack::PackInput> inputs,
                                            std::span<const pack::TrimMode> modes, const pack::PackSettings& settings,
                                            const ParallelFor& parallel, const pack::PackObserver& observer = {});

// What the decode and trim phases would have produced, as the later phases
// read it: `pixels` holds each sprite's trimmed image alone, `composing` the
// sprite set with rectangles into those images, `framing` the same set with
// the rectangles inside the source images that the data files report. A
// sprite cropped in an atlas that otherwise trims is framed as its own source.
struct PreparedJob {
    pack::Decoded pixels;
    pack::Trimmed composing;
    pack::Trimmed framing;
};
PreparedJob prepared_job(std::span<const pack::PackInput> inputs, std::vector<PreparedSprite> sprites,
                         std::span<const pack::TrimMode> modes, pack::TrimMode atlas_mode, const ParallelFor& parallel);

}  // namespace quench::tool::project
