#include "layout/layout.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "layout/geometry.hpp"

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

const char* orientation_name(Orientation orientation) noexcept {
    switch (orientation) {
    case Orientation::AsGiven: return "as-given";
    case Orientation::Free: return "free";
    case Orientation::Portrait: return "portrait";
    case Orientation::Landscape: return "landscape";
    }
    return "?";
}

const char* effort_name(Effort effort) noexcept {
    switch (effort) {
    case Effort::Fast: return "fast";
    case Effort::Default: return "default";
    case Effort::Max: return "max";
    }
    return "?";
}

namespace {

constexpr std::size_t kOrderCount = std::size(kSortOrders);
// Widths the first bottom-left round tries per sequence (for six sequences),
// spread over the aspect ratios that can win, as fractions of the side of a
// square of the items' area; sequences whose best page is kept for the dense
// sweep, and how far around its width that sweep reaches (in thousandths).
constexpr int kCoarseWidths = 40;
constexpr double kCoarseLow = 0.55, kCoarseHigh = 1.9;
constexpr std::size_t kDenseSequences = 4;
// The coarse stage first packs every sequence at every few widths (4 apart
// when there are at least 4 * kCoarseSample widths, 2 apart from twice as
// many), and then goes on only with the sequences whose best page is within
// 1 / kCoarseKeepPart of the best sequence's.
constexpr std::size_t kCoarseSample = 5;
constexpr int64_t kCoarseKeepPart = 50;
constexpr int32_t kDenseReach = 40;
// Above this many items only the height order is searched.
constexpr std::size_t kManyItems = 8000;
// The fast search: the height order alone, this many coarse widths (at least
// kFastFloor) within this share of the coarse budget, and one lead swept
// within this share of the dense budget (on large sets, the lead alone), and
// fewer widths for pages of one size.
constexpr int kFastCoarseWidths = 16;
constexpr int kFastFloor = 2;
constexpr int64_t kFastCoarseShare = 12;
constexpr int64_t kFastDenseShare = 40;
constexpr int kFastUniformWidths = 10;
// The maximal search then sweeps the height order's bottom-left layouts at
// every width the coarse stage spans (or as many around the best page's as
// this many item placements allow), in this many chunks.
constexpr int64_t kFullSweepBudget = 20'000'000;
constexpr int kFullSweepChunks = 32;
// Widths of the pages of one size that multipacking tries, from this fraction
// of the largest width up to it.
constexpr int kUniformWidths = 40;
constexpr double kUniformLow = 0.6;
// Item placements each stage may spend in all (the stages scale their widths
// down for large sets so that the layout time grows about linearly).
constexpr int64_t kCoarseBudget = 3'000'000;
constexpr int64_t kDenseBudget = 1'000'000;
constexpr int64_t kScoreBudget = 2'000'000;
constexpr std::size_t kHeuristicCount = std::size(kHeuristics);
constexpr std::size_t kComboCount = kHeuristicCount * kOrderCount;
// The combinations (sort order * kHeuristicCount + heuristic) in the order the
// climbing search starts them: those that win most often first, so that the
// others can give up early: bottom-left and contact point on height order, then
// all but best long side on area order, then bottom-left and contact point on
// long side, perimeter, short side and width order, then best short side and
// best area on those and on height, and best long side last on every order. A
// tie between equal pages goes to the earlier task, so reordering can change
// the atlas, not only the time. The first kScoutCombos scout the widths.
constexpr std::size_t kComboPriority[kComboCount] = {28, 29, 3, 4,  0,  2,  13, 14, 8,  9, 18, 19, 23, 24, 10,
                                                     12, 5,  7, 15, 17, 20, 22, 25, 27, 1, 6,  11, 16, 21, 26};

constexpr bool is_permutation_of_combos(const std::size_t (&order)[kComboCount]) {
    bool seen[kComboCount] = {};
    for (std::size_t combo : order) {
        if (combo >= kComboCount || seen[combo]) return false;
        seen[combo] = true;
    }
    return true;
}
static_assert(is_permutation_of_combos(kComboPriority), "kComboPriority must name every combination once");
constexpr std::size_t kScoutCombos = 10;
constexpr int kWidthSteps = 12;
constexpr int kRefineSteps = 8;
// How many widths either side of the climbing winner's page the polish tries.
constexpr int32_t kPolishReach = 24;
constexpr int kPolishRounds = 3;
// The height search stops once it brackets the smallest fitting height this
// closely (a fraction of the height); cropping the page recovers most of it.
constexpr int32_t kHeightTolerance = 512;
// Steps of the climb, in thousandths of the current height.
constexpr int32_t kClimb[] = {10, 10, 20, 30, 40, 60, 100, 200, 400, 1000};

struct Slot {
    int32_t w, h;
};

// Everything the searches share: the items as slots (each carries the padding
// on its right and bottom; the bin is wider by the padding so that the last
// column's padding falls off the page), and the page geometry.
struct Problem {
    std::vector<Slot> slots;  // by item index
    LayoutOptions options;
    int32_t max_w = 0, max_h = 0;              // the largest page allowed
    const LayoutProgress* progress = nullptr;  // told of every trial packing

    int32_t bin(int32_t page) const { return bin_side(page, options); }
    int32_t page(int32_t bin) const { return page_side(bin, options); }
    // The page that holds a bin's used extent, rounded as the options demand.
    int64_t page_area(int32_t right, int32_t bottom) const {
        const PageSize p = rounded_page(page(right), page(bottom), options);
        return int64_t{p.width} * p.height;
    }

    // Smallest bin height that can take slot s in a bin binW wide, or -1.
    int32_t min_bin_height(const Slot& s, int32_t binW, bool rotate) const {
        int32_t best = -1;
        if (s.w <= binW) best = s.h;
        if (rotate && s.h <= binW && (best < 0 || s.w < best)) best = s.w;
        return best;
    }
};

// The items in one sort order, each turned as its orientation rule says, and
// whether placement may still turn them.
struct Sequence {
    std::vector<uint32_t> items;
    std::vector<Slot> slots;      // as oriented, in sequence order
    std::vector<uint8_t> turned;  // slot is the item turned
    std::vector<Slot> smallest;   // the least width and height from each slot on
    bool place_rotated = false;
    SortOrder order = SortOrder::Area;
    Orientation orientation = Orientation::AsGiven;
};

void finish(Sequence& seq) {
    seq.smallest.resize(seq.slots.size());
    Slot least{INT32_MAX, INT32_MAX};
    for (std::size_t k = seq.slots.size(); k-- > 0;) {
        least = {std::min(least.w, seq.slots[k].w), std::min(least.h, seq.slots[k].h)};
        seq.smallest[k] = least;
    }
}

Sequence make_sequence(const Problem& problem, std::span<const uint32_t> items, SortOrder order,
                       Orientation orientation) {
    Sequence seq;
    seq.order = order;
    seq.orientation = orientation;
    seq.place_rotated = orientation == Orientation::Free;
    auto oriented = [&](uint32_t i) {
        const Slot s = problem.slots[i];
        const bool turn =
            (orientation == Orientation::Portrait && s.w > s.h) || (orientation == Orientation::Landscape && s.h > s.w);
        return std::pair{turn ? Slot{s.h, s.w} : s, turn};
    };
    auto key = [&](uint32_t i) -> std::pair<int64_t, int64_t> {
        const Slot s = oriented(i).first;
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
    seq.items.assign(items.begin(), items.end());
    std::stable_sort(seq.items.begin(), seq.items.end(), [&](uint32_t a, uint32_t b) { return key(a) > key(b); });
    for (uint32_t i : seq.items) {
        const auto [s, turn] = oriented(i);
        seq.slots.push_back(s);
        seq.turned.push_back(turn);
    }
    finish(seq);
    return seq;
}

// The sequences of one candidate group, by orientation then sort order. Many
// items use only the height order: in the others bottom-left leaves a ragged
// edge whose free rectangles make every placement slow, and with many small
// items the rows of the height order leave almost nothing to gain.
std::vector<Sequence> make_sequences(const Problem& problem, std::span<const uint32_t> items,
                                     std::span<const Orientation> orientations) {
    std::vector<Sequence> out;
    constexpr SortOrder kRows[] = {SortOrder::Height};
    const bool rowsOnly = items.size() > kManyItems || problem.options.effort == Effort::Fast;
    const std::span<const SortOrder> orders =
        rowsOnly ? std::span<const SortOrder>(kRows) : std::span<const SortOrder>(kSortOrders);
    for (Orientation orientation : orientations) {
        for (SortOrder order : orders) out.push_back(make_sequence(problem, items, order, orientation));
    }
    return out;
}

// The orientation groups: the upright one is searched first and exactly as
// without rotation; with rotation the turned one competes beside it, so that
// turning items can only make the layout denser.
constexpr Orientation kUprightList[] = {Orientation::AsGiven};
// Landscape is portrait in the turned problem, which is searched too.
constexpr Orientation kTurnedList[] = {Orientation::Free, Orientation::Portrait};
constexpr std::span<const Orientation> kUpright{kUprightList};
constexpr std::span<const Orientation> kTurned{kTurnedList};

struct Trial {
    std::vector<PlacedItem> placed;  // bin coordinates
    int64_t area = 0;                // slot area placed
    int32_t right = 0, bottom = 0;   // used extent
};

enum class PackResult : uint8_t { Fits, DoesNotFit, OverBound };

// Packs a sequence into a binW x binH bin. With allOrNothing, gives up at the
// first item that does not fit; with a bound, gives up as soon as the used
// extent's page area exceeds it.
PackResult pack_into(const Problem& problem, const Sequence& seq, Heuristic heuristic, int32_t binW, int32_t binH,
                     bool allOrNothing, Trial& trial, int64_t bound = INT64_MAX) {
    if (problem.progress != nullptr && *problem.progress) (*problem.progress)();
    trial.placed.clear();
    trial.area = 0;
    trial.right = trial.bottom = 0;
    MaxRectsBin bin(binW, binH, seq.place_rotated);
    for (std::size_t k = 0; k < seq.items.size(); ++k) {
        const Slot& s = seq.slots[k];
        // The free rectangles too small for every item left are dropped, which
        // keeps each placement's scans short.
        bin.set_smallest_item(seq.smallest[k].w, seq.smallest[k].h);
        const std::optional<Placement> p = bin.insert(s.w, s.h, heuristic);
        if (!p) {
            if (allOrNothing) return PackResult::DoesNotFit;
            continue;
        }
        trial.placed.push_back({seq.items[k], p->x, p->y, p->rotated != (seq.turned[k] != 0)});
        trial.area += int64_t{s.w} * s.h;
        trial.right = std::max(trial.right, p->x + (p->rotated ? s.h : s.w));
        trial.bottom = std::max(trial.bottom, p->y + (p->rotated ? s.w : s.h));
        if (bound != INT64_MAX && problem.page_area(trial.right, trial.bottom) > bound) return PackResult::OverBound;
    }
    return PackResult::Fits;
}

// The page that holds a trial: cropped to what it uses, then rounded as the
// options demand, with items moved to page coordinates.
PageLayout make_page(const Problem& problem, const Trial& trial, Heuristic heuristic, const Sequence& seq) {
    const LayoutOptions& o = problem.options;
    PageLayout page;
    page.heuristic = heuristic;
    page.order = seq.order;
    page.orientation = seq.orientation;
    int32_t right = 0, bottom = 0;
    for (const PlacedItem& p : trial.placed) {
        const Slot& s = problem.slots[p.item];
        right = std::max(right, p.x + (p.rotated ? s.h : s.w));
        bottom = std::max(bottom, p.y + (p.rotated ? s.w : s.h));
        page.items.push_back({p.item, p.x + o.border, p.y + o.border, p.rotated});
    }
    const PageSize size = rounded_page(problem.page(right), problem.page(bottom), o);
    page.width = size.width;
    page.height = size.height;
    std::sort(page.items.begin(), page.items.end(),
              [](const PlacedItem& a, const PlacedItem& b) { return a.item < b.item; });
    return page;
}

// A finished single-page layout; `rank` orders equal areas so that the choice
// never depends on which thread finished first.
struct Candidate {
    int64_t area = INT64_MAX;  // of the page, cropped and rounded
    uint64_t rank = 0;
    int32_t bin_width = 0;  // the bin width it was packed in
    std::size_t sequence = 0;
    PageLayout page;
    bool operator<(const Candidate& o) const { return std::tie(area, rank) < std::tie(o.area, o.rank); }
};

void keep_best(std::optional<Candidate>& best, std::optional<Candidate>&& c) {
    if (c && (!best || *c < *best)) best = std::move(c);
}

// The smallest area seen so far, shared by the tasks of a stage for their
// early exits.
struct SharedBound {
    std::atomic<int64_t> area{INT64_MAX};
    void offer(int64_t a) {
        int64_t seen = area.load(std::memory_order_relaxed);
        while (a < seen && !area.compare_exchange_weak(seen, a, std::memory_order_relaxed)) {}
    }
    int64_t get() const { return area.load(std::memory_order_relaxed); }
};

// Widths spread geometrically over [lo, hi].
std::vector<int32_t> spread(int32_t lo, int32_t hi, int steps) {
    std::vector<int32_t> out;
    if (lo > hi || steps < 1) return out;
    for (int k = 0; k < steps; ++k) {
        const double t = steps == 1 ? 0.5 : static_cast<double>(k) / (steps - 1);
        const auto w = static_cast<int32_t>(std::lround(lo * std::pow(static_cast<double>(hi) / lo, t)));
        if (out.empty() || out.back() != w) out.push_back(w);
    }
    return out;
}

int64_t slot_area(const Problem& problem, std::span<const uint32_t> items) {
    int64_t area = 0;
    for (uint32_t i : items) area += int64_t{problem.slots[i].w} * problem.slots[i].h;
    return area;
}

// The bin width below which some item of the sequence cannot fit.
int32_t widest(const Sequence& seq) {
    int32_t w = 1;
    for (const Slot& s : seq.slots) w = std::max(w, seq.place_rotated ? std::min(s.w, s.h) : s.w);
    return w;
}

// Bottom-left places every item at the lowest, then leftmost, position of the
// free space, whatever the bin's height, and a narrower bin only removes
// positions. So a layout that stays within R columns of a W-wide bin is also
// the layout of every bin from R to W wide, and a partial layout that went
// over the bound (or met an item it cannot place) within R columns does so in
// all of them too. The sweep therefore packs each distinct layout once, going
// down from the widest bin: next width R-1. It gives up on a layout only when
// its area is strictly above the best, so every layout that ties the final
// best is finished, and the choice does not depend on timing.
void bottom_left_sweep(const Problem& problem, const Sequence& seq, int32_t hi, int32_t lo, SharedBound& bound,
                       uint64_t rankBase, std::optional<Candidate>& best) {
    const int32_t binH = problem.bin(problem.max_h);
    Trial trial;
    for (int32_t w = hi; w >= lo;) {
        const PackResult r = pack_into(problem, seq, Heuristic::BottomLeft, w, binH, true, trial, bound.get());
        if (r == PackResult::Fits) {
            const int64_t area = problem.page_area(trial.right, trial.bottom);
            bound.offer(area);
            if (!best || area < best->area) {
                Candidate c;
                c.area = area;
                c.rank = rankBase + static_cast<uint64_t>(1 << 21) - static_cast<uint64_t>(w);
                c.bin_width = w;
                c.page = make_page(problem, trial, Heuristic::BottomLeft, seq);
                best = std::move(c);
            }
        }
        w = std::min(w, trial.right) - 1;
    }
}

// A family of page sizes at one width (0: square pages) whose heights the
// fit heuristics climb from the area bound.
struct Family {
    int32_t width = 0;
    int32_t first = 0;  // smallest side the family varies
    int32_t count = 0;  // number of sizes

    std::pair<int32_t, int32_t> size(const LayoutOptions& o, int32_t i) const {
        const int32_t side = o.pot ? first << i : first + i;
        return width == 0 ? std::pair{side, side} : std::pair{width, side};
    }
};

// The families of page sizes that could hold `items` on one page, or none.
std::vector<Family> families(const Problem& problem, std::span<const uint32_t> items, int64_t slotArea,
                             const std::vector<int32_t>& widths, bool rotate) {
    const LayoutOptions& o = problem.options;
    std::vector<Family> out;
    for (int32_t width : widths) {
        // The smallest side that leaves room for the slot area and every slot.
        auto smallest = [&](int32_t binW) -> int64_t {
            if (binW <= 0) return -1;
            int64_t need = (slotArea + binW - 1) / binW;
            for (uint32_t i : items) {
                const int32_t h = problem.min_bin_height(problem.slots[i], binW, rotate);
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
                if (need >= 0 && problem.page(static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX / 2))) <= side)
                    break;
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

struct Combo {
    std::size_t sequence;
    Heuristic heuristic;
};

// Runs the tasks (combination x family): each climbs its family from the area
// bound to the smallest size that takes every item, and gives up as soon as
// its sizes are all larger than `ceiling`. Without a ceiling they also give up
// once their sizes are all larger than the best found so far, and rank by the
// searched size first, so that only tasks that could not win give up; with a
// ceiling each task's path is its own and the smallest cropped page wins.
// Either way the winner does not depend on timing.
std::optional<Candidate> climb_search(const Problem& problem, const std::vector<Sequence>& seqs,
                                      const std::vector<Combo>& combos, const std::vector<Family>& fams,
                                      const ParallelFor& parallel, int64_t ceiling, uint64_t rankBase) {
    const LayoutOptions& o = problem.options;
    const std::size_t taskCount = fams.size() * combos.size();
    const bool byCropped = ceiling != INT64_MAX;
    SharedBound searched;
    searched.offer(ceiling);
    std::vector<std::optional<Candidate>> results(taskCount);

    parallel(taskCount, [&](std::size_t task) {
        const Family& fam = fams[task / combos.size()];
        const Combo& combo = combos[task % combos.size()];
        const Sequence& seq = seqs[combo.sequence];
        auto area = [&](int32_t i) {
            const auto [w, h] = fam.size(o, i);
            return int64_t{w} * h;
        };
        Trial trial, fitting;
        int32_t lo = -1, hi = fam.count;  // lo never fits, hi always does (or is past the end)
        bool found = false;
        auto probe = [&](int32_t i) {
            const auto [w, h] = fam.size(o, i);
            if (pack_into(problem, seq, combo.heuristic, problem.bin(w), problem.bin(h), true, trial) ==
                PackResult::Fits) {
                hi = i, found = true;
                std::swap(trial, fitting);
            } else {
                lo = i;
            }
        };
        auto abandoned = [&] { return area(lo + 1) > searched.get(); };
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
        Candidate c;
        c.page = make_page(problem, fitting, combo.heuristic, seq);
        const int64_t cropped = int64_t{c.page.width} * c.page.height;
        if (byCropped) {
            c.area = cropped;
            c.rank = task;
        } else {
            // Rank by the searched size, then the cropped one, then the task.
            searched.offer(a);
            c.area = a;
            c.rank = (static_cast<uint64_t>(cropped) << 20) + task;
        }
        c.sequence = combo.sequence;
        c.bin_width = problem.bin(fam.size(o, hi).first);
        results[task] = std::move(c);
    });
    std::optional<Candidate> best;
    for (auto& r : results) keep_best(best, std::move(r));
    if (best) {
        best->area = int64_t{best->page.width} * best->page.height;
        best->rank = rankBase + best->rank % (uint64_t{1} << 20);
    }
    return best;
}

// The widths by their distance from `middle`, nearest first.
std::vector<int32_t> nearest_first(std::vector<int32_t> widths, int32_t middle) {
    std::stable_sort(widths.begin(), widths.end(),
                     [&](int32_t a, int32_t b) { return std::abs(a - middle) < std::abs(b - middle); });
    return widths;
}

// How many of `wanted` runs over `items` items a stage's budget allows, at
// least `floor`.
int runs_within(int64_t budget, std::size_t items, std::size_t runsPerStep, int wanted, int floor) {
    const int64_t per = static_cast<int64_t>(std::max<std::size_t>(1, items * runsPerStep));
    return static_cast<int>(std::clamp<int64_t>(budget / per, floor, wanted));
}

// The winning climbing combination at every width near its page, each with
// the height that makes the page just smaller than `best`: a heuristic that
// scores by fit lands differently at every size, so nearby sizes are more
// chances to fit all in less area.
std::optional<Candidate> polish(const Problem& problem, const std::vector<Sequence>& seqs, const Candidate& winner,
                                int64_t best, const ParallelFor& parallel, uint64_t rank) {
    const Sequence& seq = seqs[winner.sequence];
    const int32_t reach = runs_within(kScoreBudget, seq.items.size(), 2, kPolishReach, 0);
    std::vector<int32_t> widths;
    for (int32_t w = std::max(1, winner.page.width - reach); w <= std::min(problem.max_w, winner.page.width + reach);
         ++w) {
        widths.push_back(w);
    }
    std::vector<std::optional<Candidate>> results(widths.size());
    parallel(widths.size(), [&](std::size_t k) {
        const int32_t w = widths[k];
        const int64_t h = (best - 1) / w;
        if (h < 1 || h > problem.max_h) return;
        Trial trial;
        if (pack_into(problem, seq, winner.page.heuristic, problem.bin(w), problem.bin(static_cast<int32_t>(h)), true,
                      trial) != PackResult::Fits) {
            return;
        }
        Candidate c;
        c.area = problem.page_area(trial.right, trial.bottom);
        c.rank = rank + k;
        c.sequence = winner.sequence;
        c.bin_width = problem.bin(w);
        c.page = make_page(problem, trial, winner.page.heuristic, seq);
        results[k] = std::move(c);
    });
    std::optional<Candidate> out;
    for (auto& r : results) keep_best(out, std::move(r));
    return out;
}

// A sequence's best coarse page and the columns it uses.
struct Lead {
    int64_t area;
    std::size_t sequence;
    int32_t width;
};

// The coarse stage: bottom-left with every sequence at every few widths,
// then at the widths between only with the sequences whose page so far is
// within two percent of the best one's (the others are far behind, and the
// dense sweep gains a few tenths of a point on its lead at most). Only each
// sequence's smallest page matters, and only for the sequences that lead into
// the dense sweep (`wanted` of them), so a trial gives up once its page is
// larger than its sequence's best so far, or than the best of as many other
// sequences as lead: it could then neither be its sequence's best nor make
// that sequence lead. Ties still finish. The widths nearest the square go
// first (the likely winners), which tightens these bounds early. Returns the
// leads, best first.
std::vector<Lead> coarse_leads(const Problem& problem, const std::vector<Sequence>& seqs,
                               const std::vector<int32_t>& widths, double side, std::size_t wanted,
                               const ParallelFor& parallel) {
    const int32_t binH = problem.bin(problem.max_h);
    struct Coarse {
        int64_t area = INT64_MAX;
        int32_t right = 0;
    };
    std::vector<Coarse> coarse(seqs.size() * widths.size());
    std::vector<std::size_t> widthOrder(widths.size());
    std::iota(widthOrder.begin(), widthOrder.end(), std::size_t{0});
    std::stable_sort(widthOrder.begin(), widthOrder.end(), [&](std::size_t a, std::size_t b) {
        return std::abs(std::log(widths[a] / side)) < std::abs(std::log(widths[b] / side));
    });
    std::vector<SharedBound> sequenceBest(seqs.size());
    std::vector<uint8_t> alive(seqs.size(), 1);
    const std::size_t stride = widths.size() >= 4 * kCoarseSample ? 4 : widths.size() >= 2 * kCoarseSample ? 2 : 1;
    // `ranked`: the trials may also give up by the other sequences' pages;
    // not while the pages of the first pass decide which sequences go on.
    const auto run_coarse = [&](const std::vector<std::pair<std::size_t, std::size_t>>& tasks, bool ranked) {
        parallel(tasks.size(), [&](std::size_t t) {
            const auto [s, k] = tasks[t];
            int64_t limit = sequenceBest[s].get();
            std::vector<int64_t> others;
            for (std::size_t o = 0; ranked && o < seqs.size(); ++o) {
                if (o != s && alive[o]) others.push_back(sequenceBest[o].get());
            }
            if (ranked && others.size() >= wanted) {
                std::nth_element(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(wanted - 1),
                                 others.end());
                limit = std::min(limit, others[wanted - 1]);
            }
            Trial trial;
            if (pack_into(problem, seqs[s], Heuristic::BottomLeft, widths[k], binH, true, trial, limit) ==
                PackResult::Fits) {
                const int64_t page = problem.page_area(trial.right, trial.bottom);
                coarse[s * widths.size() + k] = {page, trial.right};
                sequenceBest[s].offer(page);
            }
        });
    };
    std::vector<std::pair<std::size_t, std::size_t>> tasks;
    for (int pass = 0; pass < 2; ++pass) {
        tasks.clear();
        for (std::size_t k : widthOrder) {
            if ((k % stride == 0) != (pass == 0)) continue;
            for (std::size_t s = 0; s < seqs.size(); ++s) {
                if (alive[s]) tasks.emplace_back(s, k);
            }
        }
        run_coarse(tasks, pass == 1 || stride == 1);
        if (pass == 0 && stride > 1) {
            int64_t top = INT64_MAX;
            for (const SharedBound& b : sequenceBest) top = std::min(top, b.get());
            for (std::size_t q = 0; q < seqs.size(); ++q) {
                const int64_t got = sequenceBest[q].get();
                // When no sampled width takes every item (a low height limit
                // may leave only the full width), every sequence goes on.
                alive[q] = top == INT64_MAX || (got != INT64_MAX && (got - top) * kCoarseKeepPart <= top);
            }
        }
    }
    // Each sequence's best coarse width; the best sequences first.
    std::vector<Lead> leads;
    for (std::size_t s = 0; s < seqs.size(); ++s) {
        Lead l{INT64_MAX, s, 0};
        if (!alive[s]) continue;
        for (std::size_t k = 0; k < widths.size(); ++k) {
            const Coarse& c = coarse[s * widths.size() + k];
            if (c.area < l.area) l = {c.area, s, c.right};
        }
        if (l.area != INT64_MAX) leads.push_back(l);
    }
    std::sort(leads.begin(), leads.end(),
              [](const Lead& x, const Lead& y) { return std::tie(x.area, x.sequence) < std::tie(y.area, y.sequence); });
    return leads;
}

// The smallest free page for one group of sequences: bottom-left at widths
// spread over the plausible aspect ratios, a dense sweep around the best
// widths of the best sequences, then the fit heuristics by height around the
// best width (only with `climb`). Every step is deterministic; `bound` only
// prunes layouts that cannot win.
std::optional<Candidate> search_group(const Problem& problem, std::span<const uint32_t> items,
                                      const std::vector<Sequence>& seqs, const ParallelFor& parallel,
                                      SharedBound& bound, uint64_t rankBase, bool climb) {
    const int64_t area = slot_area(problem, items);
    int32_t narrowest = INT32_MAX;
    bool rotate = false;
    for (const Sequence& s : seqs)
        narrowest = std::min(narrowest, widest(s)), rotate |= s.orientation != Orientation::AsGiven;
    const int32_t binMax = problem.bin(problem.max_w);
    const double side = std::sqrt(static_cast<double>(area));
    const int32_t lo = std::clamp(static_cast<int32_t>(side * kCoarseLow), narrowest, binMax);
    const int32_t hi = std::clamp(static_cast<int32_t>(side * kCoarseHigh), lo, binMax);
    // Every group spends the same on this stage, however many sequences it has.
    // A group without the climbing stage (turned items, whose placements cost
    // more) gets half: rotation stays within about twice the time.
    const int share = climb ? 1 : 2;
    const bool fast = problem.options.effort == Effort::Fast;
    const int steps =
        fast ? runs_within(kCoarseBudget / kFastCoarseShare, items.size(), seqs.size(), kFastCoarseWidths, kFastFloor)
             : runs_within(kCoarseBudget, items.size(), seqs.size(),
                           kCoarseWidths * static_cast<int>(kOrderCount) / static_cast<int>(seqs.size()) / share, 4);
    std::vector<int32_t> widths = spread(lo, hi, steps);
    // Wide items or a low height limit may need the full width.
    if (widths.back() != binMax && !fast) widths.push_back(binMax);

    // 1. Coarse: the best widths of the best sequences. The fast search
    // tries the full width only when no other width takes every item.
    const std::size_t denseWanted = fast ? 1 : kDenseSequences / static_cast<std::size_t>(share);
    std::vector<Lead> leads = coarse_leads(problem, seqs, widths, side, denseWanted, parallel);
    if (leads.empty() && widths.back() != binMax) leads = coarse_leads(problem, seqs, {binMax}, side, 1, parallel);
    if (leads.empty()) return std::nullopt;
    // The fast search sweeps only a group whose coarse page can win.
    if (fast && leads.front().area > bound.get()) return std::nullopt;
    bound.offer(leads.front().area);

    // 2. Dense: the bottom-left sweep around each leading sequence's width,
    // in chunks so that every thread has work.
    const std::size_t denseCount = std::min(leads.size(), denseWanted);
    struct Chunk {
        std::size_t sequence;
        int32_t hi, lo;
    };
    std::vector<Chunk> chunks;
    // Widths top..bottom of one sequence in `parts` chunks.
    const auto split = [&](std::size_t sequence, int32_t top, int32_t bottom, int parts) {
        for (int c = 0; c < parts; ++c) {
            const int32_t chi = top - static_cast<int32_t>(int64_t{top - bottom + 1} * c / parts);
            const int32_t clo = top - static_cast<int32_t>(int64_t{top - bottom + 1} * (c + 1) / parts) + 1;
            if (clo <= chi) chunks.push_back({sequence, chi, clo});
        }
    };
    // Each lead sweeps about 2 * w * reach / 1000 widths.
    const int32_t reach = runs_within((fast ? kDenseBudget / kFastDenseShare : kDenseBudget) * 1000, items.size(),
                                      denseCount * 2 * static_cast<std::size_t>(std::max(1, leads.front().width)),
                                      kDenseReach, fast ? 0 : 1);
    for (std::size_t l = 0; l < denseCount; ++l) {
        const int32_t w = leads[l].width;
        if (reach == 0) {
            split(leads[l].sequence, w, w, 1);
            continue;
        }
        const int32_t top = std::min(binMax, w + std::max(1, w * reach / 1000));
        const int32_t bottom = std::max(narrowest, w - std::max(1, w * reach / 1000));
        split(leads[l].sequence, top, bottom, 8);
    }
    std::vector<std::optional<Candidate>> swept(chunks.size());
    parallel(chunks.size(), [&](std::size_t c) {
        const Chunk& ch = chunks[c];
        bottom_left_sweep(problem, seqs[ch.sequence], ch.hi, ch.lo, bound,
                          rankBase + (static_cast<uint64_t>(ch.sequence) << 22), swept[c]);
        if (swept[c]) swept[c]->sequence = ch.sequence;
    });
    std::optional<Candidate> best;
    for (auto& s : swept) keep_best(best, std::move(s));
    if (!best) return best;

    // 3. Every heuristic with the first six sequences, climbing page heights:
    // the combinations that win most often at widths around the square, then
    // all of them around the best width.
    std::vector<Combo> combos;
    for (std::size_t c : kComboPriority) combos.push_back({c / kHeuristicCount, kHeuristics[c % kHeuristicCount]});
    const uint64_t fitRank = rankBase + (uint64_t{1} << 40);
    // A climb takes about 8 packs.
    const int scoutWidths = runs_within(kScoreBudget, items.size(), kScoutCombos * 8, kWidthSteps, 0);
    if (!climb || scoutWidths == 0 || seqs.size() < kOrderCount) return best;
    const int32_t middle = problem.page(static_cast<int32_t>(side));
    const int32_t slo = std::max(1, problem.page(static_cast<int32_t>(side * 0.7)));
    const int32_t shi = std::min(problem.max_w, std::max(slo, problem.page(static_cast<int32_t>(side * 1.6))));
    std::optional<Candidate> fit =
        climb_search(problem, seqs, std::vector<Combo>(combos.begin(), combos.begin() + kScoutCombos),
                     families(problem, items, area,
                              nearest_first(spread(std::min(slo, problem.max_w), shi, scoutWidths), middle), rotate),
                     parallel, best->area, fitRank);
    const int32_t w = fit ? fit->page.width : problem.page(best->bin_width);
    const int refineWidths = runs_within(kScoreBudget, items.size(), combos.size() * 8, kRefineSteps, 1);
    keep_best(fit,
              climb_search(
                  problem, seqs, combos,
                  families(problem, items, area,
                           nearest_first(
                               spread(std::max(1, w * 24 / 25), std::min(problem.max_w, w * 26 / 25), refineWidths), w),
                           rotate),
                  parallel, fit ? std::min(fit->area, best->area) : best->area, fitRank + 1));
    // Polish while it pays, from each new winner.
    for (int round = 0; fit && round < kPolishRounds; ++round) {
        std::optional<Candidate> better = polish(problem, seqs, *fit, std::min(fit->area, best->area), parallel,
                                                 fitRank + 2 + (static_cast<uint64_t>(round) << 20));
        if (!better || !(*better < *fit)) break;
        fit = std::move(better);
    }
    keep_best(best, std::move(fit));
    return best;
}

// The same problem turned by 90 degrees: rows become columns.
Problem transposed(const Problem& problem) {
    Problem t = problem;
    for (Slot& s : t.slots) std::swap(s.w, s.h);
    std::swap(t.max_w, t.max_h);
    return t;
}

void transpose(PageLayout& page) {
    std::swap(page.width, page.height);
    for (PlacedItem& p : page.items) std::swap(p.x, p.y);
}

// The height order's bottom-left layout at every width from 0.55 to 1.9 times
// the side of the items' square, or as many around `centre` as the budget
// allows, keeping only layouts strictly smaller than `ceiling`.
std::optional<Candidate> full_sweep(const Problem& problem, std::span<const uint32_t> items, int64_t ceiling,
                                    int32_t centre, const ParallelFor& parallel, uint64_t rankBase) {
    const Sequence seq = make_sequence(problem, items, SortOrder::Height, Orientation::AsGiven);
    const int32_t binMax = problem.bin(problem.max_w);
    const double side = std::sqrt(static_cast<double>(slot_area(problem, items)));
    const int32_t narrowest = widest(seq);
    int32_t lo = std::clamp(static_cast<int32_t>(side * kCoarseLow), narrowest, binMax);
    int32_t hi = std::clamp(static_cast<int32_t>(side * kCoarseHigh), lo, binMax);
    const auto reach = static_cast<int32_t>(
        std::min<int64_t>(binMax, kFullSweepBudget / static_cast<int64_t>(std::max<std::size_t>(1, items.size())) / 2));
    if (hi - lo > 2 * reach) lo = std::max(lo, centre - reach), hi = std::max(lo, std::min(hi, centre + reach));
    SharedBound bound;
    bound.offer(ceiling);
    std::vector<std::optional<Candidate>> swept(kFullSweepChunks);
    parallel(swept.size(), [&](std::size_t c) {
        const auto parts = static_cast<int64_t>(swept.size());
        const auto k = static_cast<int64_t>(c);
        const int32_t chi = hi - static_cast<int32_t>(int64_t{hi - lo + 1} * k / parts);
        const int32_t clo = hi - static_cast<int32_t>(int64_t{hi - lo + 1} * (k + 1) / parts) + 1;
        if (clo <= chi) bottom_left_sweep(problem, seq, chi, clo, bound, rankBase, swept[c]);
    });
    std::optional<Candidate> best;
    for (auto& c : swept) {
        if (c && c->area < ceiling) keep_best(best, std::move(c));
    }
    return best;
}

std::optional<PageLayout> single_page(const Problem& problem, std::span<const uint32_t> items,
                                      const ParallelFor& parallel) {
    const LayoutOptions& o = problem.options;
    const int64_t area = slot_area(problem, items);
    if (area > int64_t{problem.bin(problem.max_w)} * problem.bin(problem.max_h)) return std::nullopt;

    std::optional<Candidate> best;
    if (o.pot || o.square) {
        // Few page sizes are allowed: climb every one with every combination.
        std::vector<Sequence> seqs = make_sequences(problem, items, kUpright);
        if (o.rotate) {
            for (Sequence& s : make_sequences(problem, items, kTurned.first(1))) seqs.push_back(std::move(s));
        }
        std::vector<Combo> combos;
        for (std::size_t s = 0; s < seqs.size(); ++s) {
            for (Heuristic h : kHeuristics) combos.push_back({s, h});
        }
        std::vector<int32_t> widths;
        if (o.square) {
            widths = {0};
        } else {
            for (int32_t w = 1; w <= problem.max_w; w <<= 1) widths.push_back(w);
            widths = nearest_first(widths, problem.page(static_cast<int32_t>(std::sqrt(static_cast<double>(area)))));
        }
        best = climb_search(problem, seqs, combos, families(problem, items, area, widths, o.rotate), parallel,
                            INT64_MAX, 0);
    } else {
        // Rows and columns: the problem as given and turned by 90 degrees,
        // upright first (exactly the search without rotation), then with the
        // items turned, which can therefore only make the page smaller.
        const Problem turned = transposed(problem);
        const Problem* problems[] = {&problem, &turned};
        SharedBound bound;
        uint64_t rank = 0;
        // Turned items win with bottom-left, not with the climbing heuristics
        // (measured), which keeps rotation within twice the time.
        auto run = [&](std::span<const Orientation> orientations, bool climb) {
            for (const Problem* p : problems) {
                std::optional<Candidate> c =
                    search_group(*p, items, make_sequences(*p, items, orientations), parallel, bound, rank, climb);
                rank += uint64_t{1} << 48;
                if (c && p == &turned) transpose(c->page);
                keep_best(best, std::move(c));
            }
        };
        // The fast search climbs nothing and leaves the turned items out.
        run(kUpright, o.effort != Effort::Fast);
        if (o.rotate && o.effort != Effort::Fast) run(kTurned, false);
        // The maximal search adds the full sweep both ways round, given the
        // default search's page as the one to beat, so it is never worse.
        for (const Problem* p : problems) {
            if (o.effort != Effort::Max || !best) break;
            const int32_t centre = p == &turned ? best->page.height : best->page.width;
            std::optional<Candidate> c = full_sweep(*p, items, best->area, problem.bin(centre), parallel, rank);
            rank += uint64_t{1} << 48;
            if (c && p == &turned) transpose(c->page);
            keep_best(best, std::move(c));
        }
    }
    if (!best) return std::nullopt;
    return std::move(best->page);
}

// Every sort order of `items`, upright and, when rotation is allowed, turned.
std::vector<Sequence> every_sequence(const Problem& problem, std::span<const uint32_t> items) {
    std::vector<Sequence> seqs = make_sequences(problem, items, kUpright);
    if (problem.options.rotate) {
        for (Sequence& s : make_sequences(problem, items, kTurned)) seqs.push_back(std::move(s));
    }
    return seqs;
}

// Fills one page of the largest size with the combination that places the
// most area.
PageLayout fill_page(const Problem& problem, std::span<const uint32_t> items, const ParallelFor& parallel) {
    // Rows and columns: the problem as given and turned.
    const Problem turned = transposed(problem);
    const Problem* problems[] = {&problem, &turned};
    std::vector<Sequence> seqs[2] = {every_sequence(problem, items), every_sequence(turned, items)};
    const std::size_t perProblem = seqs[0].size() * kHeuristicCount;
    std::vector<Trial> trials(2 * perProblem);
    parallel(trials.size(), [&](std::size_t t) {
        const Problem& p = *problems[t / perProblem];
        const std::size_t k = t % perProblem;
        pack_into(p, seqs[t / perProblem][k / kHeuristicCount], kHeuristics[k % kHeuristicCount], p.bin(p.max_w),
                  p.bin(p.max_h), false, trials[t]);
    });
    std::size_t best = 0;
    for (std::size_t t = 1; t < trials.size(); ++t) {
        if (trials[t].area > trials[best].area) best = t;
    }
    const std::size_t k = best % perProblem;
    const std::size_t which = best / perProblem;
    PageLayout page =
        make_page(*problems[which], trials[best], kHeuristics[k % kHeuristicCount], seqs[which][k / kHeuristicCount]);
    if (which == 1) transpose(page);
    return page;
}

// Pages of one size W x H, each filled in sequence order with what fits:
// the total cropped area when `pageCount` pages take every item.
struct Uniform {
    int64_t total = INT64_MAX;
    std::vector<PageLayout> pages;
};

Uniform uniform_pages(const Problem& problem, const Sequence& seq, Heuristic heuristic, int32_t binW, int32_t binH,
                      std::size_t pageCount) {
    Uniform u;
    Sequence rest = seq;
    Trial trial;
    int64_t total = 0;
    for (std::size_t page = 0; page < pageCount && !rest.items.empty(); ++page) {
        pack_into(problem, rest, heuristic, binW, binH, false, trial);
        if (trial.placed.empty()) return {};
        total += problem.page_area(trial.right, trial.bottom);
        u.pages.push_back(make_page(problem, trial, heuristic, seq));
        std::vector<bool> placed(problem.slots.size());
        for (const PlacedItem& p : trial.placed) placed[p.item] = true;
        Sequence next;
        next.place_rotated = rest.place_rotated;
        next.order = rest.order;
        next.orientation = rest.orientation;
        for (std::size_t k = 0; k < rest.items.size(); ++k) {
            if (placed[rest.items[k]]) continue;
            next.items.push_back(rest.items[k]);
            next.slots.push_back(rest.slots[k]);
            next.turned.push_back(rest.turned[k]);
        }
        finish(next);
        rest = std::move(next);
    }
    if (!rest.items.empty()) return {};
    u.total = total;
    return u;
}

std::optional<Uniform> uniform_search(const Problem& problem, std::span<const uint32_t> items, std::size_t pageCount,
                                      const ParallelFor& parallel) {
    const Problem turned = transposed(problem);
    const Problem* problems[] = {&problem, &turned};
    std::vector<Sequence> seqs[2] = {every_sequence(problem, items), every_sequence(turned, items)};
    const int32_t binMax = problem.bin(problem.max_w);
    const std::vector<int32_t> widths =
        spread(static_cast<int32_t>(binMax * kUniformLow), binMax,
               problem.options.effort == Effort::Fast ? kFastUniformWidths : kUniformWidths);
    constexpr Heuristic hs[] = {Heuristic::BottomLeft};
    const std::size_t per = seqs[0].size() * widths.size() * std::size(hs);
    std::vector<Uniform> results(2 * per);
    parallel(results.size(), [&](std::size_t t) {
        const Problem& p = *problems[t / per];
        std::size_t k = t % per;
        const Heuristic h = hs[k % std::size(hs)];
        k /= std::size(hs);
        results[t] =
            uniform_pages(p, seqs[t / per][k / widths.size()], h, widths[k % widths.size()], p.bin(p.max_h), pageCount);
        if (t / per == 1)
            for (PageLayout& pg : results[t].pages) transpose(pg);
    });
    std::size_t best = 0;
    for (std::size_t t = 1; t < results.size(); ++t) {
        if (results[t].total < results[best].total) best = t;
    }
    if (results[best].total == INT64_MAX) return std::nullopt;
    return std::move(results[best]);
}

}  // namespace

std::vector<PageLayout> find_layout(std::span<const LayoutItem> items, const LayoutOptions& options,
                                    const ParallelFor& parallel, const LayoutProgress& progress) {
    if (options.max_width < 1 || options.max_height < 1 || options.padding < 0 || options.border < 0 ||
        options.max_width > (1 << 20) || options.max_height > (1 << 20) || options.padding > (1 << 16) ||
        options.border > (1 << 16)) {
        throw InvalidLayoutOptions("page limits must lie in 1..1048576 and gaps in 0..65536");
    }
    Problem problem;
    problem.options = options;
    problem.progress = &progress;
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
                                      std::to_string(problem.max_w) + "x" + std::to_string(problem.max_h) + " page");
        }
        problem.slots.push_back(s);
    }

    std::vector<PageLayout> pages;
    std::vector<uint32_t> remaining(items.size());
    std::iota(remaining.begin(), remaining.end(), 0u);
    while (!remaining.empty()) {
        // What may fit on one page gets the search for the smallest page
        // first; filling a page of the largest size runs every heuristic over
        // every item, which on large sets costs more than the search itself.
        if (slot_area(problem, remaining) <= int64_t{binW} * binH) {
            if (std::optional<PageLayout> last = single_page(problem, remaining, parallel)) {
                pages.push_back(std::move(*last));
                break;
            }
        }
        // Fill a page of the largest size; when that takes every item left,
        // it is the last page (the search above found none).
        PageLayout page = fill_page(problem, remaining, parallel);
        if (page.items.size() == remaining.size()) {
            pages.push_back(std::move(page));
            break;
        }
        std::vector<bool> placed(items.size());
        for (const PlacedItem& p : page.items) placed[p.item] = true;
        std::erase_if(remaining, [&](uint32_t i) { return placed[i]; });
        pages.push_back(std::move(page));
    }
    if (pages.size() > 1) {
        std::vector<uint32_t> all(items.size());
        std::iota(all.begin(), all.end(), 0u);
        int64_t greedy = 0;
        for (const PageLayout& p : pages) greedy += int64_t{p.width} * p.height;
        if (std::optional<Uniform> u = uniform_search(problem, all, pages.size(), parallel)) {
            // The last page again with the single-page search.
            std::vector<uint32_t> lastItems;
            for (const PlacedItem& p : u->pages.back().items) lastItems.push_back(p.item);
            if (std::optional<PageLayout> last = single_page(problem, lastItems, parallel)) {
                const int64_t before = int64_t{u->pages.back().width} * u->pages.back().height;
                const int64_t after = int64_t{last->width} * last->height;
                if (after < before) {
                    u->total += after - before;
                    u->pages.back() = std::move(*last);
                }
            }
            if (u->total < greedy) pages = std::move(u->pages);
        }
    }
    return pages;
}

}  // namespace quench::tool::pack
