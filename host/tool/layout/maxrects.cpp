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

// The scans run on the compiler's portable vectors of int32 lanes: 4 (one
// SSE register, every x86-64) or 8 (AVX2). A kernel is written once as an
// always-inlined template and compiled into one entry point per width, each
// with its instruction set enabled; the results are integers, so every width
// gives the same answer. (16 lanes do not pay: GCC 12 splits the masks of
// 512-bit generic vectors into scalar code, and AVX-512 written with its
// intrinsics measured only a few percent faster than 8 lanes.)
using Lanes4 = int32_t __attribute__((vector_size(16)));
using Lanes8 = int32_t __attribute__((vector_size(32)));

#define QUENCH_KERNEL inline __attribute__((always_inline))
#define QUENCH_AVX2 __attribute__((target("avx2")))

// The helpers take and give vectors by reference: they are inlined into
// each width's entry point, where the vectors live in registers.

// The set lanes of a mask (lanes 0 or -1) as bits, lane k as bit k: each
// lane keeps its own bit, then the halves are folded together with OR down
// to one SSE register, then across it.
template <class V>
QUENCH_KERNEL uint32_t lane_bits(const V& v) noexcept {
    if constexpr (sizeof(V) == 32) {
        const V bits = v & V{1, 2, 4, 8, 16, 32, 64, 128};
        const Lanes4 half =
            __builtin_shufflevector(bits, bits, 0, 1, 2, 3) | __builtin_shufflevector(bits, bits, 4, 5, 6, 7);
        Lanes4 m = half | __builtin_shufflevector(half, half, 2, 3, 0, 1);
        m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
        return static_cast<uint32_t>(m[0]);
    } else {
        Lanes4 m = v & Lanes4{1, 2, 4, 8};
        m |= __builtin_shufflevector(m, m, 2, 3, 0, 1);
        m |= __builtin_shufflevector(m, m, 1, 0, 3, 2);
        return static_cast<uint32_t>(m[0]);
    }
}

template <class V>
QUENCH_KERNEL void load_lanes(V& v, const int32_t* p) noexcept {
    std::memcpy(&v, p, sizeof v);
}

// The free rectangles as columns (left, top, right, bottom).
struct Columns {
    const int32_t *x, *y, *r, *b;
    std::size_t count;
};

// Which free rectangles a box placed at [bx, br) x [by, bb) concerns: those it
// overlaps (`hits`, in index order) and those that meet it along a whole
// stretch of one of its edges from outside (`edges`): a rectangle ending at
// the box's left side and sharing some of its rows, and so on. A piece of a
// cut rectangle always overlaps the box across and touches it along one edge,
// so only rectangles of these two kinds can contain one.
struct Gathered {
    std::size_t hits = 0, edges = 0;
};

template <class V>
QUENCH_KERNEL Gathered gather_kernel(Columns c, const Box& box, uint32_t* hits, uint32_t* edges) noexcept {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(int32_t);
    const int32_t bx = box.x, by = box.y, br = box.right(), bb = box.bottom();
    Gathered g;
    // One rectangle: hit = overlaps the box; edge = shares rows and ends at its
    // left or right side, or shares columns and ends at its top or bottom.
    const auto one = [&](std::size_t at) {
        const bool rows = (c.y[at] < bb) & (by < c.b[at]), cols = (c.x[at] < br) & (bx < c.r[at]);
        const bool hit = rows & cols;
        const bool edge = (rows & ((c.r[at] == bx) | (c.x[at] == br))) | (cols & ((c.b[at] == by) | (c.y[at] == bb)));
        hits[g.hits] = static_cast<uint32_t>(at);
        edges[g.edges] = static_cast<uint32_t>(at);
        g.hits += hit;
        g.edges += edge;
    };
    std::size_t i = 0;
    // Whole vectors, two at a time: most hold neither kind; the lanes of
    // those that do are sorted out one by one, in index order.
    for (; i + 2 * kLanes <= c.count; i += 2 * kLanes) {
        uint32_t marked = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t at = i + k * kLanes;
            V x, y, r, b;
            load_lanes(x, c.x + at), load_lanes(y, c.y + at), load_lanes(r, c.r + at), load_lanes(b, c.b + at);
            // The closed box meets the closed rectangle: every hit and every
            // edge, and the few that touch only at a corner.
            const V mark = (y <= bb) & (b >= by) & (x <= br) & (r >= bx);
            marked |= lane_bits(mark) << (k * kLanes);
        }
        for (; marked != 0; marked &= marked - 1) one(i + static_cast<std::size_t>(__builtin_ctz(marked)));
    }
    for (; i < c.count; ++i) one(i);
    return g;
}

// Bottom-left's choice for one orientation of the item: the least top edge
// (y + item height) of a free rectangle that holds iw x ih, then the least x.
struct Corner {
    int32_t top = INT32_MAX, x = INT32_MAX;
    bool operator<(const Corner& o) const noexcept { return top < o.top || (top == o.top && x < o.x); }
};

// The least key ((y + ih) << shift) | x of the rectangles that hold iw x ih
// upright and, with `Turned`, of those that hold it turned (ih x iw, key
// with y + iw), in one pass over the columns.
template <class V, bool Turned>
QUENCH_KERNEL void packed_kernel(Columns c, int32_t iw, int32_t ih, int shift, Corner& upright,
                                 Corner& turned) noexcept {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(int32_t);
    const V none = V{} + INT32_MAX;
    V low0 = none, low1 = none, turn0 = none, turn1 = none;
    std::size_t i = 0;
    for (; i + 2 * kLanes <= c.count; i += 2 * kLanes) {
        V x0, y0, r0, b0, x1, y1, r1, b1;
        load_lanes(x0, c.x + i), load_lanes(y0, c.y + i), load_lanes(r0, c.r + i), load_lanes(b0, c.b + i);
        load_lanes(x1, c.x + i + kLanes), load_lanes(y1, c.y + i + kLanes);
        load_lanes(r1, c.r + i + kLanes), load_lanes(b1, c.b + i + kLanes);
        const V w0 = r0 - x0, h0 = b0 - y0, w1 = r1 - x1, h1 = b1 - y1;
        // key = fits ? ((y + ih) << shift) | x : none
        const V key0 = (w0 >= iw) & (h0 >= ih) ? ((y0 + ih) << shift) | x0 : none;
        const V key1 = (w1 >= iw) & (h1 >= ih) ? ((y1 + ih) << shift) | x1 : none;
        low0 = key0 < low0 ? key0 : low0;
        low1 = key1 < low1 ? key1 : low1;
        if constexpr (Turned) {
            const V turnKey0 = (w0 >= ih) & (h0 >= iw) ? ((y0 + iw) << shift) | x0 : none;
            const V turnKey1 = (w1 >= ih) & (h1 >= iw) ? ((y1 + iw) << shift) | x1 : none;
            turn0 = turnKey0 < turn0 ? turnKey0 : turn0;
            turn1 = turnKey1 < turn1 ? turnKey1 : turn1;
        }
    }
    low0 = low1 < low0 ? low1 : low0;
    turn0 = turn1 < turn0 ? turn1 : turn0;
    int32_t key = INT32_MAX, turnKey = INT32_MAX;
    for (std::size_t k = 0; k < kLanes; ++k) key = std::min(key, low0[k]), turnKey = std::min(turnKey, turn0[k]);
    const auto corner = [&](int32_t packed) {
        return packed == INT32_MAX ? Corner{} : Corner{packed >> shift, packed & ((1 << shift) - 1)};
    };
    upright = corner(key), turned = corner(turnKey);
    for (; i < c.count; ++i) {
        const int32_t w = c.r[i] - c.x[i], h = c.b[i] - c.y[i];
        if (w >= iw && h >= ih) upright = std::min(upright, Corner{c.y[i] + ih, c.x[i]});
        if (Turned && w >= ih && h >= iw) turned = std::min(turned, Corner{c.y[i] + iw, c.x[i]});
    }
}

// The same for one orientation with the top and the x kept apart.
template <class V>
QUENCH_KERNEL Corner unpacked_kernel(Columns c, int32_t iw, int32_t ih) noexcept {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(int32_t);
    const V none = V{} + INT32_MAX;
    V bestTop = none, bestX = none;
    std::size_t i = 0;
    for (; i + kLanes <= c.count; i += kLanes) {
        V lx, ly, lr, lb;
        load_lanes(lx, c.x + i), load_lanes(ly, c.y + i), load_lanes(lr, c.r + i), load_lanes(lb, c.b + i);
        const V fits = (lr - lx >= iw) & (lb - ly >= ih);
        const V top = fits ? ly + ih : none;
        const V better = (top < bestTop) | ((top == bestTop) & (lx < bestX));
        bestTop = better ? top : bestTop;
        bestX = better ? lx : bestX;
    }
    Corner best;
    for (std::size_t k = 0; k < kLanes; ++k) best = std::min(best, Corner{bestTop[k], bestX[k]});
    for (; i < c.count; ++i) {
        if (c.r[i] - c.x[i] >= iw && c.b[i] - c.y[i] >= ih) best = std::min(best, Corner{c.y[i] + ih, c.x[i]});
    }
    return best;
}

// Bottom-left's corners for an iw x ih item upright and, with `turned`,
// turned. `shift` is the bits of x; with `packed`, (top << shift) | x fits in
// 31 bits and one minimum finds both, else the top and the x are kept apart.
template <class V>
QUENCH_KERNEL void lowest_kernel(Columns c, int32_t iw, int32_t ih, int shift, bool packed, Corner& upright,
                                 Corner* turned) noexcept {
    if (!packed) {
        upright = unpacked_kernel<V>(c, iw, ih);
        if (turned != nullptr) *turned = unpacked_kernel<V>(c, ih, iw);
    } else if (turned != nullptr) {
        packed_kernel<V, true>(c, iw, ih, shift, upright, *turned);
    } else {
        Corner unused;
        packed_kernel<V, false>(c, iw, ih, shift, upright, unused);
    }
}

// The free rectangles that hold a w x h item upright or, with `turn`, turned:
// their indices in order into `out` (room for c.count), and how many.
template <class V>
QUENCH_KERNEL std::size_t fits_kernel(Columns c, int32_t w, int32_t h, bool turn, uint32_t* out) noexcept {
    constexpr std::size_t kLanes = sizeof(V) / sizeof(int32_t);
    const V turned = V{} - static_cast<int32_t>(turn);  // every lane -1 when turning
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i + 2 * kLanes <= c.count; i += 2 * kLanes) {
        uint32_t marked = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::size_t at = i + k * kLanes;
            V x, y, r, b;
            load_lanes(x, c.x + at), load_lanes(y, c.y + at), load_lanes(r, c.r + at), load_lanes(b, c.b + at);
            const V fw = r - x, fh = b - y;
            // mark = (fw >= w & fh >= h) | (turn & fw >= h & fh >= w)
            const V mark = ((fw >= w) & (fh >= h)) | (turned & (fw >= h) & (fh >= w));
            marked |= lane_bits(mark) << (k * kLanes);
        }
        for (; marked != 0; marked &= marked - 1) out[n++] = static_cast<uint32_t>(i + __builtin_ctz(marked));
    }
    for (; i < c.count; ++i) {
        const int32_t fw = c.r[i] - c.x[i], fh = c.b[i] - c.y[i];
        out[n] = static_cast<uint32_t>(i);
        n += (fw >= w && fh >= h) || (turn && fw >= h && fh >= w);
    }
    return n;
}

std::size_t fits4(const Columns& c, int32_t w, int32_t h, bool turn, uint32_t* out) noexcept {
    return fits_kernel<Lanes4>(c, w, h, turn, out);
}
QUENCH_AVX2 std::size_t fits8(const Columns& c, int32_t w, int32_t h, bool turn, uint32_t* out) noexcept {
    return fits_kernel<Lanes8>(c, w, h, turn, out);
}
Gathered gather4(const Columns& c, const Box& box, uint32_t* hits, uint32_t* edges) noexcept {
    return gather_kernel<Lanes4>(c, box, hits, edges);
}
QUENCH_AVX2 Gathered gather8(const Columns& c, const Box& box, uint32_t* hits, uint32_t* edges) noexcept {
    return gather_kernel<Lanes8>(c, box, hits, edges);
}
void lowest4(const Columns& c, int32_t iw, int32_t ih, int shift, bool packed, Corner& upright,
             Corner* turned) noexcept {
    lowest_kernel<Lanes4>(c, iw, ih, shift, packed, upright, turned);
}
QUENCH_AVX2 void lowest8(const Columns& c, int32_t iw, int32_t ih, int shift, bool packed, Corner& upright,
                         Corner* turned) noexcept {
    lowest_kernel<Lanes8>(c, iw, ih, shift, packed, upright, turned);
}

}  // namespace

struct MaxRectsBin::Scans {
    Gathered (*gather)(const Columns&, const Box&, uint32_t*, uint32_t*) noexcept;
    void (*lowest)(const Columns&, int32_t, int32_t, int, bool, Corner&, Corner*) noexcept;
    std::size_t (*fits)(const Columns&, int32_t, int32_t, bool, uint32_t*) noexcept;
};

namespace {

// Length of the overlap of [a0, a1) and [b0, b1), or 0.
int64_t overlap(int32_t a0, int32_t a1, int32_t b0, int32_t b1) noexcept {
    return std::max<int64_t>(0, int64_t{std::min(a1, b1)} - std::max(a0, b0));
}

}  // namespace

bool scan_width_supported(ScanWidth width) noexcept {
    switch (width) {
    case ScanWidth::Best:
    case ScanWidth::Lanes4: return true;
    case ScanWidth::Lanes8: return __builtin_cpu_supports("avx2");
    }
    return false;
}

const MaxRectsBin::Scans* MaxRectsBin::scans_for(ScanWidth width) noexcept {
    static constexpr Scans kScans4{gather4, lowest4, fits4}, kScans8{gather8, lowest8, fits8};
    switch (width) {
    case ScanWidth::Best: break;
    case ScanWidth::Lanes4: return &kScans4;
    case ScanWidth::Lanes8: return &kScans8;
    }
    static const Scans* const best = scan_width_supported(ScanWidth::Lanes8) ? &kScans8 : &kScans4;
    return best;
}

MaxRectsBin::MaxRectsBin(int32_t width, int32_t height, bool allowRotation, ScanWidth scan)
    : width_(width), height_(height), allow_rotation_(allowRotation), scans_(scans_for(scan)) {
    while ((int64_t{1} << x_bits_) <= width_) ++x_bits_;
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
void MaxRectsBin::find(int32_t w, int32_t h, Score& best, std::optional<Placement>& placement) {
    const bool tryRotated = allow_rotation_ && w != h;
    // Only the rectangles that hold the item one way or the other are scored.
    fits_.resize(fx_.size());
    const std::size_t count =
        scans_->fits({fx_.data(), fy_.data(), fr_.data(), fb_.data(), fx_.size()}, w, h, tryRotated, fits_.data());
    for (std::size_t k = 0; k < count; ++k) {
        const uint32_t i = fits_[k];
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

// Bottom-left as branch-free min-reductions over the free rectangles: the
// least top edge (y + item height), then the least x; upright wins ties.
std::optional<Placement> MaxRectsBin::find_bottom_left(int32_t w, int32_t h) const {
    const Columns c{fx_.data(), fy_.data(), fr_.data(), fb_.data(), fx_.size()};
    const int shift = x_bits_;
    const bool packed = (int64_t{height_} + std::max(w, h)) < (int64_t{1} << (31 - shift));
    Corner upright, turned;
    scans_->lowest(c, w, h, shift, packed, upright, allow_rotation_ && w != h ? &turned : nullptr);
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
    // The free rectangles the box overlaps and those that could contain a
    // piece of one (see Gathered); the scan over all of them is what costs.
    std::vector<uint32_t>& hits = hits_;
    std::vector<uint32_t>& edges = edges_;
    if (hits.size() < count) hits.resize(count), edges.resize(count);
    const Gathered g = scans_->gather({fx, fy, fr, fb, count}, box, hits.data(), edges.data());
    const std::size_t hitCount = g.hits, edgeCount = g.edges;
    // The pieces of the cut rectangles, each on one side of the box, as
    // (left, top, right, bottom) by side. A piece too small for any item to
    // come is never kept, and any piece inside it is too small as well, so it
    // takes no part. A piece can only lie inside a piece on the same side (a
    // piece left of the box reaches across the box's rows, so it is never
    // inside one above, below or right of it), and inside a survivor that
    // ends on that side's edge.
    const int32_t lines[4] = {bx, br, by, bb};
    // At most one piece per cut rectangle on each side. Each piece kept for
    // testing gets its number in the order of the cut (by rectangle, then
    // left, right, above, below), which is where a survivor goes.
    std::size_t sideCount[4] = {};
    if (sides_[0].x.size() < hitCount) {
        for (Pieces& side : sides_) side.resize(hitCount);
    }
    uint32_t order = 0;
    const auto add = [&](int side, int32_t x, int32_t y, int32_t r, int32_t b) {
        Pieces& group = sides_[side];
        std::size_t& n = sideCount[side];
        group.x[n] = x, group.y[n] = y, group.r[n] = r, group.b[n] = b, group.hit[n] = order;
        const bool big = (r - x >= min_w_) & (b - y >= min_h_);
        n += big, order += big;
    };
    for (std::size_t k = 0; k < hitCount; ++k) {
        const uint32_t i = hits[k];
        const int32_t x = fx[i], y = fy[i], r = fr[i], b = fb[i];
        if (bx > x) add(0, x, y, bx, b);
        if (br < r) add(1, br, y, r, b);
        if (by > y) add(2, x, y, r, by);
        if (bb < b) add(3, x, bb, r, b);
    }
    std::vector<Box>& kept = pieces_;
    std::vector<uint8_t>& keep = keep_;
    if (kept.size() < order) kept.resize(order), keep.resize(order);
    std::size_t survivors = 0;
    for (int side = 0; side < 4; ++side) {
        const Pieces& group = sides_[side];
        const int32_t *gx = group.x.data(), *gy = group.y.data(), *gr = group.r.data(), *gb = group.b.data();
        const std::size_t size = sideCount[side];
        const int32_t line = lines[side];
        // The edge of a neighbour that faces the box from this side.
        const int32_t* facing = side == 0 ? fr : side == 1 ? fx : side == 2 ? fb : fy;
        for (std::size_t i = 0; i < size; ++i) {
            const int32_t px = gx[i], py = gy[i], pr = gr[i], pb = gb[i];
            // Inside an earlier piece, or strictly inside a later one (of two
            // equal pieces the first is kept); without branches, in loops the
            // compiler vectorises.
            int32_t redundant = 0;
            for (std::size_t j = 0; j < i; ++j)
                redundant |= (px >= gx[j]) & (py >= gy[j]) & (pr <= gr[j]) & (pb <= gb[j]);
            for (std::size_t j = i + 1; j < size; ++j) {
                const int32_t inside = (px >= gx[j]) & (py >= gy[j]) & (pr <= gr[j]) & (pb <= gb[j]);
                redundant |= inside & ((px != gx[j]) | (py != gy[j]) | (pr != gr[j]) | (pb != gb[j]));
            }
            // The survivors were maximal and cannot lie inside a piece of a
            // rectangle they did not already lie inside, so only the pieces
            // need testing against them.
            for (std::size_t k = 0; k < edgeCount; ++k) {
                const uint32_t e = edges[k];
                redundant |= (facing[e] == line) & (fx[e] <= px) & (fy[e] <= py) & (fr[e] >= pr) & (fb[e] >= pb);
            }
            const uint32_t at = group.hit[i];
            kept[at] = {px, py, pr - px, pb - py};
            keep[at] = !redundant;
            survivors += !redundant;
        }
    }
    // Remove the overlapped ones, the last rectangle filling each hole; from
    // the highest index down, so that the one moved is never a hit.
    std::size_t last = count;
    for (std::size_t k = hitCount; k-- > 0;) {
        const uint32_t i = hits[k];
        --last;
        fx[i] = fx[last], fy[i] = fy[last], fr[i] = fr[last], fb[i] = fb[last];
    }
    // The survivors after the rest, in order.
    const std::size_t total = last + survivors;
    fx_.resize(total), fy_.resize(total), fr_.resize(total), fb_.resize(total);
    fx = fx_.data(), fy = fy_.data(), fr = fr_.data(), fb = fb_.data();
    for (std::size_t i = 0; i < order; ++i) {
        if (!keep[i]) continue;
        const Box& p = kept[i];
        fx[last] = p.x, fy[last] = p.y, fr[last] = p.right(), fb[last] = p.bottom();
        ++last;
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
