#include "layout/maxrects.hpp"

#include <algorithm>
#include <cstring>

namespace quench::tool::pack {

const char* heuristic_name(Heuristic heuristic) noexcept {
    switch (heuristic) {
    case Heuristic::BestShortSide: return "best-short-side";
    case Heuristic::BestLongSide: return "best-long-side";
    case Heuristic::BestArea: return "best-area";
    case Heuristic::BottomLeft: return "bottom-left";
    case Heuristic::ContactPoint: return "contact-point";
    }
    return "?";
}

namespace {

bool contains(const Box& outer, const Box& inner) noexcept {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

// Four free rectangles' coordinates at a time, in the compiler's portable
// vectors (one SSE register on x86-64).
constexpr std::size_t kLanes = 4;
using Lanes = int32_t __attribute__((vector_size(kLanes * sizeof(int32_t))));

Lanes load_lanes(const int32_t* p) noexcept {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool any_lane(Lanes v) noexcept {
    v |= __builtin_shufflevector(v, v, 2, 3, 0, 1);
    v |= __builtin_shufflevector(v, v, 1, 0, 3, 2);
    return v[0] != 0;
}

// Length of the overlap of [a0, a1) and [b0, b1), or 0.
int64_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) noexcept {
    return std::max<int64_t>(0, int64_t{std::min(a1, b1)} - std::max(a0, b0));
}

}  // namespace

MaxRectsBin::MaxRectsBin(int32_t width, int32_t height, bool allowRotation)
    : width_(width), height_(height), allow_rotation_(allowRotation) {
    if (width > 0 && height > 0) push_free({0, 0, width, height});
}

std::vector<Box> MaxRectsBin::free_rects() const {
    std::vector<Box> out;
    for (std::size_t i = 0; i < fx_.size(); ++i) out.push_back({fx_[i], fy_[i], fr_[i] - fx_[i], fb_[i] - fy_[i]});
    return out;
}

void MaxRectsBin::set_smallest_item(int32_t w, int32_t h) {
    if (allow_rotation_) w = h = std::min(w, h);
    if (w <= min_w_ && h <= min_h_) return;
    min_w_ = std::max(min_w_, w), min_h_ = std::max(min_h_, h);
    // A dropped rectangle only ever contains pieces too small as well, so the
    // rest stay exactly the maximal free rectangles that can take an item.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < fx_.size(); ++i) {
        if (fr_[i] - fx_[i] < min_w_ || fb_[i] - fy_[i] < min_h_) continue;
        fx_[kept] = fx_[i], fy_[kept] = fy_[i], fr_[kept] = fr_[i], fb_[kept] = fb_[i];
        ++kept;
    }
    fx_.resize(kept), fy_.resize(kept), fr_.resize(kept), fb_.resize(kept);
}

void MaxRectsBin::push_free(const Box& box) {
    if (box.w < min_w_ || box.h < min_h_) return;
    fx_.push_back(box.x);
    fy_.push_back(box.y);
    fr_.push_back(box.right());
    fb_.push_back(box.bottom());
}

int64_t MaxRectsBin::contact_length(int32_t x, int32_t y, int32_t w, int32_t h) const {
    const int32_t r = x + w, b = y + h;
    int64_t length = 0;
    if (x == 0 || r == width_) length += h * ((x == 0) + (r == width_));
    if (y == 0 || b == height_) length += w * ((y == 0) + (b == height_));
    for (uint32_t i : by_right_[x]) length += overlap(y, b, used_[i].y, used_[i].bottom());
    for (uint32_t i : by_left_[r]) length += overlap(y, b, used_[i].y, used_[i].bottom());
    for (uint32_t i : by_bottom_[y]) length += overlap(x, r, used_[i].x, used_[i].right());
    for (uint32_t i : by_top_[b]) length += overlap(x, r, used_[i].x, used_[i].right());
    return length;
}

MaxRectsBin::Score MaxRectsBin::score(const Box& f, int32_t w, int32_t h, Heuristic heuristic) const {
    const int64_t leftW = f.w - w, leftH = f.h - h;
    const int64_t shortSide = std::min(leftW, leftH), longSide = std::max(leftW, leftH);
    switch (heuristic) {
    case Heuristic::BestShortSide: return {shortSide, longSide};
    case Heuristic::BestLongSide: return {longSide, shortSide};
    case Heuristic::BestArea: return {int64_t{f.w} * f.h - int64_t{w} * h, shortSide};
    case Heuristic::BottomLeft: return {int64_t{f.y} + h, f.x};
    case Heuristic::ContactPoint: return {-contact_length(f.x, f.y, w, h), (int64_t{f.y} << 21) + f.x};
    }
    return {};
}

template <Heuristic H>
void MaxRectsBin::find(int32_t w, int32_t h, Score& best, std::optional<Placement>& placement) const {
    const bool tryRotated = allow_rotation_ && w != h;
    const std::size_t count = fx_.size();
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t fw = fr_[i] - fx_[i], fh = fb_[i] - fy_[i];
        const bool upright = w <= fw && h <= fh;
        const bool turned = tryRotated && h <= fw && w <= fh;
        if (!upright && !turned) continue;
        const Box f{fx_[i], fy_[i], fw, fh};
        if (upright) {
            const Score s = score(f, w, h, H);
            if (s < best) best = s, placement = Placement{f.x, f.y, false};
        }
        if (turned) {
            const Score s = score(f, h, w, H);
            if (s < best) best = s, placement = Placement{f.x, f.y, true};
        }
    }
}

// Bottom-left as branch-free min-reductions, four free rectangles at a time:
// the least top edge (y + item height), then the least x; upright wins ties.
std::optional<Placement> MaxRectsBin::find_bottom_left(int32_t w, int32_t h) const {
    const std::size_t count = fx_.size();
    const int32_t *x = fx_.data(), *y = fy_.data(), *r = fr_.data(), *b = fb_.data();
    struct Corner {
        int32_t top = INT32_MAX, x = INT32_MAX;
        bool operator<(const Corner& o) const noexcept { return top < o.top || (top == o.top && x < o.x); }
    };
    // With the key (top << shift) | x in 31 bits, one minimum finds both; the
    // general case keeps the top and the x apart.
    int shift = 0;
    while ((int64_t{1} << shift) <= width_) ++shift;
    const bool packed = (int64_t{height_} + std::max(w, h)) < (int64_t{1} << (31 - shift));
    const auto lowest = [&](int32_t iw, int32_t ih) {
        const Lanes none = Lanes{} + INT32_MAX;
        std::size_t i = 0;
        Corner best;
        if (packed) {
            Lanes low0 = none, low1 = none;
            for (; i + 2 * kLanes <= count; i += 2 * kLanes) {
                const Lanes x0 = load_lanes(x + i), y0 = load_lanes(y + i);
                const Lanes x1 = load_lanes(x + i + kLanes), y1 = load_lanes(y + i + kLanes);
                const Lanes fit0 = (load_lanes(r + i) - x0 >= iw) & (load_lanes(b + i) - y0 >= ih);
                const Lanes fit1 = (load_lanes(r + i + kLanes) - x1 >= iw) & (load_lanes(b + i + kLanes) - y1 >= ih);
                const Lanes key0 = fit0 ? ((y0 + ih) << shift) | x0 : none;
                const Lanes key1 = fit1 ? ((y1 + ih) << shift) | x1 : none;
                low0 = key0 < low0 ? key0 : low0;
                low1 = key1 < low1 ? key1 : low1;
            }
            low0 = low1 < low0 ? low1 : low0;
            int32_t key = INT32_MAX;
            for (std::size_t k = 0; k < kLanes; ++k) key = std::min(key, low0[k]);
            if (key != INT32_MAX) best = Corner{key >> shift, key & ((1 << shift) - 1)};
        } else {
            Lanes bestTop = none, bestX = none;
            for (; i + kLanes <= count; i += kLanes) {
                const Lanes lx = load_lanes(x + i), ly = load_lanes(y + i);
                const Lanes fits = (load_lanes(r + i) - lx >= iw) & (load_lanes(b + i) - ly >= ih);
                const Lanes top = fits ? ly + ih : none;
                const Lanes better = (top < bestTop) | ((top == bestTop) & (lx < bestX));
                bestTop = better ? top : bestTop;
                bestX = better ? lx : bestX;
            }
            for (std::size_t k = 0; k < kLanes; ++k) best = std::min(best, Corner{bestTop[k], bestX[k]});
        }
        for (; i < count; ++i) {
            if (r[i] - x[i] >= iw && b[i] - y[i] >= ih) best = std::min(best, Corner{y[i] + ih, x[i]});
        }
        return best;
    };
    const Corner upright = lowest(w, h);
    Corner turned;
    if (allow_rotation_ && w != h) turned = lowest(h, w);
    if (upright.top == INT32_MAX && turned.top == INT32_MAX) return std::nullopt;
    if (turned < upright) return Placement{turned.x, turned.top - w, true};
    return Placement{upright.x, upright.top - h, false};
}

std::optional<Placement> MaxRectsBin::insert(int32_t w, int32_t h, Heuristic heuristic) {
    if (w <= 0 || h <= 0) return std::nullopt;
    if (heuristic == Heuristic::BottomLeft) {
        const std::optional<Placement> p = find_bottom_left(w, h);
        if (p) place(p->rotated ? Box{p->x, p->y, h, w} : Box{p->x, p->y, w, h});
        return p;
    }
    if (heuristic == Heuristic::ContactPoint && by_right_.empty()) {
        by_right_.resize(width_ + 1);
        by_left_.resize(width_ + 1);
        by_bottom_.resize(height_ + 1);
        by_top_.resize(height_ + 1);
        for (uint32_t i = 0; i < used_.size(); ++i) index_contacts(i);
    }
    Score best;
    std::optional<Placement> placement;
    switch (heuristic) {
    case Heuristic::BestShortSide: find<Heuristic::BestShortSide>(w, h, best, placement); break;
    case Heuristic::BestLongSide: find<Heuristic::BestLongSide>(w, h, best, placement); break;
    case Heuristic::BestArea: find<Heuristic::BestArea>(w, h, best, placement); break;
    case Heuristic::BottomLeft: find<Heuristic::BottomLeft>(w, h, best, placement); break;
    case Heuristic::ContactPoint: find<Heuristic::ContactPoint>(w, h, best, placement); break;
    }
    if (placement) {
        place(placement->rotated ? Box{placement->x, placement->y, h, w} : Box{placement->x, placement->y, w, h});
    }
    return placement;
}

void MaxRectsBin::place(const Box& box) {
    const std::size_t count = fx_.size();
    const int32_t bx = box.x, by = box.y, br = box.right(), bb = box.bottom();
    int32_t *fx = fx_.data(), *fy = fy_.data(), *fr = fr_.data(), *fb = fb_.data();
    // One pass gathers, without branches, the free rectangles the box overlaps
    // (few do, and the scan is what costs) and the others that share a line
    // with one of the box's edges: a piece of a cut rectangle always touches
    // the box along one edge and overlaps it across, so a rectangle that does
    // not meet the box can contain that piece only if it ends exactly at that
    // edge (a piece left of the box: a rectangle whose right side is the box's
    // left side, and so on).
    std::vector<uint32_t>& hits = hits_;
    std::vector<uint32_t>& edges = edges_;
    hits.resize(count);
    edges.resize(count);
    std::size_t hitCount = 0, edgeCount = 0;
    const auto gather = [&](std::size_t at) {
        const bool hit = (fx[at] < br) & (bx < fr[at]) & (fy[at] < bb) & (by < fb[at]);
        const bool edge = (fr[at] == bx) | (fx[at] == br) | (fb[at] == by) | (fy[at] == bb);
        hits[hitCount] = static_cast<uint32_t>(at);
        edges[edgeCount] = static_cast<uint32_t>(at);
        hitCount += hit;
        edgeCount += !hit & edge;
    };
    // Whole lanes first: most hold neither kind, which one vector test shows.
    const auto marked = [&](std::size_t at) {
        const Lanes x = load_lanes(fx + at), y = load_lanes(fy + at), r = load_lanes(fr + at), b = load_lanes(fb + at);
        return ((x < br) & (r > bx) & (y < bb) & (b > by)) | (r == bx) | (x == br) | (b == by) | (y == bb);
    };
    std::size_t next = 0;
    for (; next + 4 * kLanes <= count; next += 4 * kLanes) {
        if (any_lane(marked(next) | marked(next + kLanes) | marked(next + 2 * kLanes) | marked(next + 3 * kLanes))) {
            for (std::size_t k = next; k < next + 4 * kLanes; ++k) gather(k);
        }
    }
    for (; next < count; ++next) gather(next);
    // The pieces of the cut rectangles, each on one side of the box. A piece
    // can only lie inside a piece on the same side (a piece left of the box
    // reaches across the box's rows, so it is never inside one above, below or
    // right of it), and inside a survivor that ends on that side's edge.
    std::vector<Box>& pieces = pieces_;
    pieces.clear();
    for (std::vector<uint32_t>& side : sides_) side.clear();
    const auto add = [&](int side, const Box& piece) {
        sides_[side].push_back(static_cast<uint32_t>(pieces.size()));
        pieces.push_back(piece);
    };
    for (std::size_t k = 0; k < hitCount; ++k) {
        const uint32_t i = hits[k];
        const int32_t x = fx[i], y = fy[i], r = fr[i], b = fb[i];
        if (bx > x) add(0, {x, y, bx - x, b - y});
        if (br < r) add(1, {br, y, r - br, b - y});
        if (by > y) add(2, {x, y, r - x, by - y});
        if (bb < b) add(3, {x, bb, r - x, b - bb});
    }
    std::vector<uint8_t>& dropped = dropped_;
    dropped.assign(pieces.size(), 0);
    for (int side = 0; side < 4; ++side) {
        const std::vector<uint32_t>& group = sides_[side];
        const int32_t line = side == 0 ? bx : side == 1 ? br : side == 2 ? by : bb;
        for (uint32_t i : group) {
            const Box& p = pieces[i];
            bool redundant = false;
            for (std::size_t k = 0; k < group.size() && !redundant; ++k) {
                const uint32_t j = group[k];
                if (j == i || !contains(pieces[j], p)) continue;
                // Of two equal pieces, keep the first.
                redundant = !contains(p, pieces[j]) || j < i;
            }
            // The survivors were maximal and cannot lie inside a piece of a
            // rectangle they did not already lie inside, so only the pieces
            // need testing against them.
            for (std::size_t k = 0; k < edgeCount && !redundant; ++k) {
                const uint32_t e = edges[k];
                const int32_t edge = side == 0 ? fr[e] : side == 1 ? fx[e] : side == 2 ? fb[e] : fy[e];
                redundant = edge == line && fx[e] <= p.x && fy[e] <= p.y && fr[e] >= p.right() && fb[e] >= p.bottom();
            }
            dropped[i] = redundant;
        }
    }
    std::size_t keep = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (!dropped[i]) pieces[keep++] = pieces[i];
    }
    pieces.resize(keep);
    // Remove the overlapped ones, the last rectangle filling each hole; from
    // the highest index down, so that the one moved is never a hit.
    std::size_t kept = count;
    for (std::size_t k = hitCount; k-- > 0;) {
        const uint32_t i = hits[k];
        --kept;
        fx[i] = fx[kept], fy[i] = fy[kept], fr[i] = fr[kept], fb[i] = fb[kept];
    }
    fx_.resize(kept), fy_.resize(kept), fr_.resize(kept), fb_.resize(kept);
    for (const Box& p : pieces) push_free(p);

    const auto index = static_cast<uint32_t>(used_.size());
    used_.push_back(box);
    used_area_ += int64_t{box.w} * box.h;
    if (!by_right_.empty()) index_contacts(index);
}

void MaxRectsBin::index_contacts(uint32_t index) {
    const Box& box = used_[index];
    by_right_[box.right()].push_back(index);
    by_left_[box.x].push_back(index);
    by_bottom_[box.bottom()].push_back(index);
    by_top_[box.y].push_back(index);
}

}  // namespace quench::tool::pack
