/*
 * Lets a build reuse the prepared sprites, page layouts and region placements of an earlier one.
 * begin() must run first, since it computes the keys by scale and sprite that the find and keep
 * calls index. Layouts and placements of this build gather in fresh stores apart from the loaded
 * ones, and nothing reaches the disk until committed().
 */
#include "project/job_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "project/layout_memo.hpp"
#include "project/prepared_sprites.hpp"
#include "project/stable_layout.hpp"

namespace quench::tool::project {

JobCache::JobCache(Options options, std::unordered_map<std::string, Hash128> contents)
    : options_(std::move(options)), contents_(std::move(contents)) {
    // With the cache off nothing is loaded here, and the keep calls and committed() return without
    // storing anything.
    if (!options_.use) return;
    sprites_ = RecordStore::read(options_.folder / kSpritesFile, options_.version, options_.max_sprite_bytes);
    layouts_ = RecordStore::read(options_.folder / kLayoutFile, options_.version);
    placements_ = RecordStore::read(options_.folder / kPlacementsFile, options_.version);
}

// The lookup uses the path string exactly as given, so another spelling of the same path misses
// and costs a read of the whole file.
Hash128 JobCache::content(const std::filesystem::path& file) const {
    const auto it = contents_.find(file.string());
    if (it != contents_.end()) return it->second;
    // A map file outside the inputs' patterns; one that cannot be read gets
    // an empty hash and is decoded, which reports why.
    return hash_file(file).value_or(Hash128{});
}

// `modes` and each list in `maps` run parallel to `sprites` and need an entry for each sprite.
// Contents are looked up once per sprite, outside the loop over scales: 3 sprites with 2 maps at 2
// scales take 9 lookups and give 6 keys.
void JobCache::begin(std::span<const pack::PackInput> sprites, std::span<const std::vector<pack::PackInput>> maps,
                     std::span<const pack::TrimMode> modes, const pack::PackSettings& settings) {
    maps_ = maps.size();
    max_side_ = settings.limits.max_dimension;
    scales_ = settings.pixels.scales;
    keys_.assign(scales_.size(), std::vector<Hash128>(sprites.size()));
    kept_.assign(scales_.size(), false);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
        const Hash128 own = content(sprites[i].path);
        std::vector<Hash128> mapContents;
        for (const std::vector<pack::PackInput>& map : maps) mapContents.push_back(content(map[i].path));
        for (std::size_t v = 0; v < scales_.size(); ++v)
            keys_[v][i] = prepared_key(settings, modes[i], own, options_.version, scales_[v], mapContents);
    }
}

std::optional<pack::PreparedSprite> JobCache::find_prepared(std::size_t variant, std::size_t sprite) {
    const std::vector<uint8_t>* record = sprites_.find(keys_[variant][sprite]);
    if (record == nullptr) return std::nullopt;
    // A resampled side rounds up by at most one pixel.
    const double side = std::ceil(static_cast<double>(max_side_) * scales_[variant]) + 1;
    // The side limit follows the scale: 2048 at 0.5 gives 1024 + 1 = 1025. It is capped while
    // still a double, so the conversion to an integer cannot overflow.
    return decode_prepared(*record, maps_, static_cast<int64_t>(std::min(side, double(INT32_MAX))));
}

void JobCache::keep_prepared(std::size_t variant, std::size_t sprite, const pack::PreparedSprite& prepared) {
    if (options_.use) sprites_.put(keys_[variant][sprite], encode_prepared(prepared));
}

// The key is made from settings, version and scale, not from the sprites, so the record is still
// found after sprites change. Which regions stayed the same is then told by region_keys().
Hash128 JobCache::placements_key(std::size_t variant, const pack::PackSettings& settings) const {
    std::string text = layout_options_text(settings, options_.version);
    // An unscaled atlas keeps the key it always had.
    if (scales_[variant] != 1.0) {
        char line[64];
        // 17 significant digits tell any two different doubles apart, so different scales never
        // share a key.
        std::snprintf(line, sizeof line, "\nscale %.17g", scales_[variant]);
        text += line;
    }
    return hash_text(text);
}

std::vector<Hash128> JobCache::region_keys(std::size_t variant, const pack::Trimmed& trimmed) const {
    // A region is known by the prepared key of its first sprite.
    std::vector<Hash128> keys;
    // Keys keep the order of the regions, so key k belongs to region k.
    for (const pack::Region& r : trimmed.set.regions) keys.push_back(keys_[variant][r.sprite]);
    return keys;
}

// Tries the remembered placements first, if asked to, then the memo of layouts by region sizes. A
// record that does not decode or whose pages do not fit the items falls through to the next step.
// `how` is set only on success; nullopt leaves the caller to find a layout itself.
std::optional<std::vector<pack::PageLayout>> JobCache::find_layout(std::size_t variant, const pack::Trimmed& trimmed,
                                                                   std::span<const pack::LayoutItem> items,
                                                                   const pack::PackSettings& settings,
                                                                   std::string& how) {
    if (options_.stable_layout) {
        if (const std::vector<uint8_t>* record = placements_.find(placements_key(variant, settings)))
            if (const std::optional<RememberedLayout> remembered = decode_remembered(*record))
                if (auto pages = stable_layout(*remembered, region_keys(variant, trimmed), items, settings.layout);
                    pages && layout_fits(*pages, items, settings.layout)) {
                    how = "layout kept: unchanged regions where they were";
                    // keep_layout() reads this flag, so it must run after find_layout() for the
                    // same variant.
                    kept_[variant] = true;
                    return pages;
                }
    }
    if (const std::vector<uint8_t>* record = layouts_.find(layout_key(items, settings, options_.version))) {
        if (auto pages = decode_pages(*record, items.size()); pages && layout_fits(*pages, items, settings.layout)) {
            how = "layout reused: the region sizes are as before";
            return pages;
        }
    }
    return std::nullopt;
}

// Placements are stored whether or not the stable layout option is on, so a later build that turns
// it on has positions to start from. A layout that came from the memo must be passed here too:
// committed() may write the fresh store alone, and the entry would be lost.
void JobCache::keep_layout(std::size_t variant, const pack::Trimmed& trimmed, std::span<const pack::LayoutItem> items,
                           const pack::LaidOut& laidOut, const pack::PackSettings& settings) {
    if (!options_.use) return;
    // The memo holds searched layouts only: a kept one depends on history.
    if (!kept_[variant]) fresh_layouts_.put(layout_key(items, settings, options_.version), encode_pages(laidOut.pages));
    fresh_placements_.put(placements_key(variant, settings),
                          encode_remembered(remember_layout(laidOut.pages, region_keys(variant, trimmed))));
}

// The files are written one after another, and a failure skips the rest, whose older versions stay
// in place.
void JobCache::committed() {
    if (!options_.use) return;
    try {
        std::vector<Hash128> used;
        for (const std::vector<Hash128>& keys : keys_) used.insert(used.end(), keys.begin(), keys.end());
        // The keys of all scales are gathered before this call, because retaining one scale's keys
        // at a time would drop the records of the others.
        sprites_.retain(used);
        sprites_.write(options_.folder / kSpritesFile, options_.version);
        // A build that kept a layout searched none for it: the memo keeps
        // what it held, so that the next search-free build still finds it.
        if (std::find(kept_.begin(), kept_.end(), true) != kept_.end()) {
            // One kept variant is enough to take this branch; layouts that other variants added in
            // this build replace loaded ones of the same key.
            fresh_layouts_.merge_into(layouts_);
            layouts_.write(options_.folder / kLayoutFile, options_.version);
        } else {
            // Writing only the fresh store drops layouts this build did not use, which keeps the
            // file from growing.
            fresh_layouts_.write(options_.folder / kLayoutFile, options_.version);
        }
        fresh_placements_.write(options_.folder / kPlacementsFile, options_.version);
    } catch (const std::exception&) {
        // Without a cache the next build is a full one, nothing worse.
    }
}

}  // namespace quench::tool::project
