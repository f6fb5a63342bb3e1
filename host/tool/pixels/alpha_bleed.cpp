#include "pixels/alpha_bleed.hpp"

#include <cstdint>
#include <vector>

namespace quench::tool::pixels {

namespace {

struct Point {
    int32_t x, y;
};

// The neighbour a filled pixel copies: the first of earlier passes in this
// order, sides before corners. Copying one colour (instead of a mean) keeps
// runs of equal pixels, which the page's PNG filters predict for free.
constexpr Point kCopyOrder[8] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

}  // namespace

void bleed_alpha(const Block& block, int passes) {
    const int32_t w = block.width, h = block.height;
    if (w <= 0 || h <= 0 || passes <= 0) return;
    // Each pixel's pass: 0 for a visible one, k once filled by pass k, and
    // kUnfilled before, kQueued while waiting for the next pass. A pass reads
    // only pixels of earlier passes, so the result does not depend on the
    // order pixels are visited in.
    constexpr uint8_t kUnfilled = 255, kQueued = 254;
    const int limit = passes < kQueued ? passes : kQueued - 1;
    std::vector<uint8_t> pass(static_cast<std::size_t>(w) * h, kUnfilled);
    auto pass_at = [&](int32_t x, int32_t y) -> uint8_t& { return pass[static_cast<std::size_t>(y) * w + x]; };

    // The first frontier: transparent pixels next to a visible one. Later
    // frontiers grow only from the pixels the previous pass filled, so the
    // work is proportional to the pixels filled, not to the block per pass.
    std::vector<Point> frontier, next;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (block.at(x, y).a != 0) pass_at(x, y) = 0;
        }
    }
    auto consider = [&](int32_t x, int32_t y, std::vector<Point>& out) {
        if (x < 0 || y < 0 || x >= w || y >= h || pass_at(x, y) != kUnfilled) return;
        pass_at(x, y) = kQueued;
        out.push_back({x, y});
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (pass_at(x, y) != 0) continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) consider(x + dx, y + dy, frontier);
        }
    }

    for (int k = 1; k <= limit && !frontier.empty(); ++k) {
        // Colour every queued pixel from a neighbour of an earlier pass.
        for (const Point& p : frontier) {
            for (const Point& d : kCopyOrder) {
                const int32_t x = p.x + d.x, y = p.y + d.y;
                if (x < 0 || y < 0 || x >= w || y >= h || pass_at(x, y) >= k) continue;
                const Color32 c = block.at(x, y);
                Color32& out = block.at(p.x, p.y);
                out.r = c.r, out.g = c.g, out.b = c.b;
                break;
            }
        }
        // Then mark them filled, and queue their unfilled neighbours.
        for (const Point& p : frontier) pass_at(p.x, p.y) = static_cast<uint8_t>(k);
        next.clear();
        if (k < limit) {
            for (const Point& p : frontier) {
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx) consider(p.x + dx, p.y + dy, next);
            }
        }
        frontier.swap(next);
    }
}

}  // namespace quench::tool::pixels
