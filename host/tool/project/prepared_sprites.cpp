/*
 * Builds cache keys for prepared sprites, turns sprites into byte records and back, and bounds how
 * large a store of them can grow. A record is a header of seven int32 values, then the sprite's
 * own pixels and one equally large plane per map, all in the machine's byte order. Encoding and
 * decoding share this layout, so a change to one needs the same change to the other. Decoding
 * returns nothing unless the record's length matches its header exactly.
 */
#include "project/prepared_sprites.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace quench::tool::project {

namespace {

constexpr std::size_t kHeader = 7 * sizeof(int32_t);

}  // namespace

Hash128 prepared_key(const pack::PackSettings& settings, pack::TrimMode mode, const Hash128& content,
                     std::string_view version, double scale, std::span<const Hash128> maps) {
    // Crop packs the same pixels as Trim; only the frames differ.
    const bool whole = mode == pack::TrimMode::None;
    const pixels::PixelSettings& px = settings.pixels;
    std::string text = "quench " + std::string(version) + "\nwhole " + std::to_string(whole) + "\nlimits " +
                       std::to_string(settings.limits.max_dimension) + " " +
                       std::to_string(settings.limits.max_pixels) + "\ncontent " + std::to_string(content.low) + " " +
                       std::to_string(content.high) + "\npixels " + std::to_string(px.alpha_threshold) + " " +
                       std::to_string(px.trim_margin) + " " + std::to_string(px.clears_transparent()) + "\n";
    // The unscaled sprite of a job without maps keeps the key it always had.
    if (scale != 1.0) {
        // Seventeen significant digits are enough to tell any two doubles apart, so nearby scales
        // get different key texts.
        char line[64];
        std::snprintf(line, sizeof line, "scale %.17g\n", scale);
        text += line;
    }
    for (const Hash128& map : maps) text += "map " + std::to_string(map.low) + " " + std::to_string(map.high) + "\n";
    return hash_text(text);
}

std::vector<uint8_t> encode_prepared(const PreparedSprite& s) {
    const int32_t header[7] = {
        s.source_w, s.source_h, s.rect.x, s.rect.y, s.rect.width, s.rect.height, static_cast<int32_t>(s.maps.size())};
    // Each map is copied with the size of the main plane, so a map must hold as many pixels as the
    // sprite. A 10 by 4 sprite with one map has two planes of 40 pixels.
    const std::size_t plane = s.pixels.size() * sizeof(Color32);
    std::vector<uint8_t> record(kHeader + plane * (1 + s.maps.size()));
    std::memcpy(record.data(), header, kHeader);
    // An empty sprite is just its header; returning here avoids copying from vectors whose data
    // may be null.
    if (plane == 0) return record;
    std::memcpy(record.data() + kHeader, s.pixels.data(), plane);
    for (std::size_t m = 0; m < s.maps.size(); ++m)
        std::memcpy(record.data() + kHeader + plane * (1 + m), s.maps[m].data(), plane);
    return record;
}

std::size_t prepared_store_cap(const DecodeLimits& limits, std::size_t sprites, const pixels::PixelSettings& px) {
    constexpr std::size_t kPerRecord = kHeader + 2 * sizeof(uint64_t) + sizeof(uint64_t);  // header, key, length
    constexpr std::size_t kFileOverhead = 4096;  // tag, version, count, checksum
    // Every pixel of every variant (a resampled side rounds up by at most one
    // pixel, so a variant's area is bounded by twice its scale squared, plus one).
    double copies = 0;
    // Scales 1 and 0.5 give 3 + 1.5 = 4.5 copies, and one map then doubles that to 9.
    for (const double scale : px.scales) copies += 2 * scale * scale + 1;
    copies *= static_cast<double>(1 + px.maps.size());
    const double pixels = static_cast<double>(std::max<int64_t>(limits.max_total_pixels, 0)) * copies;
    const double records = static_cast<double>(sprites) * static_cast<double>(px.scales.size());
    const double cap = pixels * sizeof(Color32) + records * kPerRecord + kFileOverhead;
    // Clamped before the cast, as converting a double too large for the integer type is undefined.
    return cap >= static_cast<double>(uint64_t{1} << 60) ? std::size_t{1} << 60 : static_cast<std::size_t>(cap);
}

std::optional<PreparedSprite> decode_prepared(std::span<const uint8_t> record, std::size_t maps, int64_t max_side) {
    if (record.size() < kHeader) return std::nullopt;
    int32_t h[7];
    std::memcpy(h, record.data(), kHeader);
    PreparedSprite s{h[0], h[1], {h[2], h[3], h[4], h[5]}, {}, {}};
    if (h[6] < 0 || static_cast<std::size_t>(h[6]) != maps) return std::nullopt;
    if (s.source_w < 1 || s.source_h < 1 || s.source_w > max_side || s.source_h > max_side) return std::nullopt;
    // The sums are widened to 64 bits, so an offset near the int32 limit cannot wrap round to a
    // small right or bottom edge.
    if (s.rect.width < 0 || s.rect.height < 0 || s.rect.x < 0 || s.rect.y < 0 ||
        int64_t{s.rect.x} + s.rect.width > s.source_w || int64_t{s.rect.y} + s.rect.height > s.source_h)
        return std::nullopt;
    const uint64_t count = uint64_t(s.rect.width) * uint64_t(s.rect.height);
    // Checked before multiplying: two large sides give a count whose byte size could wrap round
    // and match the length by accident. A sprite with more pixels than the record has bytes cannot
    // be whole.
    if (count > record.size()) return std::nullopt;
    const uint64_t plane = count * sizeof(Color32);
    if ((record.size() - kHeader) != plane * (1 + maps)) return std::nullopt;
    s.pixels.resize(count);
    s.maps.assign(maps, std::vector<Color32>(count));
    if (count == 0) return s;
    std::memcpy(s.pixels.data(), record.data() + kHeader, plane);
    for (std::size_t m = 0; m < maps; ++m)
        std::memcpy(s.maps[m].data(), record.data() + kHeader + plane * (1 + m), plane);
    return s;
}

}  // namespace quench::tool::project
