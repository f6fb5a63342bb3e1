// The layout search: places sprite rectangles on as few and as small pages as
// it can, trying every MaxRects heuristic with every sort order.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <vector>

#include "layout/maxrects.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

enum class SortOrder : uint8_t { Area, Perimeter, LongSide, ShortSide, Width, Height };
inline constexpr SortOrder kSortOrders[] = {SortOrder::Area,      SortOrder::Perimeter, SortOrder::LongSide,
                                            SortOrder::ShortSide, SortOrder::Width,     SortOrder::Height};
const char* sort_order_name(SortOrder order) noexcept;

// How a layout turns items before placing them: as given, freely during
// placement, or all standing (portrait) or all lying (landscape) first.
enum class Orientation : uint8_t { AsGiven, Free, Portrait, Landscape };
const char* orientation_name(Orientation orientation) noexcept;

// How much of the search to run: `fast` packs the height order alone at a
// few widths (under a tenth of the time, within a few tenths of a point);
// `max` adds bottom-left at every width the coarse stage spans to the whole
// default search, so it is never less dense.
enum class Effort : uint8_t { Fast, Default, Max };
const char* effort_name(Effort effort) noexcept;

struct LayoutOptions {
    int32_t max_width = 4096;  // page size limits, borders included
    int32_t max_height = 4096;
    int32_t padding = 0;  // between two items
    int32_t border = 0;   // between the page edge and any item
    bool rotate = false;  // items may be turned by 90 degrees
    bool pot = false;     // page sides are powers of two
    bool square = false;  // pages are square
    Effort effort = Effort::Default;
};

// An item is one sprite with its extrusion; its sides are above 0.
struct LayoutItem {
    int32_t w = 0, h = 0;
};

struct PlacedItem {
    uint32_t item = 0;
    int32_t x = 0, y = 0;  // top-left corner on the page
    bool rotated = false;  // occupies h x w
};

struct PageLayout {
    int32_t width = 0, height = 0;
    std::vector<PlacedItem> items;  // in item order
    Heuristic heuristic = Heuristic::BestShortSide;
    SortOrder order = SortOrder::Area;
    Orientation orientation = Orientation::AsGiven;
};

// An item that does not fit on an empty page of the largest size allowed.
class ItemTooLarge : public std::runtime_error {
public:
    ItemTooLarge(uint32_t item, const std::string& what) : std::runtime_error(what), item_(item) {}
    uint32_t item() const noexcept { return item_; }

private:
    uint32_t item_;
};

// Options that cannot describe any page (limits below 1, negative gaps).
class InvalidLayoutOptions : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Called once for every trial packing the search makes, from any thread: a
// count of candidates for a progress display (the total is not known ahead).
using LayoutProgress = std::function<void()>;

// Every item placed exactly once. Pages beyond the first are used only when
// the items cannot share one page of the largest size. Deterministic: the same
// items and options always give the same layout.
std::vector<PageLayout> find_layout(std::span<const LayoutItem> items, const LayoutOptions& options,
                                    const ParallelFor& parallel = serial_for(), const LayoutProgress& progress = {});

}  // namespace quench::tool::pack
