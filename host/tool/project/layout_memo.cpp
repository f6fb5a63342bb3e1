/*
 * Stores the result of a layout search as a flat record of 32-bit words and rebuilds it when the
 * same problem comes up again. remembered_lay_out hashes the options, the version and the item
 * sizes into a key, looks it up, and decodes what it finds; a missing or unusable record leads to
 * a real search whose pages replace the memo's contents. Only the pages are stored: laid_out_from
 * computes the gaps, the turn direction and the areas again from the current settings and regions.
 */
#include "project/layout_memo.hpp"

#include <cstring>
#include <string>

namespace quench::tool::project {

std::string layout_options_text(const pack::PackSettings& settings, std::string_view version) {
    const pack::LayoutOptions& l = settings.layout;
    std::string text = "quench " + std::string(version) + "\n";
    // The options go in as raw fixed-width integers, so the result contains zero bytes and must be
    // handled by length, not as a terminated string. An option that influences the layout but is
    // missing here would let an outdated layout be reused.
    const int32_t options[] = {l.max_width, l.max_height, l.padding, l.border,
                               l.rotate,    l.pot,        l.square,  settings.extrude};
    text.append(reinterpret_cast<const char*>(options), sizeof options);
    return text;
}

namespace {

Hash128 layout_key(const pack::Trimmed& trimmed, const pack::PackSettings& settings, std::string_view version) {
    const pack::PageGaps gaps{settings.layout.padding, settings.extrude};
    std::string text = layout_options_text(settings, version);
    // Region order is part of the key, because a placed item refers to its region by index; the
    // same sizes in another order must not find this record.
    for (const pack::Region& r : trimmed.set.regions) {
        const pack::LayoutItem item = pack::layout_item(r.w, r.h, gaps);
        text.append(reinterpret_cast<const char*>(&item.w), sizeof item.w);
        text.append(reinterpret_cast<const char*>(&item.h), sizeof item.h);
    }
    return hash_text(text);
}

// One word for the page count, then five words per page and four per placed item. A single page
// with two items takes 1 + 5 + 2 * 4 = 14 words, or 56 bytes. decode_pages reads the same
// sequence, so the two must change together.
std::vector<uint8_t> encode_pages(const std::vector<pack::PageLayout>& pages) {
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
    if (bytes.size() % sizeof(int32_t) != 0) return std::nullopt;
    std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
    std::memcpy(words.data(), bytes.data(), bytes.size());
    std::size_t at = 0;
    // Reads one word and refuses to go past the end, so a truncated record fails instead of being
    // read beyond its data.
    auto next = [&](int32_t& v) {
        if (at >= words.size()) return false;
        v = words[at++];
        return true;
    };
    int32_t pageCount = 0;
    if (!next(pageCount) || pageCount < 0) return std::nullopt;
    std::vector<pack::PageLayout> pages(static_cast<std::size_t>(pageCount));
    std::vector<bool> placed(count, false);
    for (pack::PageLayout& p : pages) {
        int32_t heuristic = 0, order = 0, items = 0;
        if (!next(p.width) || !next(p.height) || !next(heuristic) || !next(order) || !next(items) || items < 0)
            return std::nullopt;
        p.heuristic = static_cast<pack::Heuristic>(heuristic);
        p.order = static_cast<pack::SortOrder>(order);
        p.items.resize(static_cast<std::size_t>(items));
        for (pack::PlacedItem& i : p.items) {
            int32_t item = 0, rotated = 0;
            if (!next(item) || !next(i.x) || !next(i.y) || !next(rotated)) return std::nullopt;
            // Rejects an index outside the current regions and one that was placed before; the
            // range test has to come first because it guards the access to `placed`.
            if (item < 0 || static_cast<std::size_t>(item) >= count || placed[item]) return std::nullopt;
            placed[item] = true;
            i.item = static_cast<uint32_t>(item);
            i.rotated = rotated != 0;
        }
    }
    // Leftover words mean that the counts and the contents disagree, so the record is refused as a
    // whole.
    if (at != words.size()) return std::nullopt;
    for (bool p : placed)
        if (!p) return std::nullopt;
    return pages;
}

}  // namespace

pack::LaidOut laid_out_from(std::vector<pack::PageLayout> pages, const pack::Trimmed& trimmed,
                            const pack::PackSettings& settings) {
    pack::LaidOut out;
    out.gaps = {settings.layout.padding, settings.extrude};
    // Reads through `settings.format.format`, so a format must have been chosen before this is
    // called.
    out.counter_clockwise = settings.format.format->capabilities.rotation == pack::formats::Turn::CounterClockwise;
    out.pages = std::move(pages);
    // Widened before multiplying: 65536 * 65536 would not fit in 32 bits. Gaps are not counted in
    // the packed area.
    for (const pack::Region& r : trimmed.set.regions) out.packed_area += int64_t{r.w} * r.h;
    for (const pack::PageLayout& p : out.pages) out.page_area += int64_t{p.width} * p.height;
    return out;
}

pack::LaidOut remembered_lay_out(std::span<const pack::PackInput> inputs, const pack::Trimmed& trimmed,
                                 const pack::PackSettings& settings, const ParallelFor& parallel, RecordStore& memo,
                                 std::string_view version, bool& reused) {
    const Hash128 key = layout_key(trimmed, settings, version);
    if (const std::vector<uint8_t>* record = memo.find(key)) {
        if (auto pages = decode_pages(*record, trimmed.set.regions.size())) {
            reused = true;
            return laid_out_from(std::move(*pages), trimmed, settings);
        }
    }
    reused = false;
    pack::LaidOut out = pack::lay_out(inputs, trimmed, settings, parallel);
    // The memo is emptied first and so keeps just the latest layout; returning to earlier options
    // searches again. This happens after lay_out, so a search that throws leaves the old record in
    // place.
    memo = RecordStore();
    memo.put(key, encode_pages(out.pages));
    return out;
}

}  // namespace quench::tool::project
