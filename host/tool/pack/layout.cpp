#include "pack/layout.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

namespace quench::tool::pack {

const char* sort_order_name(SortOrder order) noexcept {
    switch (order) {
        case SortOrder::Area: return "area";
        case SortOrder::Perimeter: return "perimeter";
        case SortOrder::LongSide: return "long-side";
        case SortOrder::ShortSide: return "short-side";
        case SortOrder::Width: return "width";
        case SortOrder::Height: return "height";
    }
    return "?";
}

namespace {

constexpr std::size_t kHeuristicCount = std::size(kHeuristics);
constexpr std::size_t kComboCount = kHeuristicCount * std::size(kSortOrders);
// Widths tried by the first round of the single-page search, and by the
// second around the best width of the first; combinations in the first round.
constexpr int kWidthSteps = 12;
constexpr int kRefineSteps = 8;
constexpr std::size_t kScoutCombos = 10;
// The height search stops once it brackets the smallest fitting height this
// closely (a fraction of the height); cropping the page recovers most of it.
constexpr int32_t kHeightTolerance = 512;
// Steps of the climb, in thousandths of the current height.
constexpr int32_t kClimb[] = {10, 10, 20, 30, 40, 60, 100, 200, 400, 1000};

int32_t ceil_pot(int32_t v) {
    int32_t p = 1;
    while (p < v) p <<= 1;
    return p;
}
int32_t floor_pot(int32_t v) {
    int32_t p = 1;
    while (p <= v / 2) p <<= 1;
    return p;
}

struct Slot {
    int32_t w, h;
};

// Everything the searches share: the items as slots (each carries the padding
// on its right and bottom; the bin is wider by the padding so that the last
// column's padding falls off the page), and the page geometry.
struct Problem {
    std::vector<Slot> slots;  // by item index
    LayoutOptions options;
    int32_t max_w = 0, max_h = 0;  // the largest page allowed

    int32_t bin(int32_t page) const { return page - 2 * options.border + options.padding; }
    int32_t page(int32_t bin) const { return bin + 2 * options.border - options.padding; }

    // Smallest bin height that can take slot s in a bin binW wide, or -1.
    int32_t min_bin_height(const Slot& s, int32_t binW) const {
        int32_t best = -1;
        if (s.w <= binW) best = s.h;
        if (options.rotate && s.h <= binW && (best < 0 || s.w < best)) best = s.w;
        return best;
    }
};

struct Trial {
    std::vector<PlacedItem> placed;  // bin coordinates
    int64_t area = 0;                // slot area placed
};

// Packs `order` into a binW x binH bin. With allOrNothing, gives up at the
// first item that does not fit.
bool pack_into(const Problem& problem, std::span<const uint32_t> order, Heuristic heuristic, int32_t binW,
               int32_t binH, bool allOrNothing, Trial& trial) {
    trial.placed.clear();
    trial.area = 0;
    MaxRectsBin bin(binW, binH, problem.options.rotate);
    for (uint32_t item : order) {
        const Slot& s = problem.slots[item];
        const std::optional<Placement> p = bin.insert(s.w, s.h, heuristic);
        if (!p) {
            if (allOrNothing) return false;
            continue;
        }
        trial.placed.push_back({item, p->x, p->y, p->rotated});
        trial.area += int64_t{s.w} * s.h;
    }
    return true;
}

// The page that holds a trial: cropped to what it uses, then rounded as the
// options demand, with items moved to page coordinates.
PageLayout make_page(const Problem& problem, const Trial& trial, Heuristic heuristic, SortOrder order) {
    const LayoutOptions& o = problem.options;
    PageLayout page;
    page.heuristic = heuristic;
    page.order = order;
    int32_t right = 0, bottom = 0;
    for (const PlacedItem& p : trial.placed) {
        const Slot& s = problem.slots[p.item];
        right = std::max(right, p.x + (p.rotated ? s.h : s.w));
        bottom = std::max(bottom, p.y + (p.rotated ? s.w : s.h));
        page.items.push_back({p.item, p.x + o.border, p.y + o.border, p.rotated});
    }
    page.width = problem.page(right);
    page.height = problem.page(bottom);
    if (o.pot) page.width = ceil_pot(page.width), page.height = ceil_pot(page.height);
    if (o.square) page.width = page.height = std::max(page.width, page.height);
    std::sort(page.items.begin(), page.items.end(),
              [](const PlacedItem& a, const PlacedItem& b) { return a.item < b.item; });
    return page;
}

std::vector<std::vector<uint32_t>> sorted_orders(const Problem& problem, std::span<const uint32_t> items) {
    std::vector<std::vector<uint32_t>> orders;
    for (SortOrder order : kSortOrders) {
        auto key = [&](uint32_t i) -> std::pair<int64_t, int64_t> {
            const Slot& s = problem.slots[i];
            const int64_t lo = std::min(s.w, s.h), hi = std::max(s.w, s.h);
            switch (order) {
                case SortOrder::Area: return {int64_t{s.w} * s.h, hi};
                case SortOrder::Perimeter: return {int64_t{s.w} + s.h, hi};
                case SortOrder::LongSide: return {hi, lo};
                case SortOrder::ShortSide: return {lo, hi};
                case SortOrder::Width: return {s.w, s.h};
                case SortOrder::Height: return {s.h, s.w};
            }
            return {};
        };
        std::vector<uint32_t> sorted(items.begin(), items.end());
        std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return key(a) > key(b); });
        orders.push_back(std::move(sorted));
    }
    return orders;
}

// One task of the single-page search: a combination of heuristic and order,
// and a family of page sizes that grow in area with the index.
struct Family {
    int32_t width = 0;  // 0: square pages
    int32_t first = 0;  // smallest side the family varies
    int32_t count = 0;  // number of sizes

    std::pair<int32_t, int32_t> size(const LayoutOptions& o, int32_t i) const {
        const int32_t side = o.pot ? first << i : first + i;
        return width == 0 ? std::pair{side, side} : std::pair{width, side};
    }
};

struct Candidate {
    int64_t page_area = 0;  // of the searched size, before cropping
    int64_t cropped_area = 0;
    std::size_t task = 0;
    PageLayout page;
    bool operator<(const Candidate& o) const {
        return std::tie(page_area, cropped_area, task) < std::tie(o.page_area, o.cropped_area, o.task);
    }
};

// The families of page sizes that could hold `items` on one page, or none.
std::vector<Family> families(const Problem& problem, std::span<const uint32_t> items, int64_t slotArea,
                             const std::vector<int32_t>& widths) {
    const LayoutOptions& o = problem.options;
    std::vector<Family> out;
    for (int32_t width : widths) {
        // The smallest side that leaves room for the slot area and every slot.
        auto smallest = [&](int32_t binW) -> int64_t {
            if (binW <= 0) return -1;
            int64_t need = (slotArea + binW - 1) / binW;
            for (uint32_t i : items) {
                const int32_t h = problem.min_bin_height(problem.slots[i], binW);
                if (h < 0) return -1;
                need = std::max<int64_t>(need, h);
            }
            return need;
        };
        Family f{width, 0, 0};
        const int32_t limit = width == 0 ? std::min(problem.max_w, problem.max_h) : problem.max_h;
        if (width == 0) {
            // Square: the side must satisfy its own area bound.
            int32_t side = problem.page(static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(slotArea)))));
            side = std::max(side, 1);
            while (side <= limit) {
                const int64_t need = smallest(problem.bin(side));
                if (need >= 0 && problem.page(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX / 2))) <= side) break;
                ++side;
            }
            f.first = side;
        } else {
            const int64_t need = smallest(problem.bin(width));
            if (need < 0) continue;
            f.first = problem.page(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX / 2)));
        }
        f.first = std::max(f.first, 1);
        if (o.pot) f.first = ceil_pot(f.first);
        if (f.first > limit) continue;
        f.count = o.pot ? 1 : limit - f.first + 1;
        if (o.pot) {
            while ((f.first << f.count) <= limit) ++f.count;
        }
        out.push_back(f);
    }
    return out;
}

// The combinations (sort order * kHeuristicCount + heuristic) in the order the
// search starts them: those that win most often first, so that the others can
// give up early: bottom-left and contact point on height order, then all but
// best long side on area order, then bottom-left and contact point on long
// side, perimeter, short side and width order, then best short side and best
// area on those and on height, and best long side last on every order. A tie
// between equal pages goes to the earlier task, so reordering can change the
// atlas, not only the time.
constexpr std::size_t kComboPriority[kComboCount] = {28, 29, 3,  4,  0,  2,  13, 14, 8,  9,
                                                     18, 19, 23, 24, 10, 12, 5,  7,  15, 17,
                                                     20, 22, 25, 27, 1,  6,  11, 16, 21, 26};

constexpr bool is_permutation_of_combos(const std::size_t (&order)[kComboCount]) {
    bool seen[kComboCount] = {};
    for (std::size_t combo : order) {
        if (combo >= kComboCount || seen[combo]) return false;
        seen[combo] = true;
    }
    return true;
}
static_assert(is_permutation_of_combos(kComboPriority), "kComboPriority must name every combination once");

// Runs the tasks (combination x family): each climbs its family from the area
// bound to the smallest size that takes every item, and gives up as soon as
// its sizes are all larger than the best found so far. Giving up depends on
// timing, but only tasks that could not win give up, so the winner does not.
// `fams` are started in the order given.
void run_search(const Problem& problem, const std::vector<std::vector<uint32_t>>& orders,
                const std::vector<Family>& fams, const ParallelFor& parallel, std::optional<Candidate>& best,
                std::size_t& taskBase, std::size_t combos = kComboCount) {
    const LayoutOptions& o = problem.options;
    const std::size_t taskCount = fams.size() * combos;
    std::atomic<int64_t> bestArea{best ? best->page_area : INT64_MAX};
    std::vector<std::optional<Candidate>> results(taskCount);

    parallel(taskCount, [&](std::size_t task) {
        const Family& fam = fams[task / combos];
        const std::size_t combo = kComboPriority[task % combos];
        const Heuristic heuristic = kHeuristics[combo % kHeuristicCount];
        const SortOrder sortOrder = kSortOrders[combo / kHeuristicCount];
        const std::vector<uint32_t>& order = orders[combo / kHeuristicCount];
        auto area = [&](int32_t i) {
            const auto [w, h] = fam.size(o, i);
            return int64_t{w} * h;
        };
        Trial trial, fitting;
        int32_t lo = -1, hi = fam.count;  // lo never fits, hi always does (or is past the end)
        bool found = false;
        auto probe = [&](int32_t i) {
            const auto [w, h] = fam.size(o, i);
            if (pack_into(problem, order, heuristic, problem.bin(w), problem.bin(h), true, trial)) {
                hi = i, found = true;
                std::swap(trial, fitting);
            } else {
                lo = i;
            }
        };
        auto abandoned = [&] { return area(lo + 1) > bestArea.load(std::memory_order_relaxed); };
        // Climb in growing steps (most layouts fit within a few percent of the
        // area bound), then bisect the last step.
        for (std::size_t step = 0; !found && hi - lo > 1; ++step) {
            if (abandoned()) return;
            const int32_t base = fam.size(o, std::max(lo, 0)).second;
            const int32_t climb = kClimb[std::min(step, std::size(kClimb) - 1)];
            const int32_t jump = o.pot ? 1 : std::max<int32_t>(1, base * climb / 1000);
            probe(std::min(fam.count - 1, lo + jump));
        }
        while (found && hi - lo > 1) {
            if (abandoned()) return;
            if (!o.pot && int64_t{hi - lo} * kHeightTolerance <= fam.size(o, hi).second) break;
            probe(lo + (hi - lo) / 2);
        }
        if (!found) return;
        const int64_t a = area(hi);
        int64_t seen = bestArea.load(std::memory_order_relaxed);
        while (a < seen && !bestArea.compare_exchange_weak(seen, a, std::memory_order_relaxed)) {
        }
        Candidate c;
        c.page_area = a;
        c.task = taskBase + task;
        c.page = make_page(problem, fitting, heuristic, sortOrder);
        c.cropped_area = int64_t{c.page.width} * c.page.height;
        results[task] = std::move(c);
    });
    for (auto& r : results) {
        if (r && (!best || *r < *best)) best = std::move(r);
    }
    taskBase += taskCount;
}

// Widths spread geometrically over [lo, hi].
std::vector<int32_t> spread(int32_t lo, int32_t hi, int steps) {
    std::vector<int32_t> out;
    if (lo > hi) return out;
    for (int k = 0; k < steps; ++k) {
        const double t = steps == 1 ? 0.0 : static_cast<double>(k) / (steps - 1);
        const auto w = static_cast<int32_t>(std::lround(lo * std::pow(static_cast<double>(hi) / lo, t)));
        if (out.empty() || out.back() != w) out.push_back(w);
    }
    return out;
}

// The widths by their distance from `middle`, nearest first.
std::vector<int32_t> nearest_first(std::vector<int32_t> widths, int32_t middle) {
    std::stable_sort(widths.begin(), widths.end(),
                     [&](int32_t a, int32_t b) { return std::abs(a - middle) < std::abs(b - middle); });
    return widths;
}

std::optional<PageLayout> single_page(const Problem& problem, std::span<const uint32_t> items,
                                      const ParallelFor& parallel) {
    const LayoutOptions& o = problem.options;
    int64_t slotArea = 0;
    for (uint32_t i : items) slotArea += int64_t{problem.slots[i].w} * problem.slots[i].h;
    if (slotArea > int64_t{problem.bin(problem.max_w)} * problem.bin(problem.max_h)) return std::nullopt;
    const auto orders = sorted_orders(problem, items);

    std::optional<Candidate> best;
    std::size_t taskBase = 0;
    auto search = [&](std::vector<int32_t> widths, std::size_t combos = kComboCount) {
        run_search(problem, orders, families(problem, items, slotArea, widths), parallel, best, taskBase, combos);
    };
    const double side = std::sqrt(static_cast<double>(slotArea));
    if (o.square) {
        search({0});
    } else if (o.pot) {
        std::vector<int32_t> widths;
        for (int32_t w = 1; w <= problem.max_w; w <<= 1) widths.push_back(w);
        search(nearest_first(widths, problem.page(static_cast<int32_t>(side))));
    } else {
        // Pages far from square rarely win: search around the square with the
        // combinations that win most often, then close around the best width
        // with all of them.
        const int32_t lo = std::max(1, problem.page(static_cast<int32_t>(side * 0.7)));
        const int32_t hi = std::min(problem.max_w, std::max(lo, problem.page(static_cast<int32_t>(side * 1.6))));
        const int32_t middle = problem.page(static_cast<int32_t>(side));
        search(nearest_first(spread(std::min(lo, problem.max_w), hi, kWidthSteps), middle), kScoutCombos);
        // Wide items or a low height limit may need the full width.
        if (!best) search({problem.max_w});
        if (best) {
            const int32_t w = best->page.width;
            search(nearest_first(spread(std::max(1, w * 24 / 25), std::min(problem.max_w, w * 26 / 25), kRefineSteps), w));
        }
    }
    if (!best) return std::nullopt;
    return std::move(best->page);
}

// Fills one page of the largest size with the combination that places the
// most area.
PageLayout fill_page(const Problem& problem, std::span<const uint32_t> items, const ParallelFor& parallel) {
    const auto orders = sorted_orders(problem, items);
    std::vector<Trial> trials(kComboCount);
    parallel(kComboCount, [&](std::size_t combo) {
        pack_into(problem, orders[combo / kHeuristicCount], kHeuristics[combo % kHeuristicCount],
                  problem.bin(problem.max_w), problem.bin(problem.max_h), false, trials[combo]);
    });
    std::size_t best = 0;
    for (std::size_t c = 1; c < kComboCount; ++c) {
        if (trials[c].area > trials[best].area) best = c;
    }
    return make_page(problem, trials[best], kHeuristics[best % kHeuristicCount],
                     kSortOrders[best / kHeuristicCount]);
}

}  // namespace

std::vector<PageLayout> find_layout(std::span<const LayoutItem> items, const LayoutOptions& options,
                                    const ParallelFor& parallel) {
    if (options.max_width < 1 || options.max_height < 1 || options.padding < 0 || options.border < 0 ||
        options.max_width > (1 << 20) || options.max_height > (1 << 20) || options.padding > (1 << 16) ||
        options.border > (1 << 16)) {
        throw InvalidLayoutOptions("page limits must lie in 1..1048576 and gaps in 0..65536");
    }
    Problem problem;
    problem.options = options;
    problem.max_w = options.pot ? floor_pot(options.max_width) : options.max_width;
    problem.max_h = options.pot ? floor_pot(options.max_height) : options.max_height;
    if (options.square) problem.max_w = problem.max_h = std::min(problem.max_w, problem.max_h);

    const int32_t binW = problem.bin(problem.max_w), binH = problem.bin(problem.max_h);
    for (uint32_t i = 0; i < items.size(); ++i) {
        const LayoutItem& it = items[i];
        if (it.w < 1 || it.h < 1 || it.w > (1 << 20) || it.h > (1 << 20)) {
            throw ItemTooLarge(i, "item " + std::to_string(i) + " has no area or is too large");
        }
        const Slot s{it.w + options.padding, it.h + options.padding};
        const bool fits = (s.w <= binW && s.h <= binH) || (options.rotate && s.h <= binW && s.w <= binH);
        if (!fits) {
            throw ItemTooLarge(i, std::to_string(it.w) + "x" + std::to_string(it.h) + " does not fit on a " +
                                      std::to_string(problem.max_w) + "x" + std::to_string(problem.max_h) +
                                      " page");
        }
        problem.slots.push_back(s);
    }

    std::vector<PageLayout> pages;
    std::vector<uint32_t> remaining(items.size());
    std::iota(remaining.begin(), remaining.end(), 0u);
    while (!remaining.empty()) {
        // Fill a page of the largest size; when that takes every item left,
        // search for the smallest page instead (it exists: this one).
        PageLayout page = fill_page(problem, remaining, parallel);
        if (page.items.size() == remaining.size()) {
            if (std::optional<PageLayout> last = single_page(problem, remaining, parallel)) page = std::move(*last);
            pages.push_back(std::move(page));
            break;
        }
        std::vector<bool> placed(items.size());
        for (const PlacedItem& p : page.items) placed[p.item] = true;
        std::erase_if(remaining, [&](uint32_t i) { return placed[i]; });
        pages.push_back(std::move(page));
    }
    return pages;
}

}  // namespace quench::tool::pack
