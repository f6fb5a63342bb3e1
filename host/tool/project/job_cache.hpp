// The build cache of one atlas as the packing job's phase cache: prepared
// sprites by content (one record per sprite and scale variant), the layout
// memo, and with --stable-layout the places of the last build's regions. What
// it read is checked before use, and what it learned is written only once the
// job committed, so a failed build leaves the cache as it was.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/job.hpp"
#include "project/build_cache.hpp"

namespace quench::tool::project {

class JobCache final : public pack::PhaseCache {
public:
    struct Options {
        std::filesystem::path folder;  // the atlas's cache folder
        bool use = true;               // false: answer nothing, write nothing
        bool stable_layout = false;    // keep unchanged regions where the last build put them
        std::string version;
        std::size_t max_sprite_bytes = 0;  // a larger store of prepared sprites is not read
    };
    // `contents` holds the content of the files the build hashed, by path.
    JobCache(Options options, std::unordered_map<std::string, Hash128> contents);

    void begin(std::span<const pack::PackInput> sprites, std::span<const std::vector<pack::PackInput>> maps,
               std::span<const pack::TrimMode> modes, const pack::PackSettings& settings) override;
    std::optional<pack::PreparedSprite> find_prepared(std::size_t variant, std::size_t sprite) override;
    void keep_prepared(std::size_t variant, std::size_t sprite, const pack::PreparedSprite& prepared) override;
    std::optional<std::vector<pack::PageLayout>> find_layout(std::size_t variant, const pack::Trimmed& trimmed,
                                                             std::span<const pack::LayoutItem> items,
                                                             const pack::PackSettings& settings,
                                                             std::string& how) override;
    void keep_layout(std::size_t variant, const pack::Trimmed& trimmed, std::span<const pack::LayoutItem> items,
                     const pack::LaidOut& laidOut, const pack::PackSettings& settings) override;
    void committed() override;

private:
    Hash128 content(const std::filesystem::path& file) const;
    Hash128 placements_key(std::size_t variant, const pack::PackSettings& settings) const;
    std::vector<Hash128> region_keys(std::size_t variant, const pack::Trimmed& trimmed) const;

    Options options_;
    std::unordered_map<std::string, Hash128> contents_;
    std::size_t maps_ = 0;
    int64_t max_side_ = 0;  // of a decoded image
    std::vector<double> scales_;
    std::vector<std::vector<Hash128>> keys_;  // keys_[v][i]: sprite i of variant v
    std::vector<bool> kept_;                  // kept_[v]: variant v's layout kept from the last build
    RecordStore sprites_, layouts_, placements_;
    RecordStore fresh_layouts_, fresh_placements_;
};

}  // namespace quench::tool::project
