#include "project/prepared_sprites.hpp"

#include <algorithm>
#include <cstring>

#include "pixels/visible.hpp"

namespace quench::tool::project {

namespace {

constexpr std::size_t kHeader = 6 * sizeof(int32_t);

}  // namespace

Hash128 prepared_key(const pack::PackSettings& settings, pack::TrimMode mode, const Hash128& content,
                     std::string_view version) {
    // Crop packs the same pixels as Trim; only the frames differ.
    const bool whole = mode == pack::TrimMode::None;
    const pixels::PixelSettings& px = settings.pixels;
    const std::string text = "quench " + std::string(version) + "\nwhole " + std::to_string(whole) + "\nlimits " +
                             std::to_string(settings.limits.max_dimension) + " " +
                             std::to_string(settings.limits.max_pixels) + "\ncontent " + std::to_string(content.low) +
                             " " + std::to_string(content.high) + "\npixels " + std::to_string(px.alpha_threshold) +
                             " " + std::to_string(px.trim_margin) + " " + std::to_string(px.clears_transparent()) +
                             "\n";
    return hash_text(text);
}

std::vector<uint8_t> encode_prepared(const PreparedSprite& s) {
    const int32_t header[6] = {s.source_w, s.source_h, s.rect.x, s.rect.y, s.rect.width, s.rect.height};
    std::vector<uint8_t> record(kHeader + s.pixels.size() * sizeof(Color32));
    std::memcpy(record.data(), header, kHeader);
    if (!s.pixels.empty()) std::memcpy(record.data() + kHeader, s.pixels.data(), s.pixels.size() * sizeof(Color32));
    return record;
}

std::size_t prepared_store_cap(const DecodeLimits& limits, std::size_t sprites) {
    constexpr std::size_t kPerRecord = kHeader + 2 * sizeof(uint64_t) + sizeof(uint64_t);  // header, key, length
    constexpr std::size_t kFileOverhead = 4096;  // tag, version, count, checksum
    const uint64_t pixels = static_cast<uint64_t>(std::max<int64_t>(limits.max_total_pixels, 0));
    const uint64_t cap = pixels > (uint64_t{1} << 60) / sizeof(Color32)
                             ? uint64_t{1} << 60
                             : pixels * sizeof(Color32) + uint64_t{sprites} * kPerRecord + kFileOverhead;
    return static_cast<std::size_t>(std::min<uint64_t>(cap, SIZE_MAX));
}

std::optional<PreparedSprite> decode_prepared(std::span<const uint8_t> record) {
    if (record.size() < kHeader) return std::nullopt;
    int32_t h[6];
    std::memcpy(h, record.data(), kHeader);
    PreparedSprite s{h[0], h[1], {h[2], h[3], h[4], h[5]}, {}};
    if (s.rect.width < 0 || s.rect.height < 0 || s.rect.x < 0 || s.rect.y < 0 ||
        int64_t{s.rect.x} + s.rect.width > s.source_w || int64_t{s.rect.y} + s.rect.height > s.source_h)
        return std::nullopt;
    const uint64_t count = uint64_t(s.rect.width) * uint64_t(s.rect.height);
    if (record.size() - kHeader != count * sizeof(Color32)) return std::nullopt;
    s.pixels.resize(count);
    if (count > 0) std::memcpy(s.pixels.data(), record.data() + kHeader, count * sizeof(Color32));
    return s;
}

std::vector<PreparedSprite> prepare_sprites(Runtime& runtime, std::span<const pack::PackInput> inputs,
                                            std::span<const pack::TrimMode> modes, const pack::PackSettings& settings,
                                            const ParallelFor& parallel, const pack::PackObserver& observer) {
    if (inputs.empty()) return {};
    pack::Decoded decoded = pack::decode_inputs(inputs, settings.limits, parallel, observer);
    const pixels::PixelSettings& px = settings.pixels;
    if (px.clears_transparent())
        parallel(inputs.size(), [&](std::size_t i) { pixels::clear_transparent(pixels::whole(decoded.images[i])); });
    const bool anyTrimmed =
        std::any_of(modes.begin(), modes.end(), [](pack::TrimMode m) { return m != pack::TrimMode::None; });
    const pack::Trimmed trimmed =
        pack::trim_sprites(runtime, inputs, decoded, anyTrimmed ? pack::TrimMode::Trim : pack::TrimMode::None, parallel,
                           {px.alpha_threshold, px.trim_margin});
    std::vector<PreparedSprite> out(inputs.size());
    parallel(inputs.size(), [&](std::size_t i) {
        const pack::Sprite& s = trimmed.set.sprites[i];
        const Image& image = decoded.images[i];
        PreparedSprite& p = out[i];
        p.source_w = s.source_w;
        p.source_h = s.source_h;
        p.rect = modes[i] == pack::TrimMode::None ? RectInt{0, 0, s.source_w, s.source_h} : s.rect;
        const RectInt& r = p.rect;
        p.pixels.resize(std::size_t(r.width) * std::size_t(r.height));
        for (int32_t y = 0; y < r.height; ++y) {
            const Color32* row = image.pixels.data() + std::size_t(r.y + y) * image.width + r.x;
            std::memcpy(p.pixels.data() + std::size_t(y) * r.width, row, sizeof(Color32) * r.width);
        }
    });
    return out;
}

PreparedJob prepared_job(std::span<const pack::PackInput> inputs, std::vector<PreparedSprite> sprites,
                         std::span<const pack::TrimMode> modes, pack::TrimMode atlas_mode,
                         const ParallelFor& parallel) {
    PreparedJob job;
    const std::size_t n = sprites.size();
    std::vector<RectInt> local(n);
    std::vector<std::string> names(n);
    job.pixels.images.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        PreparedSprite& s = sprites[i];
        local[i] = {0, 0, s.rect.width, s.rect.height};
        names[i] = inputs[i].name;
        job.pixels.pixels += int64_t{s.source_w} * s.source_h;
        job.pixels.images[i] = {s.rect.width, s.rect.height, std::move(s.pixels)};
    }
    // Duplicates are found on the trimmed pixels alone, as the trim phase
    // finds them, so regions come out the same and in the same order.
    job.composing.set = pack::make_sprites(job.pixels.images, names, local, pack::TrimMode::Trim, parallel);
    job.framing = job.composing;
    for (std::size_t i = 0; i < n; ++i) {
        pack::Sprite& s = job.framing.set.sprites[i];
        s.source_w = sprites[i].source_w;
        s.source_h = sprites[i].source_h;
        if (s.region >= 0) s.rect = sprites[i].rect;
        if (modes[i] == pack::TrimMode::Crop && atlas_mode == pack::TrimMode::Trim) {
            s.source_w = s.rect.width;
            s.source_h = s.rect.height;
            s.rect.x = s.rect.y = 0;
        }
    }
    return job;
}

}  // namespace quench::tool::project
