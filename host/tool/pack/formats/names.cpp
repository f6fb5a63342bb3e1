/*
 * Builds frame names from input paths, orders them, and gathers those that end in a number into
 * animations. order_frames drives the work: it sorts the frames with natural_less, numbered_groups
 * then splits each name through split_number and collects equal stems, and the resulting frame
 * indexes go into the atlas. Those indexes are positions in the sorted frame list, so the sort has
 * to come first and nothing may reorder the frames afterwards. frame_name stands apart: nothing
 * else here calls it.
 */
#include "pack/formats/names.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quench::tool::pack::formats {

namespace {

// Tests the ASCII range directly, because std::isdigit is undefined for a negative char, which a
// UTF-8 byte can be.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool ends_with_png(std::string_view name) noexcept {
    if (name.size() < 4) return false;
    const std::string_view ext = name.substr(name.size() - 4);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return ext[0] == '.' && lower(ext[1]) == 'p' && lower(ext[2]) == 'n' && lower(ext[3]) == 'g';
}

// 18 digits always fit in an int64_t.
constexpr std::size_t kMaxNumberDigits = 18;

}  // namespace

std::string frame_name(std::string_view path, const NameOptions& options) {
    std::string name = options.prefix;
    if (options.strip_extension.value_or(false)) {
        const std::size_t slash = path.rfind('/');
        const std::size_t dot = path.rfind('.');
        // A dot that starts the file name (".hidden") is not an extension.
        const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
        // Only the last extension goes ("walk.01.png" becomes "walk.01"), and a dot in a folder
        // name is kept: in "v1.2/walk" the dot is at 2 and base is 5.
        if (dot != std::string_view::npos && dot > base) path = path.substr(0, dot);
    }
    name += path;
    return name;
}

bool natural_less(std::string_view a, std::string_view b) noexcept {
    std::size_t i = 0, j = 0;
    int zeros = 0;  // at the first number that differs only in leading zeros: -1 when a has fewer
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            // The digits are never converted to a number, so a run of any length cannot overflow.
            // A run of zeros alone leaves no digits, which makes "0" and "00" equal in value.
            std::size_t si = i, sj = j;
            while (si < a.size() && a[si] == '0') ++si;
            while (sj < b.size() && b[sj] == '0') ++sj;
            std::size_t ei = si, ej = sj;
            while (ei < a.size() && is_digit(a[ei])) ++ei;
            while (ej < b.size() && is_digit(b[ej])) ++ej;
            // Without leading zeros, the longer number is the larger.
            if (ei - si != ej - sj) return ei - si < ej - sj;
            const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
            if (c != 0) return c < 0;
            // Kept only as a tie-breaker, since a later difference outweighs it: "a01b1" sorts
            // before "a1b2" because 1 < 2, although its first number has more zeros.
            if (zeros == 0 && si - i != sj - j) zeros = si - i < sj - j ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        // Unsigned, so bytes above 127 sort after ASCII whether or not char is signed.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb;
        ++i, ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return zeros < 0;
}

std::optional<NumberedName> split_number(std::string_view name, Numbering rule) {
    if (rule == Numbering::None) return std::nullopt;
    if (ends_with_png(name)) name.remove_suffix(4);
    std::size_t start = name.size();
    while (start > 0 && is_digit(name[start - 1])) --start;
    const std::size_t digits = name.size() - start;
    // Leading zeros count too, so a run of 19 digits is refused even when its value is small.
    if (digits == 0 || digits > kMaxNumberDigits) return std::nullopt;
    int64_t number = 0;
    for (std::size_t k = start; k < name.size(); ++k) number = number * 10 + (name[k] - '0');
    std::string_view stem = name.substr(0, start);
    if (rule == Numbering::Underscore) {
        if (stem.size() < 2 || stem.back() != '_' || number > INT32_MAX) return std::nullopt;
        stem.remove_suffix(1);
        return NumberedName{std::string(stem), number};
    }
    if (!stem.empty() && (stem.back() == '_' || stem.back() == '-' || stem.back() == '.' || stem.back() == ' '))
        stem.remove_suffix(1);
    // "walk/01.png" belongs to "walk".
    while (!stem.empty() && stem.back() == '/') stem.remove_suffix(1);
    if (stem.empty()) return std::nullopt;
    return NumberedName{std::string(stem), number};
}

std::vector<NumberedGroup> numbered_groups(std::size_t count, const std::function<std::string_view(std::size_t)>& name,
                                           Numbering rule) {
    std::vector<NumberedGroup> groups;
    std::unordered_map<std::string, uint32_t> byStem;
    for (uint32_t i = 0; i < count; ++i) {
        std::optional<NumberedName> n = split_number(name(i), rule);
        if (!n) continue;
        // emplace copies the stem into the map before the next line moves it away. The map stores
        // an index, since push_back can relocate the groups, and a known stem keeps the index it
        // has.
        auto [it, fresh] = byStem.emplace(n->stem, static_cast<uint32_t>(groups.size()));
        if (fresh) groups.push_back({std::move(n->stem), {}});
        groups[it->second].members.emplace_back(n->number, i);
    }
    // One numbered frame alone is a sprite, not an animation, except where
    // the engine's tooling gives every "_N" name an index.
    const std::size_t fewest = rule == Numbering::Underscore ? 1 : 2;
    // Erasing shifts the groups and makes the indexes in byStem stale, so it waits until every
    // name is placed.
    std::erase_if(groups, [&](const NumberedGroup& g) { return g.members.size() < fewest; });
    return groups;
}

void order_frames(Atlas& atlas, Numbering rule) {
    std::vector<Frame>& frames = atlas.frames;
    std::sort(frames.begin(), frames.end(),
              [](const Frame& a, const Frame& b) { return natural_less(a.name, b.name); });
    atlas.animations.clear();
    // Clears the marks of an earlier grouping; -1 stays on frames that end up in no animation.
    for (Frame& f : frames) f.animation = -1, f.number = -1;
    if (rule == Numbering::None) return;

    std::vector<NumberedGroup> groups = numbered_groups(
        frames.size(), [&](std::size_t i) -> std::string_view { return frames[i].name; }, rule);
    std::sort(groups.begin(), groups.end(),
              [](const NumberedGroup& a, const NumberedGroup& b) { return natural_less(a.stem, b.stem); });
    for (NumberedGroup& g : groups) {
        // Equal numbers ("walk_1", "walk_01") keep the frames' natural order.
        std::sort(g.members.begin(), g.members.end());
        Animation a{std::move(g.stem), {}};
        a.frames.reserve(g.members.size());
        for (const auto& [number, frame] : g.members) {
            // The size before the push_back below is the index this animation will get.
            frames[frame].animation = static_cast<int32_t>(atlas.animations.size());
            frames[frame].number = number;
            a.frames.push_back(frame);
        }
        atlas.animations.push_back(std::move(a));
    }
}

}  // namespace quench::tool::pack::formats
