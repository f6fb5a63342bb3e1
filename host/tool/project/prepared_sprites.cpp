#include "project/prepared_sprites.hpp"

#include <cstring>

namespace quench::tool::project {

namespace {

constexpr std::size_t kHeader = 6 * sizeof(int32_t);

}  // namespace

Hash128 prepared_key(const pack::PackSettings& settings, const Hash128& content, std::string_view version) {
    const std::string text = "quench " + std::string(version) + "\ntrim " + std::to_string(int(settings.trim)) +
                             "\nlimits " + std::to_string(settings.limits.max_dimension) + " " +
                             std::to_string(settings.limits.max_pixels) + "\ncontent " + std::to_string(content.low) +
                             " " + std::to_string(content.high) + "\n";
    return hash_text(text);
}

std::vector<uint8_t> encode_prepared(const PreparedSprite& s) {
    const int32_t header[6] = {s.source_w, s.source_h, s.rect.x, s.rect.y, s.rect.width, s.rect.height};
    std::vector<uint8_t> record(kHeader + s.pixels.size() * sizeof(Color32));
    std::memcpy(record.data(), header, kHeader);
    if (!s.pixels.empty()) std::memcpy(record.data() + kHeader, s.pixels.data(), s.pixels.size() * sizeof(Color32));
    return record;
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
                                            const pack::PackSettings& settings, const ParallelFor& parallel,
                                            const pack::PackObserver& observer) {
    if (inputs.empty()) return {};
    pack::Decoded decoded = pack::decode_inputs(runtime, inputs, settings.limits, settings.trim, parallel, observer);
    std::vector<PreparedSprite> out(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        PreparedSprite& p = out[i];
        p.source_w = decoded.sizes[i].width;
        p.source_h = decoded.sizes[i].height;
        p.rect = decoded.rects[i];
        p.pixels = std::move(decoded.images[i].pixels);
    }
    return out;
}

PreparedJob prepared_job(std::span<const pack::PackInput> inputs, std::vector<PreparedSprite> sprites,
                         const ParallelFor& parallel) {
    PreparedJob job;
    const std::size_t n = sprites.size();
    job.pixels.images.resize(n);
    job.pixels.rects.resize(n);
    job.pixels.sizes.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        PreparedSprite& s = sprites[i];
        job.pixels.pixels += int64_t{s.source_w} * s.source_h;
        job.pixels.images[i] = {s.rect.width, s.rect.height, std::move(s.pixels)};
        job.pixels.rects[i] = s.rect;
        job.pixels.sizes[i] = {s.source_w, s.source_h};
    }
    // Duplicates are found on the kept pixels, as the trim phase finds them,
    // so regions come out the same and in the same order.
    job.trimmed = pack::trim_sprites(inputs, job.pixels, pack::TrimMode::Trim, parallel);
    return job;
}

}  // namespace quench::tool::project
