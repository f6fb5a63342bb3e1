#include "layout/maxrects.hpp"

#include <algorithm>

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

// Bottom-left as one branch-free min-reduction over a key that packs the
// score (top edge y + h, then x) with the position, so the winner's corner
// comes back out of the key itself.
std::optional<Placement> MaxRectsBin::find_bottom_left(int32_t w, int32_t h) const {
    const bool tryRotated = allow_rotation_ && w != h;
    const std::size_t count = fx_.size();
    const int32_t *x = fx_.data(), *y = fy_.data(), *r = fr_.data(), *b = fb_.data();
    constexpr uint64_t kNone = UINT64_MAX;
    // Key: (top + item height) << 42 | x << 21 | rotated; sides are below 2^21.
    uint64_t best = kNone;
    for (std::size_t i = 0; i < count; ++i) {
        const int32_t fw = r[i] - x[i], fh = b[i] - y[i];
        const uint64_t corner = uint64_t(uint32_t(x[i])) << 21;
        const uint64_t upright = (fw >= w) & (fh >= h) ? (uint64_t(uint32_t(y[i] + h)) << 42) | corner : kNone;
        best = std::min(best, upright);
    }
    if (tryRotated) {
        for (std::size_t i = 0; i < count; ++i) {
            const int32_t fw = r[i] - x[i], fh = b[i] - y[i];
            const uint64_t corner = (uint64_t(uint32_t(x[i])) << 21) | 1;
            const uint64_t turned = (fw >= h) & (fh >= w) ? (uint64_t(uint32_t(y[i] + w)) << 42) | corner : kNone;
            best = std::min(best, turned);
        }
    }
    if (best == kNone) return std::nullopt;
    const bool rotated = best & 1;
    const auto px = static_cast<int32_t>((best >> 21) & ((1u << 21) - 1));
    const auto py = static_cast<int32_t>(best >> 42) - (rotated ? w : h);
    return Placement{px, py, rotated};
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
    // The free rectangles the box overlaps, gathered without branches (few
    // overlap, and the scan is what costs).
    std::vector<uint32_t>& hits = hits_;
    hits.resize(count);
    std::size_t hitCount = 0;
    for (std::size_t i = 0; i < count; ++i) {
        hits[hitCount] = static_cast<uint32_t>(i);
        hitCount += (fx[i] < br) & (bx < fr[i]) & (fy[i] < bb) & (by < fb[i]);
    }
    std::vector<Box>& pieces = pieces_;
    pieces.clear();
    for (std::size_t k = 0; k < hitCount; ++k) {
        const uint32_t i = hits[k];
        const int32_t x = fx[i], y = fy[i], r = fr[i], b = fb[i];
        if (bx > x) pieces.push_back({x, y, bx - x, b - y});
        if (br < r) pieces.push_back({br, y, r - br, b - y});
        if (by > y) pieces.push_back({x, y, r - x, by - y});
        if (bb < b) pieces.push_back({x, bb, r - x, b - bb});
    }
    // Remove the overlapped ones, the last rectangle filling each hole; from
    // the highest index down, so that the one moved is never a hit.
    std::size_t kept = count;
    for (std::size_t k = hitCount; k-- > 0;) {
        const uint32_t i = hits[k];
        --kept;
        fx[i] = fx[kept], fy[i] = fy[kept], fr[i] = fr[kept], fb[i] = fb[kept];
    }
    fx_.resize(kept), fy_.resize(kept), fr_.resize(kept), fb_.resize(kept);
    // The surviving free rectangles were maximal and cannot lie inside a piece
    // of a rectangle they did not already lie inside, so only the pieces need
    // testing: against each other (cheap, and it removes most), then against
    // the survivors that overlap the pieces' bounding box (only those can
    // contain one), gathered in one pass.
    std::size_t unique = 0;
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Box& p = pieces[i];
        bool redundant = false;
        for (std::size_t j = 0; j < pieces.size() && !redundant; ++j) {
            if (j == i || !contains(pieces[j], p)) continue;
            // Of two equal pieces, keep the first.
            redundant = !contains(p, pieces[j]) || j < i;
        }
        if (redundant) continue;
        pieces[unique++] = p;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.right()), y1 = std::max(y1, p.bottom());
    }
    pieces.resize(unique);
    if (unique != 0) {
        std::vector<uint32_t>& near = hits;
        std::size_t nearCount = 0;
        for (std::size_t i = 0; i < kept; ++i) {
            near[nearCount] = static_cast<uint32_t>(i);
            nearCount += (fx[i] < x1) & (fr[i] > x0) & (fy[i] < y1) & (fb[i] > y0);
        }
        // Marked first and pushed after: pushing may move the columns.
        std::size_t keep = 0;
        for (const Box& p : pieces) {
            bool inside = false;
            for (std::size_t k = 0; k < nearCount && !inside; ++k) {
                const uint32_t i = near[k];
                inside = fx[i] <= p.x && fy[i] <= p.y && fr[i] >= p.right() && fb[i] >= p.bottom();
            }
            if (!inside) pieces[keep++] = p;
        }
        pieces.resize(keep);
        for (const Box& p : pieces) push_free(p);
    }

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
