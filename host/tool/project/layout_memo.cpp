#include "project/layout_memo.hpp"

#include <cstring>
#include <string>

namespace quench::tool::project {

std::string layout_options_text(const pack::PackSettings& settings, std::string_view version) {
    const pack::LayoutOptions& l = settings.layout;
    std::string text = "quench " + std::string(version) + "\n";
    const int32_t options[] = {l.max_width, l.max_height, l.padding, l.border,
                               l.rotate,    l.pot,        l.square,  settings.extrude};
    text.append(reinterpret_cast<const char*>(options), sizeof options);
    return text;
}

Hash128 layout_key(std::span<const pack::LayoutItem> items, const pack::PackSettings& settings,
                   std::string_view version) {
    std::string text = layout_options_text(settings, version);
    for (const pack::LayoutItem& item : items) {
        text.append(reinterpret_cast<const char*>(&item.w), sizeof item.w);
        text.append(reinterpret_cast<const char*>(&item.h), sizeof item.h);
    }
    return hash_text(text);
}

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
    if (bytes.size() % sizeof(int32_t) != 0) return std::nullopt;
    std::vector<int32_t> words(bytes.size() / sizeof(int32_t));
    std::memcpy(words.data(), bytes.data(), bytes.size());
    std::size_t at = 0;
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
            if (item < 0 || static_cast<std::size_t>(item) >= count || placed[item]) return std::nullopt;
            placed[item] = true;
            i.item = static_cast<uint32_t>(item);
            i.rotated = rotated != 0;
        }
    }
    if (at != words.size()) return std::nullopt;
    for (bool p : placed)
        if (!p) return std::nullopt;
    return pages;
}

}  // namespace quench::tool::project
