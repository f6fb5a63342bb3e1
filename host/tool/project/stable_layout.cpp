#include "project/stable_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "layout/geometry.hpp"

namespace quench::tool::project {

namespace {

// 64 new items still go through first-fit; the 65th makes stable_layout give up. Each placement
// clears a page's sums, so the next search there rebuilds the whole table.
constexpr std::size_t kMostNewItems = 64;

// Larger bins would need 64-bit sums and more memory than the saving is worth.
constexpr int64_t kLargestBin = int64_t{1} << 26;

// Which pixels of a page's bin (the page less its borders, plus the padding
// that the last column's slot carries) are taken by a slot (an item with the
// padding on its right and bottom), with a summed-area table to test any
// window in constant time.
class Occupancy {
public:
    Occupancy(int32_t w, int32_t h) : w_(w), h_(h), taken_(std::size_t(w) * h, 0) {}

    // Clips the slot to the bin, because a remembered x less the current border can be negative: x
    // = -2 with width 10 marks columns 0 to 7.
    void take(int32_t x, int32_t y, int32_t w, int32_t h) {
        for (int32_t row = std::max(y, 0); row < std::min(y + h, h_); ++row)
            std::memset(&taken_[std::size_t(row) * w_ + std::max(x, 0)], 1,
                        std::max(0, std::min(x + w, w_) - std::max(x, 0)));
        // Stale sums would let find hand out pixels just taken. Clearing them leaves the rebuild
        // to the next find, so a run of takes costs only one.
        sums_.clear();
    }

    // The first free w x h window, rows first.
    std::optional<std::pair<int32_t, int32_t>> find(int32_t w, int32_t h) {
        if (w > w_ || h > h_) return std::nullopt;
        if (sums_.empty()) build();
        for (int32_t y = 0; y + h <= h_; ++y)
            for (int32_t x = 0; x + w <= w_; ++x)
                if (sum(x, y, w, h) == 0) return std::make_pair(x, y);
        return std::nullopt;
    }

private:
    void build() {
        // The extra row and column of zeros let sum work at x = 0 or y = 0 without a special case.
        sums_.assign(std::size_t(w_ + 1) * (h_ + 1), 0);
        for (int32_t y = 0; y < h_; ++y) {
            int32_t row = 0;
            for (int32_t x = 0; x < w_; ++x) {
                row += taken_[std::size_t(y) * w_ + x];
                at(x + 1, y + 1) = at(x + 1, y) + row;
            }
        }
    }
    int32_t& at(int32_t x, int32_t y) { return sums_[std::size_t(y) * (w_ + 1) + x]; }
    int32_t sum(int32_t x, int32_t y, int32_t w, int32_t h) {
        // Both subtracted strips contain the top-left corner, so it is added back once. In a fully
        // taken 4 x 4 bin, the 2 x 2 window at (1, 1) gives 9 - 3 - 3 + 1 = 4.
        return at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y);
    }

    int32_t w_, h_;
    std::vector<uint8_t> taken_;
    std::vector<int32_t> sums_;
};

}  // namespace

// Two counts, then 2 words per page and 6 per place, as 64-bit integers in the machine's own byte
// order. One page with two places makes 2 + 2 + 12 = 16 words, or 128 bytes. decode_remembered
// relies on this field order, so the two must change together.
std::vector<uint8_t> encode_remembered(const RememberedLayout& layout) {
    std::vector<int64_t> words{static_cast<int64_t>(layout.pages.size()), static_cast<int64_t>(layout.places.size())};
    for (const auto& p : layout.pages) words.insert(words.end(), {p.width, p.height});
    for (const auto& p : layout.places)
        words.insert(words.end(), {static_cast<int64_t>(p.region.low), static_cast<int64_t>(p.region.high), p.page, p.x,
                                   p.y, p.rotated ? 1 : 0});
    std::vector<uint8_t> bytes(words.size() * sizeof(int64_t));
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

std::optional<RememberedLayout> decode_remembered(std::span<const uint8_t> bytes) {
    if (bytes.size() % sizeof(int64_t) != 0 || bytes.size() < 2 * sizeof(int64_t)) return std::nullopt;
    std::vector<int64_t> w(bytes.size() / sizeof(int64_t));
    std::memcpy(w.data(), bytes.data(), bytes.size());
    const int64_t pages = w[0], places = w[1];
    // Bound both counts by the words present before the size sum, which could otherwise wrap.
    const auto words = int64_t(w.size());
    if (pages < 0 || places < 0 || pages > words || places > words || words != 2 + 2 * pages + 6 * places)
        return std::nullopt;
    RememberedLayout layout;
    std::size_t at = 2;
    auto side = [](int64_t v) { return v >= 0 && v <= INT32_MAX; };
    for (int64_t i = 0; i < pages; ++i, at += 2) {
        if (!side(w[at]) || !side(w[at + 1])) return std::nullopt;
        layout.pages.push_back({int32_t(w[at]), int32_t(w[at + 1])});
    }
    for (int64_t i = 0; i < places; ++i, at += 6) {
        if (w[at + 2] < 0 || w[at + 2] >= pages || !side(w[at + 3]) || !side(w[at + 4]) || (w[at + 5] & ~1) != 0)
            return std::nullopt;
        layout.places.push_back({{uint64_t(w[at]), uint64_t(w[at + 1])},
                                 uint32_t(w[at + 2]),
                                 int32_t(w[at + 3]),
                                 int32_t(w[at + 4]),
                                 w[at + 5] != 0});
    }
    return layout;
}

// regions is indexed by the item numbers in pages, so it must follow the order of the items that
// were laid out.
RememberedLayout remember_layout(std::span<const pack::PageLayout> pages, std::span<const Hash128> regions) {
    RememberedLayout layout;
    for (uint32_t p = 0; p < pages.size(); ++p) {
        layout.pages.push_back({pages[p].width, pages[p].height});
        for (const pack::PlacedItem& i : pages[p].items)
            layout.places.push_back({regions[i.item], p, i.x, i.y, i.rotated});
    }
    return layout;
}

std::optional<std::vector<pack::PageLayout>> stable_layout(const RememberedLayout& previous,
                                                           std::span<const Hash128> regions,
                                                           std::span<const pack::LayoutItem> items,
                                                           const pack::LayoutOptions& options) {
    if (previous.pages.empty()) return std::nullopt;
    std::unordered_map<Hash128, const RememberedLayout::Place*, Hash128Hasher> where;
    for (const auto& p : previous.places) where.emplace(p.region, &p);
    const int32_t pad = options.padding, border = options.border;
    std::vector<pack::PageLayout> pages(previous.pages.size());
    std::vector<Occupancy> taken;
    // A page may grow up to the largest size to take new items; it never
    // shrinks, so that what stays keeps its place.
    const int32_t binW = pack::bin_side(options.max_width, options), binH = pack::bin_side(options.max_height, options);
    if (binW <= 0 || binH <= 0 || int64_t{binW} * binH > kLargestBin) return std::nullopt;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        pages[p].width = previous.pages[p].width;
        pages[p].height = previous.pages[p].height;
        // A record of pages the options do not allow is not one this build could use.
        if (pages[p].width < 1 || pages[p].height < 1 || pages[p].width > options.max_width ||
            pages[p].height > options.max_height)
            return std::nullopt;
        taken.emplace_back(binW, binH);
    }
    // Remembered places first, so that new items only take what is free.
    std::vector<uint32_t> fresh;
    std::vector<bool> claimed(previous.places.size(), false);
    for (uint32_t i = 0; i < items.size(); ++i) {
        const auto it = where.find(regions[i]);
        if (it == where.end() || claimed[it->second - previous.places.data()]) {
            fresh.push_back(i);
            continue;
        }
        const RememberedLayout::Place& place = *it->second;
        claimed[&place - previous.places.data()] = true;
        const int32_t w = place.rotated ? items[i].h : items[i].w, h = place.rotated ? items[i].w : items[i].h;
        if (place.x < border || place.y < border || int64_t{place.x} + w + border > pages[place.page].width ||
            int64_t{place.y} + h + border > pages[place.page].height)
            return std::nullopt;
        taken[place.page].take(place.x - border, place.y - border, w + pad, h + pad);
        pages[place.page].items.push_back({i, place.x, place.y, place.rotated});
    }
    // Many new items are better served by a search than by first-fit.
    if (fresh.size() > kMostNewItems) return std::nullopt;
    for (uint32_t i : fresh) {
        bool placed = false;
        for (std::size_t p = 0; p < pages.size() && !placed; ++p) {
            for (const bool rotated : {false, true}) {
                if (rotated && !options.rotate) break;
                const int32_t w = rotated ? items[i].h : items[i].w, h = rotated ? items[i].w : items[i].h;
                if (const auto spot = taken[p].find(w + pad, h + pad)) {
                    taken[p].take(spot->first, spot->second, w + pad, h + pad);
                    pages[p].items.push_back({i, spot->first + border, spot->second + border, rotated});
                    // The page as the layout search would round it.
                    const pack::PageSize size = pack::rounded_page(
                        std::max(pages[p].width, pack::page_side(spot->first + w + pad, options)),
                        std::max(pages[p].height, pack::page_side(spot->second + h + pad, options)), options);
                    if (size.width > options.max_width || size.height > options.max_height) return std::nullopt;
                    pages[p].width = size.width, pages[p].height = size.height;
                    placed = true;
                    break;
                }
            }
        }
        if (!placed) return std::nullopt;
    }
    for (pack::PageLayout& page : pages)
        std::sort(page.items.begin(), page.items.end(),
                  [](const pack::PlacedItem& a, const pack::PlacedItem& b) { return a.item < b.item; });
    // A page left without items is dropped, and later items renumbered.
    std::erase_if(pages, [](const pack::PageLayout& p) { return p.items.empty(); });
    return pages;
}

}  // namespace quench::tool::project
