// MaxRects against a plain bitmap model of the bin: the free rectangles always
// cover exactly the empty cells, an insert fails only when no position in the
// bitmap could take the rectangle, and bottom-left takes the bitmap's lowest,
// then leftmost, position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "layout/maxrects.hpp"

namespace {

using quench::tool::pack::Box;
using quench::tool::pack::Heuristic;
using quench::tool::pack::kHeuristics;
using quench::tool::pack::MaxRectsBin;
using quench::tool::pack::Placement;
using quench::tool::pack::ScanWidth;

struct Bitmap {
    int w, h;
    std::vector<uint8_t> cells;
    Bitmap(int width, int height) : w(width), h(height), cells(static_cast<std::size_t>(width * height)) {}
    uint8_t& at(int x, int y) { return cells[static_cast<std::size_t>(y * w + x)]; }
    bool empty(int x0, int y0, int rw, int rh) {
        for (int y = y0; y < y0 + rh; ++y)
            for (int x = x0; x < x0 + rw; ++x)
                if (at(x, y)) return false;
        return true;
    }
    // Bottom-left's choice: the least top edge y + rh, then the least x.
    std::optional<std::pair<int, int>> lowest_position(int rw, int rh) {
        for (int y = 0; y + rh <= h; ++y)
            for (int x = 0; x + rw <= w; ++x)
                if (empty(x, y, rw, rh)) return std::pair{y + rh, x};
        return std::nullopt;
    }
    bool any_position(int rw, int rh) {
        for (int y = 0; y + rh <= h; ++y)
            for (int x = 0; x + rw <= w; ++x)
                if (empty(x, y, rw, rh)) return true;
        return false;
    }
};

void expect_free_rects_match(const MaxRectsBin& bin, Bitmap& used, const std::string& where) {
    Bitmap covered(used.w, used.h);
    const auto& free = bin.free_rects();
    for (std::size_t i = 0; i < free.size(); ++i) {
        const Box& f = free[i];
        ASSERT_TRUE(f.x >= 0 && f.y >= 0 && f.w > 0 && f.h > 0 && f.right() <= used.w && f.bottom() <= used.h) << where;
        ASSERT_TRUE(used.empty(f.x, f.y, f.w, f.h)) << where << ": free rect " << i << " overlaps a used one";
        for (int y = f.y; y < f.bottom(); ++y)
            for (int x = f.x; x < f.right(); ++x) covered.at(x, y) = 1;
        for (std::size_t j = 0; j < free.size(); ++j) {
            const Box& g = free[j];
            const bool inside = f.x >= g.x && f.y >= g.y && f.right() <= g.right() && f.bottom() <= g.bottom();
            ASSERT_FALSE(i != j && inside) << where << ": free rect " << i << " lies inside " << j;
        }
    }
    for (int y = 0; y < used.h; ++y)
        for (int x = 0; x < used.w; ++x)
            ASSERT_EQ(covered.at(x, y), !used.at(x, y)) << where << ": cell " << x << "," << y;
}

class MaxRectsModel : public ::testing::TestWithParam<Heuristic> {};

TEST_P(MaxRectsModel, RandomInsertsAgreeWithTheBitmap) {
    std::mt19937 rng(1234u + static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 16; ++round) {
        const bool rotate = round % 2 == 1;
        // The last rounds: many small items in a larger bin, for dozens of
        // free rectangles at a time.
        const bool many = round >= 12;
        std::uniform_int_distribution<int> binSide(many ? 64 : 8, many ? 96 : 48), side(1, many        ? 10
                                                                                           : round < 6 ? 12
                                                                                                       : 24);
        const int bw = binSide(rng), bh = binSide(rng);
        MaxRectsBin bin(bw, bh, rotate);
        Bitmap used(bw, bh);
        for (int n = 0; n < (many ? 160 : 60); ++n) {
            const int w = side(rng), h = side(rng);
            const std::string where = "round " + std::to_string(round) + " insert " + std::to_string(n);
            const bool possible = used.any_position(w, h) || (rotate && used.any_position(h, w));
            const auto before = bin.free_rects().size();
            const auto p = bin.insert(w, h, GetParam());
            ASSERT_EQ(p.has_value(), possible) << where;
            if (!p) {
                ASSERT_EQ(bin.free_rects().size(), before) << where;
                continue;
            }
            ASSERT_TRUE(rotate || !p->rotated) << where;
            const int pw = p->rotated ? h : w, ph = p->rotated ? w : h;
            if (GetParam() == Heuristic::BottomLeft) {
                // Upright wins a tie with turned.
                auto best = used.lowest_position(w, h);
                auto turned = rotate ? used.lowest_position(h, w) : std::nullopt;
                const bool turn = turned && (!best || *turned < *best);
                if (turn) best = turned;
                ASSERT_EQ(p->rotated, turn) << where;
                ASSERT_EQ(std::pair(p->y + ph, p->x), *best) << where;
            }
            ASSERT_TRUE(p->x >= 0 && p->y >= 0 && p->x + pw <= bw && p->y + ph <= bh) << where;
            ASSERT_TRUE(used.empty(p->x, p->y, pw, ph)) << where << ": overlaps an earlier rectangle";
            for (int y = p->y; y < p->y + ph; ++y)
                for (int x = p->x; x < p->x + pw; ++x) used.at(x, y) = 1;
            expect_free_rects_match(bin, used, where);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllHeuristics, MaxRectsModel, ::testing::ValuesIn(kHeuristics),
                         [](const ::testing::TestParamInfo<Heuristic>& param) {
                             std::string name = quench::tool::pack::heuristic_name(param.param);
                             std::erase(name, '-');
                             return name;
                         });

// Dropping the free rectangles too small for any item still to come keeps
// exactly the large enough ones of the full set, so every heuristic places
// the same way.
TEST_P(MaxRectsModel, DroppingSmallFreeRectanglesChangesNoPlacement) {
    std::mt19937 rng(4321u + static_cast<unsigned>(GetParam()));
    for (int round = 0; round < 10; ++round) {
        const bool rotate = round % 2 == 1;
        std::uniform_int_distribution<int> binSide(24, 96), side(1, 16);
        const int bw = binSide(rng), bh = binSide(rng);
        std::vector<std::pair<int, int>> sizes(60);
        for (auto& s : sizes) s = {side(rng), side(rng)};
        // Shortest side first, so that the least sizes still to come grow.
        std::sort(sizes.begin(), sizes.end(),
                  [](auto a, auto b) { return std::min(a.first, a.second) < std::min(b.first, b.second); });
        MaxRectsBin full(bw, bh, rotate), pruned(bw, bh, rotate);
        for (std::size_t n = 0; n < sizes.size(); ++n) {
            int mw = INT32_MAX, mh = INT32_MAX;
            for (std::size_t k = n; k < sizes.size(); ++k)
                mw = std::min(mw, sizes[k].first), mh = std::min(mh, sizes[k].second);
            pruned.set_smallest_item(mw, mh);
            const auto a = full.insert(sizes[n].first, sizes[n].second, GetParam());
            const auto b = pruned.insert(sizes[n].first, sizes[n].second, GetParam());
            const std::string where = "round " + std::to_string(round) + " insert " + std::to_string(n);
            ASSERT_EQ(a.has_value(), b.has_value()) << where;
            if (a) {
                ASSERT_TRUE(a->x == b->x && a->y == b->y && a->rotated == b->rotated) << where;
            }
            const int least = rotate ? std::min(mw, mh) : 0;
            auto big = [&](const Box& f) { return rotate ? f.w >= least && f.h >= least : f.w >= mw && f.h >= mh; };
            std::vector<Box> expected, got = pruned.free_rects();
            for (const Box& f : full.free_rects()) {
                if (big(f)) expected.push_back(f);
            }
            auto key = [](const Box& f) { return std::tuple(f.x, f.y, f.w, f.h); };
            auto less = [&](const Box& x, const Box& y) { return key(x) < key(y); };
            std::sort(expected.begin(), expected.end(), less);
            std::sort(got.begin(), got.end(), less);
            ASSERT_EQ(expected.size(), got.size()) << where;
            for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(key(expected[i]), key(got[i])) << where;
        }
    }
}

// The layout search sweeps bin widths on this property of bottom-left: the
// layout in a W-wide bin that stays within R columns is also the layout in
// every bin from R to W wide, and at any bin height that holds it.
TEST(MaxRects, BottomLeftDependsOnlyOnTheExtentItUses) {
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        const bool rotate = round % 3 == 2;
        std::uniform_int_distribution<int> side(1, round < 20 ? 9 : 30), count(1, 80);
        std::vector<std::pair<int, int>> sizes(static_cast<std::size_t>(count(rng)));
        for (auto& s : sizes) s = {side(rng), side(rng)};
        std::sort(sizes.begin(), sizes.end(), [](auto a, auto b) { return a.second > b.second; });
        const int binW = std::uniform_int_distribution<int>(30, 120)(rng);
        auto pack = [&](int w, int h, int& right, int& bottom) {
            MaxRectsBin bin(w, h, rotate);
            std::vector<Box> out;
            right = bottom = 0;
            for (auto [sw, sh] : sizes) {
                const auto p = bin.insert(sw, sh, Heuristic::BottomLeft);
                if (!p) return std::optional<std::vector<Box>>{};
                const Box b = p->rotated ? Box{p->x, p->y, sh, sw} : Box{p->x, p->y, sw, sh};
                right = std::max(right, b.right()), bottom = std::max(bottom, b.bottom());
                out.push_back(b);
            }
            return std::optional{out};
        };
        int right = 0, bottom = 0, r2 = 0, b2 = 0;
        const auto wide = pack(binW, 1 << 16, right, bottom);
        if (!wide) continue;  // an item wider than the bin
        const std::string where = "round " + std::to_string(round);
        for (int w : {right, (right + binW) / 2, binW}) {
            for (int h : {bottom, bottom + 3, 1 << 16}) {
                const auto same = pack(w, h, r2, b2);
                ASSERT_TRUE(same) << where << " width " << w << " height " << h;
                for (std::size_t i = 0; i < same->size(); ++i) {
                    const Box &a = (*wide)[i], &b = (*same)[i];
                    ASSERT_TRUE(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h)
                        << where << " width " << w << " height " << h << " item " << i;
                }
            }
        }
        // One row fewer cannot hold it: the lowest item had no higher place.
        ASSERT_FALSE(pack(right, bottom - 1, r2, b2)) << where;
    }
}

TEST(MaxRects, HeuristicsChooseTheirFavouriteFreeRectangle) {
    // A 10x10 bin with a 6x4 block at the top left leaves a tall strip on the
    // right (4x10) and a wide one below (10x6).
    struct Case {
        Heuristic heuristic;
        int w, h, x, y;
    } cases[] = {
        {Heuristic::BestShortSide, 4, 2, 6, 0},  // fills the strip's width exactly
        {Heuristic::BestLongSide, 4, 2, 0, 4},   // longest leftover 6 below, 8 on the right
        {Heuristic::BestArea, 3, 3, 6, 0},       // 40-cell strip beats the 60-cell one
        {Heuristic::BottomLeft, 3, 3, 6, 0},     // lowest top edge: y 0 + 3
        {Heuristic::ContactPoint, 2, 6, 0, 4},   // 10 cells of contact below, 6 on the right
    };
    for (const Case& c : cases) {
        MaxRectsBin bin(10, 10, false);
        ASSERT_TRUE(bin.insert(6, 4, Heuristic::BottomLeft));
        const auto p = bin.insert(c.w, c.h, c.heuristic);
        ASSERT_TRUE(p) << quench::tool::pack::heuristic_name(c.heuristic);
        EXPECT_EQ(p->x, c.x) << quench::tool::pack::heuristic_name(c.heuristic);
        EXPECT_EQ(p->y, c.y) << quench::tool::pack::heuristic_name(c.heuristic);
    }
}

// A plain MaxRects bin that keeps the free rectangles in one list, in the
// order the bin's own list has: an overlapped rectangle's place is taken by
// the last one (from the highest index down), and the pieces that survive are
// appended in the order they were cut (by rectangle, then left, right, above,
// below). The heuristics take the first best rectangle in that order, upright
// before turned; bottom-left takes the least (top edge, x), upright on a tie.
class ReferenceBin {
public:
    ReferenceBin(int w, int h, bool rotate) : w_(w), h_(h), rotate_(rotate) { free_.push_back({0, 0, w, h}); }

    void set_smallest_item(int w, int h) {
        if (rotate_) w = h = std::min(w, h);
        min_w_ = std::max(min_w_, w), min_h_ = std::max(min_h_, h);
        std::erase_if(free_, [&](const Box& f) { return !big_enough(f); });
    }

    std::optional<Placement> insert(int w, int h, Heuristic heuristic) {
        using Score = std::pair<int64_t, int64_t>;
        std::optional<Score> best;
        std::optional<Placement> at;
        const auto consider = [&](const Box& f, int pw, int ph, bool turned) {
            if (pw > f.w || ph > f.h) return;
            const int64_t leftW = f.w - pw, leftH = f.h - ph;
            const int64_t shortSide = std::min(leftW, leftH), longSide = std::max(leftW, leftH);
            Score s;
            switch (heuristic) {
            case Heuristic::BestShortSide: s = {shortSide, longSide}; break;
            case Heuristic::BestLongSide: s = {longSide, shortSide}; break;
            case Heuristic::BestArea: s = {int64_t{f.w} * f.h - int64_t{pw} * ph, shortSide}; break;
            case Heuristic::BottomLeft: s = {f.y + ph, f.x}; break;
            case Heuristic::ContactPoint: s = {-contact(f.x, f.y, pw, ph), (int64_t{f.y} << 21) + f.x}; break;
            }
            if (!best || s < *best) best = s, at = Placement{f.x, f.y, turned};
        };
        const bool turn = rotate_ && w != h;
        if (heuristic == Heuristic::BottomLeft) {
            for (const Box& f : free_) consider(f, w, h, false);
            if (turn) {
                for (const Box& f : free_) consider(f, h, w, true);
            }
        } else {
            for (const Box& f : free_) {
                consider(f, w, h, false);
                if (turn) consider(f, h, w, true);
            }
        }
        if (at) place(at->rotated ? Box{at->x, at->y, h, w} : Box{at->x, at->y, w, h});
        return at;
    }

    const std::vector<Box>& free_rects() const { return free_; }

private:
    static bool inside(const Box& in, const Box& out) {
        return in.x >= out.x && in.y >= out.y && in.right() <= out.right() && in.bottom() <= out.bottom();
    }
    bool big_enough(const Box& f) const { return f.w >= min_w_ && f.h >= min_h_; }

    int64_t contact(int x, int y, int w, int h) const {
        const auto overlap = [](int a0, int a1, int b0, int b1) {
            return std::max(0, std::min(a1, b1) - std::max(a0, b0));
        };
        int64_t length = h * ((x == 0) + (x + w == w_)) + w * ((y == 0) + (y + h == h_));
        for (const Box& u : used_) {
            if (u.right() == x || u.x == x + w) length += overlap(y, y + h, u.y, u.bottom());
            if (u.bottom() == y || u.y == y + h) length += overlap(x, x + w, u.x, u.right());
        }
        return length;
    }

    void place(const Box& box) {
        const auto overlaps = [&](const Box& f) {
            return f.x < box.right() && box.x < f.right() && f.y < box.bottom() && box.y < f.bottom();
        };
        std::vector<Box> pieces;
        std::vector<std::size_t> hits;
        for (std::size_t i = 0; i < free_.size(); ++i) {
            const Box& f = free_[i];
            if (!overlaps(f)) continue;
            hits.push_back(i);
            if (box.x > f.x) pieces.push_back({f.x, f.y, box.x - f.x, f.h});
            if (box.right() < f.right()) pieces.push_back({box.right(), f.y, f.right() - box.right(), f.h});
            if (box.y > f.y) pieces.push_back({f.x, f.y, f.w, box.y - f.y});
            if (box.bottom() < f.bottom()) pieces.push_back({f.x, box.bottom(), f.w, f.bottom() - box.bottom()});
        }
        std::vector<Box> kept;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            bool redundant = false;
            for (std::size_t j = 0; j < pieces.size() && !redundant; ++j)
                redundant = j != i && inside(pieces[i], pieces[j]) && (!inside(pieces[j], pieces[i]) || j < i);
            for (const Box& f : free_) redundant = redundant || (!overlaps(f) && inside(pieces[i], f));
            if (!redundant) kept.push_back(pieces[i]);
        }
        for (std::size_t k = hits.size(); k-- > 0;) {
            free_[hits[k]] = free_.back();
            free_.pop_back();
        }
        for (const Box& p : kept) {
            if (big_enough(p)) free_.push_back(p);
        }
        used_.push_back(box);
    }

    int w_, h_;
    bool rotate_;
    int min_w_ = 1, min_h_ = 1;
    std::vector<Box> free_, used_;
};

std::vector<ScanWidth> supported_scan_widths() {
    std::vector<ScanWidth> out;
    for (ScanWidth s : {ScanWidth::Lanes4, ScanWidth::Lanes8, ScanWidth::Best}) {
        if (quench::tool::pack::scan_width_supported(s)) out.push_back(s);
    }
    return out;
}

// Every scan width makes the reference's choices and keeps its list of free
// rectangles in the same order (which decides the heuristics' ties), in bins
// crowded enough for long scans and with coordinates too wide for the packed
// bottom-left key, with items of all sizes and the smallest-item promise.
TEST_P(MaxRectsModel, EveryScanWidthMatchesTheReferenceList) {
    struct Round {
        int binW, binH, maxSide, count;
        bool rotate;
        const char* what;
    } rounds[] = {
        {80, 80, 10, 200, false, "many small items"},
        {96, 72, 9, 220, true, "many small items, turned"},
        {300, 200, 40, 150, false, "mixed sizes"},
        {256, 256, 24, 260, true, "mixed sizes, turned"},
        {(1 << 20) - 5, 900, 1 << 17, 120, true, "wide bin: unpacked bottom-left key"},
        {20, 600, 12, 150, false, "tall narrow bin"},
    };
    for (ScanWidth width : supported_scan_widths()) {
        std::mt19937 rng(777u + static_cast<unsigned>(GetParam()));
        for (const Round& round : rounds) {
            std::uniform_int_distribution<int> side(1, round.maxSide), shortSide(1, std::max(1, round.binH / 12));
            std::vector<std::pair<int, int>> sizes(static_cast<std::size_t>(round.count));
            for (auto& s : sizes) s = {side(rng), round.maxSide > 1000 ? shortSide(rng) : side(rng)};
            // Most items tallest first, as the layout sorts them, then the rest.
            std::sort(sizes.begin(), sizes.begin() + round.count / 2,
                      [](auto a, auto b) { return a.second > b.second; });
            MaxRectsBin bin(round.binW, round.binH, round.rotate, width);
            ReferenceBin ref(round.binW, round.binH, round.rotate);
            for (std::size_t n = 0; n < sizes.size(); ++n) {
                const std::string where = std::string(round.what) + " width " +
                                          std::to_string(static_cast<int>(width)) + " insert " + std::to_string(n);
                if (n % 40 == 39) {
                    // Promise the least of what is left (smaller than the real least
                    // is allowed, and keeps some rectangles in play).
                    int mw = INT32_MAX, mh = INT32_MAX;
                    for (std::size_t k = n; k < sizes.size(); ++k)
                        mw = std::min(mw, sizes[k].first), mh = std::min(mh, sizes[k].second);
                    bin.set_smallest_item(mw, mh);
                    ref.set_smallest_item(mw, mh);
                }
                const auto [w, h] = sizes[n];
                const auto a = bin.insert(w, h, GetParam());
                const auto b = ref.insert(w, h, GetParam());
                ASSERT_EQ(a.has_value(), b.has_value()) << where;
                if (a) {
                    ASSERT_TRUE(a->x == b->x && a->y == b->y && a->rotated == b->rotated) << where;
                }
                const std::vector<Box> got = bin.free_rects();
                const std::vector<Box>& want = ref.free_rects();
                ASSERT_EQ(got.size(), want.size()) << where;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    ASSERT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y && got[i].w == want[i].w &&
                                got[i].h == want[i].h)
                        << where << ": free rect " << i;
                }
            }
        }
    }
}

}  // namespace
