// The layout search over random item sets and every page option: each item is
// placed once, inside its page and border, apart from the others by the
// padding, on pages the options allow, identically with and without threads.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "layout/layout.hpp"
#include "pack/animation_pages.hpp"

namespace {

using namespace quench::tool::pack;
using quench::tool::ParallelFor;

// The returned function starts threadCount new threads on each call and joins them before it
// returns, so the references they hold to next, count and body stay valid for as long as they run.
// Which thread takes which index varies from run to run, and a layout that depended on that order
// could differ from the serial one.
ParallelFor threaded_for(int threadCount = 4) {
    return [threadCount](std::size_t count, const std::function<void(std::size_t)>& body) {
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back([&] {
                // fetch_add hands out the old value, so no index is run twice. Each thread takes
                // one value past the end to learn that it is done: with 4 threads and a count of
                // 3, next finishes at 7.
                for (std::size_t i; (i = next.fetch_add(1)) < count;) body(i);
            });
        for (auto& t : threads) t.join();
    };
}

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, while 96 & 95 leaves 64. Zero would pass
// that test too, hence the check on v > 0.
bool is_pot(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// A failed ASSERT leaves only this function, which is why it returns void; the calling test goes
// on after it.
void check_layout(std::span<const LayoutItem> items, const LayoutOptions& o, const std::vector<PageLayout>& pages) {
    std::vector<int> seen(items.size());
    for (std::size_t pi = 0; pi < pages.size(); ++pi) {
        const PageLayout& page = pages[pi];
        ASSERT_TRUE(page.width >= 1 && page.width <= o.max_width && page.height >= 1 && page.height <= o.max_height);
        if (o.pot) {
            ASSERT_TRUE(is_pot(page.width) && is_pot(page.height));
        }
        if (o.square) {
            ASSERT_EQ(page.width, page.height);
        }
        ASSERT_FALSE(page.items.empty());
        for (std::size_t a = 0; a < page.items.size(); ++a) {
            const PlacedItem& p = page.items[a];
            // Counted here and compared at the end, so that an item placed twice (2) and one left
            // out (0) both fail.
            ++seen[p.item];
            ASSERT_TRUE(o.rotate || !p.rotated);
            // Items keep their unturned size, so a turned one swaps its sides: a 50x20 item covers
            // 20x50 on the page.
            const int32_t w = p.rotated ? items[p.item].h : items[p.item].w;
            const int32_t h = p.rotated ? items[p.item].w : items[p.item].h;
            ASSERT_TRUE(p.x >= o.border && p.y >= o.border && p.x + w <= page.width - o.border &&
                        p.y + h <= page.height - o.border)
                << "page " << pi << " item " << p.item;
            for (std::size_t b = a + 1; b < page.items.size(); ++b) {
                const PlacedItem& q = page.items[b];
                const int32_t qw = q.rotated ? items[q.item].h : items[q.item].w;
                const int32_t qh = q.rotated ? items[q.item].w : items[q.item].h;
                // A gap along one axis is enough. With padding 2, the right neighbour of a 30 wide
                // item at x 0 may start at 32, whatever its y. The padding is not asked for
                // between an item and the border.
                const bool apart = p.x + w + o.padding <= q.x || q.x + qw + o.padding <= p.x ||
                                   p.y + h + o.padding <= q.y || q.y + qh + o.padding <= p.y;
                ASSERT_TRUE(apart) << "page " << pi << " items " << p.item << " and " << q.item;
            }
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) ASSERT_EQ(seen[i], 1) << "item " << i;
}

// The order of pages, and of the items within a page, counts too: equal positions listed in
// another order are not the same.
bool same(const std::vector<PageLayout>& a, const std::vector<PageLayout>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t p = 0; p < a.size(); ++p) {
        if (a[p].width != b[p].width || a[p].height != b[p].height || a[p].items.size() != b[p].items.size())
            return false;
        for (std::size_t i = 0; i < a[p].items.size(); ++i) {
            const PlacedItem &x = a[p].items[i], &y = b[p].items[i];
            if (x.item != y.item || x.x != y.x || x.y != y.y || x.rotated != y.rotated) return false;
        }
    }
    return true;
}

TEST(Layout, RandomItemsUnderEveryOption) {
    struct Case {
        const char* name;
        LayoutOptions options;
        int count, maxSide;
    } cases[] = {
        {"plain", {}, 150, 60},
        {"rotate", {.rotate = true}, 150, 60},
        {"padding and border", {.padding = 3, .border = 2}, 120, 50},
        {"pot", {.pot = true}, 100, 50},
        {"square", {.square = true}, 100, 50},
        {"pot square rotate", {.rotate = true, .pot = true, .square = true}, 100, 50},
        {"multipack", {.max_width = 200, .max_height = 160, .padding = 1}, 200, 60},
        {"multipack rotate border",
         {.max_width = 128, .max_height = 256, .padding = 2, .border = 3, .rotate = true},
         200,
         70},
        {"multipack pot square", {.max_width = 300, .max_height = 300, .pot = true, .square = true}, 200, 64},
    };
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uniform_int_distribution<int32_t> side(1, c.maxSide);
        std::vector<LayoutItem> items(static_cast<std::size_t>(c.count));
        for (auto& it : items) it = {side(rng), side(rng)};
        const auto serial = find_layout(items, c.options);
        check_layout(items, c.options, serial);
        const auto threaded = find_layout(items, c.options, threaded_for());
        EXPECT_TRUE(same(serial, threaded));
    }
}

int64_t total_area(const std::vector<PageLayout>& pages) {
    int64_t area = 0;
    // Widened before the multiplication, so that the product is not computed in 32 bits.
    for (const PageLayout& p : pages) area += int64_t{p.width} * p.height;
    return area;
}

TEST(Layout, RotationIsNeverWorseAndEveryThreadCountAgrees) {
    // The search with rotation contains the search without it, and its early
    // exits never drop a layout that could tie the best, whatever the timing.
    std::mt19937 rng(5);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // The rounds grow from 40 items of sides up to 20 to 100 items of sides up to 65.
        std::uniform_int_distribution<int32_t> side(1, 20 + 15 * round);
        std::vector<LayoutItem> items(static_cast<std::size_t>(40 + 20 * round));
        for (auto& it : items) it = {side(rng), side(rng)};
        // The padding runs 0, 1, 2, 0 over the four rounds.
        const LayoutOptions plain{.padding = round % 3};
        LayoutOptions turned = plain;
        turned.rotate = true;
        const auto upright = find_layout(items, plain);
        const auto rotated = find_layout(items, turned);
        check_layout(items, turned, rotated);
        EXPECT_LE(total_area(rotated), total_area(upright));
        const int threads = round % 2 == 0 ? 2 : 7;
        EXPECT_TRUE(same(rotated, find_layout(items, turned, threaded_for(threads)))) << threads << " threads";
    }
}

TEST(Layout, EffortLevelsAreValidDeterministicAndMaxIsNeverWorse) {
    // Max runs the default search and more, so its pages are never larger;
    // each level gives the same layout on any thread count.
    std::mt19937 rng(11);
    const LayoutOptions configs[] = {{}, {.padding = 2, .rotate = true}, {.max_width = 256, .max_height = 256}};
    for (std::size_t k = 0; k < std::size(configs); ++k) {
        SCOPED_TRACE(k);
        std::uniform_int_distribution<int32_t> side(1, 40);
        std::vector<LayoutItem> items(120);
        for (auto& it : items) it = {side(rng), side(rng)};
        int64_t area[3] = {};
        for (const Effort effort : {Effort::Fast, Effort::Default, Effort::Max}) {
            SCOPED_TRACE(effort_name(effort));
            LayoutOptions o = configs[k];
            o.effort = effort;
            const auto serial = find_layout(items, o);
            check_layout(items, o, serial);
            EXPECT_TRUE(same(serial, find_layout(items, o, threaded_for(5))));
            area[static_cast<int>(effort)] = total_area(serial);
        }
        EXPECT_LE(area[2], area[1]);
    }
}

TEST(Layout, FindsPerfectTilings) {
    // 16 equal squares tile a 4x4 grid exactly, the padding between them and
    // the border around them included (with padding, a longer strip is
    // smaller still, having fewer gaps).
    const std::vector<LayoutItem> items(16, LayoutItem{30, 30});
    struct Case {
        LayoutOptions options;
        // The side of the square grid: 4 * 30 = 120, three gaps of 2 make 126, two borders of 5
        // make 136, and 128 is the first power of two that holds 120.
        int32_t side;
    } cases[] = {{{}, 120}, {{.padding = 2}, 126}, {{.padding = 2, .border = 5}, 136}, {{.pot = true}, 128}};
    for (const Case& c : cases) {
        const auto pages = find_layout(items, c.options);
        check_layout(items, c.options, pages);
        ASSERT_EQ(pages.size(), 1u);
        // An upper bound, not an equality: with padding 2 a single strip of 30x510 has an area of
        // 15300, below the 15876 of the 126x126 grid.
        EXPECT_LE(pages[0].width * pages[0].height, c.side * c.side) << c.options.padding << " " << c.options.border;
    }
}

TEST(Layout, RotationLetsTallItemsLieDown) {
    // Ten 10x40 items on pages 40 high: upright they need 100 of width, lying
    // down four pages would be needed without rotation... with it, one page
    // 40x100 or 100x40 holds them all.
    const std::vector<LayoutItem> items(10, LayoutItem{40, 10});
    const auto pages = find_layout(items, {.max_width = 100, .max_height = 40, .rotate = true});
    ASSERT_EQ(pages.size(), 1u);
    // Ten items of 400 fill the area with nothing to spare. Unturned, a 100x40 page takes two
    // columns of four, so only eight.
    EXPECT_EQ(pages[0].width * pages[0].height, 4000);
}

TEST(Layout, AnItemLargerThanAPageIsNamed) {
    // Only item 1 is too wide for a page of 40. Turned to 20x50 it fits, but not along with the
    // 30x30 item: side by side they need 50 of 40, stacked 80 of 64. That makes two pages.
    const std::vector<LayoutItem> items = {{10, 10}, {50, 20}, {30, 30}};
    try {
        find_layout(items, {.max_width = 40, .max_height = 64});
        FAIL() << "no error";
    } catch (const ItemTooLarge& e) {
        // The error carries the index of the item in the input.
        EXPECT_EQ(e.item(), 1u);
    }
    // Turned, it fits; the padding counts against the page only between items.
    EXPECT_EQ(find_layout(items, {.max_width = 40, .max_height = 64, .rotate = true}).size(), 2u);
    // The item fills the page exactly, so padding counted at the page edge would make it too
    // large.
    EXPECT_EQ(find_layout({{{40, 64}}}, {.max_width = 40, .max_height = 64, .padding = 7}).size(), 1u);
    // A border of 1 leaves 38x62 of the page.
    EXPECT_THROW(find_layout({{{40, 64}}}, {.max_width = 40, .max_height = 64, .border = 1}), ItemTooLarge);
    EXPECT_THROW(find_layout(items, {.max_width = 0}), InvalidLayoutOptions);
    // No items give no pages, rather than one empty page.
    EXPECT_TRUE(find_layout({}, {}).empty());
}

// Units (animations) kept on one page: still a valid layout of every item, and
// no unit that fits on a page is split; a unit too large for a page stays
// split and the rest is kept together all the same.
TEST(Layout, KeepingUnitsTogetherSplitsNoneThatFits) {
    std::mt19937 rng(31);
    for (const LayoutOptions& o : {LayoutOptions{.max_width = 128, .max_height = 128, .padding = 1},
                                   LayoutOptions{.max_width = 96, .max_height = 160, .rotate = true}}) {
        for (int round = 0; round < 2; ++round) {
            std::uniform_int_distribution<int32_t> side(4, 40);
            std::vector<LayoutItem> items(60);
            std::vector<int32_t> unitOf(items.size(), -1);
            for (std::size_t i = 0; i < items.size(); ++i) {
                items[i] = {side(rng), side(rng)};
                if (rng() % 4 != 0) unitOf[i] = static_cast<int32_t>(rng() % 6);
            }
            // One unit of more than a page's area cannot be kept.
            const bool huge = round == 1;
            if (huge)
                for (std::size_t i = 0; i < 12; ++i) items[i] = {40, 40}, unitOf[i] = 6;
            SCOPED_TRACE("round " + std::to_string(round));
            const auto pages = find_layout_keeping_units(items, unitOf, o, quench::tool::serial_for());
            check_layout(items, o, pages);
            std::vector<std::set<std::size_t>> on(7);
            for (std::size_t p = 0; p < pages.size(); ++p)
                for (const PlacedItem& placed : pages[p].items)
                    if (unitOf[placed.item] >= 0) on[static_cast<std::size_t>(unitOf[placed.item])].insert(p);
            for (int u = 0; u < 6; ++u) EXPECT_LE(on[static_cast<std::size_t>(u)].size(), 1u) << "unit " << u;
            if (huge) {
                EXPECT_GT(on[6].size(), 1u);
            }
            EXPECT_TRUE(same(pages, find_layout_keeping_units(items, unitOf, o, threaded_for())));
        }
    }
}

}  // namespace
