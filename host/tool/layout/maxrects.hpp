// One MaxRects bin: keeps every maximal free rectangle and places each new
// rectangle at the corner of the free rectangle that a heuristic scores best.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quench::tool::pack {

enum class Heuristic : uint8_t { BestShortSide, BestLongSide, BestArea, BottomLeft, ContactPoint };
inline constexpr Heuristic kHeuristics[] = {Heuristic::BestShortSide, Heuristic::BestLongSide, Heuristic::BestArea,
                                            Heuristic::BottomLeft, Heuristic::ContactPoint};
const char* heuristic_name(Heuristic heuristic) noexcept;

struct Box {
    int32_t x = 0, y = 0, w = 0, h = 0;
    int32_t right() const noexcept { return x + w; }
    int32_t bottom() const noexcept { return y + h; }
};

// The vector width of the scans over the free rectangles. Every width finds
// exactly the same positions; Best is the widest the processor runs.
enum class ScanWidth : uint8_t { Best, Lanes4, Lanes8 };
bool scan_width_supported(ScanWidth width) noexcept;

struct Placement {
    int32_t x = 0, y = 0;
    bool rotated = false;  // placed h wide and w tall
};

class MaxRectsBin {
public:
    // Sizes up to 1 << 20 per side, so that areas and scores fit in 64 bits.
    MaxRectsBin(int32_t width, int32_t height, bool allowRotation, ScanWidth scan = ScanWidth::Best);

    // Places a w x h rectangle (w, h > 0), or returns nothing when no free
    // rectangle can take it; the bin is unchanged then.
    std::optional<Placement> insert(int32_t w, int32_t h, Heuristic heuristic);

    // Promises that every rectangle inserted from now on is at least w wide
    // and h tall (turned or not, with rotation), so free rectangles smaller
    // than that can be dropped: they could never take anything. Only raises.
    void set_smallest_item(int32_t w, int32_t h);

    std::vector<Box> free_rects() const;
    std::size_t free_count() const noexcept { return fx_.size(); }
    const std::vector<Box>& used_rects() const noexcept { return used_; }
    int64_t used_area() const noexcept { return used_area_; }

private:
    struct Score {
        int64_t primary = INT64_MAX, secondary = INT64_MAX;
        bool operator<(const Score& o) const noexcept {
            return primary < o.primary || (primary == o.primary && secondary < o.secondary);
        }
    };
    Score score(const Box& free, int32_t w, int32_t h, Heuristic heuristic) const;
    int64_t contact_length(int32_t x, int32_t y, int32_t w, int32_t h) const;
    std::optional<Placement> find_bottom_left(int32_t w, int32_t h) const;
    template <Heuristic H>
    void find(int32_t w, int32_t h, Score& best, std::optional<Placement>& placement);
    void place(const Box& box);
    void index_contacts(uint32_t index);
    void push_free(const Box& box);

    struct Scans;  // the vector kernels of one scan width
    static const Scans* scans_for(ScanWidth width) noexcept;

    int32_t width_, height_;
    bool allow_rotation_;
    const Scans* scans_;             // the kernels of the chosen scan width
    int x_bits_ = 0;                 // bits of the largest x, for bottom-left's packed keys
    int32_t min_w_ = 1, min_h_ = 1;  // see set_smallest_item()
    // The free rectangles as columns (left, top, right, bottom), which keeps
    // the scans over them short and vectorisable.
    std::vector<int32_t> fx_, fy_, fr_, fb_;
    std::vector<Box> used_;
    int64_t used_area_ = 0;
    // Pieces of cut free rectangles as columns of edges, each with the index
    // of its rectangle among the ones cut.
    struct Pieces {
        std::vector<int32_t> x, y, r, b;
        std::vector<uint32_t> hit;
        void resize(std::size_t n) { x.resize(n), y.resize(n), r.resize(n), b.resize(n), hit.resize(n); }
    };
    // Scratch for place().
    std::vector<uint32_t> hits_, edges_;
    Pieces sides_[4];
    std::vector<Box> pieces_;
    std::vector<uint8_t> keep_;
    std::vector<uint32_t> fits_;  // scratch for find()
    // Used rectangles indexed by the coordinate of each edge, so that a contact
    // score looks only at rectangles that can touch the candidate.
    std::vector<std::vector<uint32_t>> by_right_, by_left_, by_bottom_, by_top_;
};

}  // namespace quench::tool::pack
