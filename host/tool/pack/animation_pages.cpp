/*
 * Lays out items so that the frames of one animation share a page where they fit.
 * animation_units() groups sprites by their numbered names and gives each region a group number or
 * -1; find_layout_keeping_units() takes such numbers per item, tries a plain layout first, and
 * builds page by page only when that splits a unit. split_animations_warning() works on a finished
 * atlas instead, and words the message for animations that still lie on several pages.
 */
#include "pack/animation_pages.hpp"

#include <algorithm>
#include <cstdint>
#include <set>

#include "pack/conventions.hpp"

namespace quench::tool::pack {

namespace {

// find_layout on the items `subset` (indices into `items`), its pages
// numbering items as `items` does.
std::vector<PageLayout> layout_subset(std::span<const LayoutItem> items, std::span<const uint32_t> subset,
                                      const LayoutOptions& options, const ParallelFor& parallel) {
    std::vector<LayoutItem> part;
    part.reserve(subset.size());
    for (const uint32_t i : subset) part.push_back(items[i]);
    std::vector<PageLayout> pages = find_layout(part, options, parallel);
    // find_layout() numbers items by their place in `part`. With subset {4, 7}, its item 1 must
    // become 7, or the page would name the wrong item.
    for (PageLayout& page : pages)
        for (PlacedItem& placed : page.items) placed.item = subset[placed.item];
    return pages;
}

}  // namespace

std::vector<PageLayout> find_layout_keeping_units(std::span<const LayoutItem> items, std::span<const int32_t> unitOf,
                                                  const LayoutOptions& options, const ParallelFor& parallel,
                                                  const LayoutProgress& progress) {
    // Units count from 0, so the highest number plus one is the count; an item without a unit (-1)
    // adds nothing.
    std::size_t units = 0;
    for (const int32_t u : unitOf) units = std::max(units, static_cast<std::size_t>(u + 1));
    // Only this first layout is given `progress`; the searches below run without it.
    std::vector<PageLayout> plain = find_layout(items, options, parallel, progress);
    std::vector<std::set<std::size_t>> on(units);
    for (std::size_t p = 0; p < plain.size(); ++p)
        for (const PlacedItem& placed : plain[p].items)
            if (unitOf[placed.item] >= 0) on[static_cast<std::size_t>(unitOf[placed.item])].insert(p);
    // With no units `on` is empty and all_of() is true, so the plain layout is returned.
    if (std::all_of(on.begin(), on.end(), [](const std::set<std::size_t>& pages) { return pages.size() <= 1; }))
        return plain;

    // Blocks: each unit's items, then each other item alone, larger blocks
    // first. Every page takes the longest run of blocks that fits on one
    // page (found by halving), so a block is never split unless it alone
    // needs more than a page.
    std::vector<std::vector<uint32_t>> blocks(units);
    // Lone items are appended behind the first `units` slots, so a unit number remains a valid
    // index throughout.
    for (uint32_t i = 0; i < items.size(); ++i) {
        if (unitOf[i] >= 0) {
            blocks[static_cast<std::size_t>(unitOf[i])].push_back(i);
        } else {
            blocks.push_back({i});
        }
    }
    // A unit number below the highest may have no items, and its empty block would be laid out as
    // a run of nothing.
    std::erase_if(blocks, [](const std::vector<uint32_t>& b) { return b.empty(); });
    // Summed in 64 bits, as a single 65536x65536 item already has an area of 2^32.
    auto area = [&](const std::vector<uint32_t>& b) {
        int64_t sum = 0;
        for (const uint32_t i : b) sum += int64_t{items[i].w} * items[i].h;
        return sum;
    };
    // Stable, so blocks of equal area keep their order and the same input gives the same runs.
    std::stable_sort(blocks.begin(), blocks.end(), [&](const auto& x, const auto& y) { return area(x) > area(y); });
    // Joins blocks `from` up to but not including `to`, with the indices sorted so that items keep
    // the caller's order whichever block they came from.
    auto run_items = [&](std::size_t from, std::size_t to) {
        std::vector<uint32_t> run;
        for (std::size_t b = from; b < to; ++b) run.insert(run.end(), blocks[b].begin(), blocks[b].end());
        std::sort(run.begin(), run.end());
        return run;
    };
    std::vector<PageLayout> done;
    for (std::size_t first = 0; first < blocks.size();) {
        std::vector<PageLayout> best = layout_subset(items, run_items(first, first + 1), options, parallel);
        std::size_t fits = 1;  // blocks from `first` known to share one page
        // Stays 1 when the first block alone needs several pages: those pages are kept as they
        // are, and the next block starts a new one.
        if (best.size() == 1) {
            std::size_t lo = 1, hi = blocks.size() - first;
            while (lo < hi) {
                // Rounded up so that mid is above lo: with lo 1 and hi 2, rounding down would try
                // 1 forever. With 8 blocks left of which 5 fit, mid goes 5, 7, 6 and the search
                // ends at 5.
                const std::size_t mid = lo + (hi - lo + 1) / 2;
                std::vector<PageLayout> pages = layout_subset(items, run_items(first, first + mid), options, parallel);
                if (pages.size() == 1) {
                    // `best` and `fits` change together, so the pages kept below hold exactly the
                    // blocks that `first` then skips.
                    lo = mid, fits = mid, best = std::move(pages);
                } else {
                    hi = mid - 1;
                }
            }
        }
        for (PageLayout& page : best) done.push_back(std::move(page));
        first += fits;
    }
    return done;
}

std::vector<int32_t> animation_units(const Trimmed& trimmed, const PackSettings& settings) {
    const SpriteSet& set = trimmed.set;
    const std::vector<formats::NumberedGroup> groups = formats::numbered_groups(
        set.sprites.size(), [&](std::size_t i) -> std::string_view { return set.sprites[i].name; },
        numbering(settings));
    std::vector<int32_t> unit(set.regions.size(), -1);
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const auto& member : groups[g].members) {
            const int32_t r = set.sprites[member.second].region;
            // Several sprites may share a region; the first group to reach it keeps it. A sprite
            // with a negative region has no entry to mark.
            if (r >= 0 && unit[static_cast<std::size_t>(r)] < 0)
                unit[static_cast<std::size_t>(r)] = static_cast<int32_t>(g);
        }
    return unit;
}

std::optional<std::string> split_animations_warning(const formats::Atlas& atlas, const PackSettings& settings) {
    const formats::FormatInfo& format = *settings.format.format;
    // Both conditions are needed: the message is about animation lists that are divided among
    // per-page files.
    if (!format.capabilities.animations || format.capabilities.pages != formats::PageFiles::PerPage)
        return std::nullopt;
    std::string names;
    std::size_t count = 0;
    for (const formats::Animation& a : atlas.animations) {
        std::set<uint32_t> pages;
        // Empty frames are left out, so one whose page number differs does not make an animation
        // look split.
        for (const uint32_t f : a.frames)
            if (!atlas.frames[f].empty()) pages.insert(atlas.frames[f].page);
        if (pages.size() < 2) continue;
        // The count goes on after the names stop at ten: 12 split animations give ten names "and 2
        // more".
        if (++count <= 10) names += (names.empty() ? "" : ", ") + a.name;
    }
    if (count == 0) return std::nullopt;
    if (count > 10) names += " and " + std::to_string(count - 10) + " more";
    return std::to_string(count) + (count == 1 ? " animation lies" : " animations lie") + " on several pages (" +
           names + "), and --format " + std::string(format.name) +
           " lists each page's frames in that page's file only, so no file holds " + (count == 1 ? "it" : "them") +
           " whole: add --animations-on-one-page, or raise --max-size";
}

}  // namespace quench::tool::pack
