/*
 * Turns the input of a layout search into a hash key, and its resulting pages into a flat record
 * and back. Key and record carry no item names: placements refer to items by position, so a record
 * only makes sense beside a list of the same sizes in the same order. Decoding checks counts,
 * indices and enum values but knows nothing of item sizes, so the coordinates and page sizes it
 * returns must still pass layout_fits, which checks them against the current items and options.
 */
#include "project/layout_memo.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

namespace quench::tool::project {

std::string layout_options_text(const pack::PackSettings& settings, std::string_view version) {
    const pack::LayoutOptions& l = settings.layout;
    std::string text = "quench " + std::string(version) + "\n";
    // The values go in as raw int32 bytes at fixed places, so reordering, adding or dropping an
    // entry changes every key and stored layouts stop matching.
    const int32_t options[] = {l.max_width, l.max_height, l.padding, l.border,
                               l.rotate,    l.pot,        l.square,  settings.extrude};
    text.append(reinterpret_cast<const char*>(options), sizeof options);
    // Keys made without it stay as they were.
    if (settings.animations_on_one_page) text += "\nanimations on one page";
    return text;
}

Hash128 layout_key(std::span<const pack::LayoutItem> items, const pack::PackSettings& settings,
                   std::string_view version) {
    std::string text = layout_options_text(settings, version);
    // Only width and height count, in list order: a changed picture of the same size keeps the
    // key, while swapping two items of different sizes changes it, as placements name items by
    // index.
    for (const pack::LayoutItem& item : items) {
        text.append(reinterpret_cast<const char*>(&item.w), sizeof item.w);
        text.append(reinterpret_cast<const char*>(&item.h), sizeof item.h);
    }
    return hash_text(text);
}

bool layout_fits(std::span<const pack::PageLayout> pages, std::span<const pack::LayoutItem> items,
                 const pack::LayoutOptions& options) {
    struct Box {
        int64_t x, y, w, h;  // with the padding on the right and bottom
    };
    const int64_t pad = options.padding, border = options.border;
    // True for 0 as well, so it relies on the page's sides having been checked to be at least 1
    // first.
    auto power_of_two = [](int64_t v) { return (v & (v - 1)) == 0; };
    std::vector<bool> placed(items.size(), false);
    std::vector<Box> boxes;
    for (const pack::PageLayout& page : pages) {
        if (page.items.empty() || page.width < 1 || page.height < 1 || page.width > options.max_width ||
            page.height > options.max_height)
            return false;
        if (options.pot && (!power_of_two(page.width) || !power_of_two(page.height))) return false;
        if (options.square && page.width != page.height) return false;
        boxes.clear();
        for (const pack::PlacedItem& i : page.items) {
            // The range test comes first because the index is then used in placed. One placed
            // vector serves all pages, so an item repeated on a second page is refused too.
            if (i.item >= items.size() || placed[i.item] || (i.rotated && !options.rotate)) return false;
            placed[i.item] = true;
            const pack::LayoutItem& item = items[i.item];
            const int64_t w = i.rotated ? item.h : item.w, h = i.rotated ? item.w : item.h;
            if (i.x < border || i.y < border || i.x + w + border > page.width || i.y + h + border > page.height)
                return false;
            // Padding is added after the border test, so it may run past the page's edge. With
            // padding 2, an item 10 wide at x 0 gives a box 12 wide: on the same row, a neighbour
            // at x 11 overlaps and one at x 12 does not.
            boxes.push_back({i.x, i.y, w + pad, h + pad});
        }
        // Sorted by left edge, a box can only meet the boxes that start
        // before its right edge.
        std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) { return a.x < b.x; });
        for (std::size_t a = 0; a < boxes.size(); ++a)
            for (std::size_t b = a + 1; b < boxes.size() && boxes[b].x < boxes[a].x + boxes[a].w; ++b)
                if (boxes[b].y < boxes[a].y + boxes[a].h && boxes[a].y < boxes[b].y + boxes[b].h) return false;
    }
    return std::find(placed.begin(), placed.end(), false) == placed.end();
}

// The record is one page count, then five words per page and four per item, in the machine's byte
// order: one page with two items takes 1 + 5 + 8 = 14 words, 56 bytes.
std::vector<uint8_t> encode_pages(std::span<const pack::PageLayout> pages) {
    std::vector<int32_t> words{static_cast<int32_t>(pages.size())};
    for (const pack::PageLayout& p : pages) {
        words.insert(words.end(), {p.width, p.height, static_cast<int32_t>(p.heuristic), static_cast<int32_t>(p.order),
                                   static_cast<int32_t>(p.items.size())});
        for (const pack::PlacedItem& i : p.items)
            words.insert(words.end(), {static_cast<int32_t>(i.item), i.x, i.y, i.rotated ? 1 : 0});
    }
    std::vector<uint8_t> bytes(words.size() * sizeof(int32_t));
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// nullopt unless the record places every one of `count` items exactly once.
std::optional<std::vector<pack::PageLayout>> decode_pages(std::span<const uint8_t> bytes, std::size_t count) {
    if (bytes.empty() || bytes.size() % sizeof(int32_t) != 0) return std::nullopt;
    std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
    std::memcpy(words.data(), bytes.data(), bytes.size());
    std::size_t at = 0;
    auto next = [&](int32_t& v) {
        if (at >= words.size()) return false;
        v = words[at++];
        return true;
    };
    int32_t pageCount = 0;
    // Counts are checked against the words left before anything is sized by them.
    if (!next(pageCount) || pageCount < 0 || static_cast<std::size_t>(pageCount) > (words.size() - at) / 5)
        return std::nullopt;
    std::vector<pack::PageLayout> pages(static_cast<std::size_t>(pageCount));
    std::vector<bool> placed(count, false);
    for (pack::PageLayout& p : pages) {
        int32_t heuristic = 0, order = 0, items = 0;
        // Dividing the words left by four, rather than multiplying the item count, cannot overflow
        // and bounds the resize below by the record's real size.
        if (!next(p.width) || !next(p.height) || !next(heuristic) || !next(order) || !next(items) || items < 0 ||
            static_cast<std::size_t>(items) > (words.size() - at) / 4)
            return std::nullopt;
        if (heuristic < 0 || heuristic >= int32_t(std::size(pack::kHeuristics)) || order < 0 ||
            order >= int32_t(std::size(pack::kSortOrders)))
            return std::nullopt;
        p.heuristic = static_cast<pack::Heuristic>(heuristic);
        p.order = static_cast<pack::SortOrder>(order);
        p.items.resize(static_cast<std::size_t>(items));
        for (pack::PlacedItem& i : p.items) {
            int32_t item = 0, rotated = 0;
            if (!next(item) || !next(i.x) || !next(i.y) || !next(rotated)) return std::nullopt;
            if (item < 0 || static_cast<std::size_t>(item) >= count || placed[item] || (rotated & ~1) != 0)
                return std::nullopt;
            placed[item] = true;
            i.item = static_cast<uint32_t>(item);
            i.rotated = rotated != 0;
        }
    }
    // Words left over mean that the counts and the record's length disagree.
    if (at != words.size()) return std::nullopt;
    for (bool p : placed)
        if (!p) return std::nullopt;
    return pages;
}

}  // namespace quench::tool::project
