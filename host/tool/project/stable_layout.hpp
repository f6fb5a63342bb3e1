// --stable-layout: regions whose pixels were already placed by the previous
// build keep their place; the others go into free space on the same pages.
// Pages then change little between builds (good for version control and
// patch downloads), at some cost in occupancy, and the result depends on the
// build history, unlike a searched layout.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "layout/layout.hpp"
#include "project/file_state.hpp"

namespace quench::tool::project {

struct RememberedLayout {
    struct Page {
        int32_t width = 0, height = 0;
    };
    struct Place {
        Hash128 region;  // the region's identity: its first sprite's prepared key
        uint32_t page = 0;
        int32_t x = 0, y = 0;
        bool rotated = false;
    };
    std::vector<Page> pages;
    std::vector<Place> places;
};

std::vector<uint8_t> encode_remembered(const RememberedLayout& layout);
std::optional<RememberedLayout> decode_remembered(std::span<const uint8_t> bytes);

RememberedLayout remember_layout(std::span<const pack::PageLayout> pages, std::span<const Hash128> regions);

// The pages of `previous` with every region of `regions` (identities, and the
// items to place for them) placed: remembered ones where they were when the
// item is unchanged in size, new ones in the first free spot (top to bottom,
// left to right, turned if that fits and the options allow). nullopt when a
// new item finds no room: the caller searches a fresh layout then.
std::optional<std::vector<pack::PageLayout>> stable_layout(const RememberedLayout& previous,
                                                           std::span<const Hash128> regions,
                                                           std::span<const pack::LayoutItem> items,
                                                           const pack::LayoutOptions& options);

}  // namespace quench::tool::project
