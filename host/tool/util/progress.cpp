/*
 * Counts finished work in an atomic and now and then redraws a bar from it. Each advance adds to
 * the count first, then gives up early if drawing is off, the interval has not passed, or another
 * thread holds the draw lock.
 */
#include "util/progress.hpp"

#include <chrono>
#include <cstdio>

namespace quench::tool {

namespace {

constexpr int64_t kRedrawIntervalNs = 100'000'000;
constexpr int kBarWidth = 30;

int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

Progress::Progress(std::string label, uint64_t total, bool enabled)
    : label_(std::move(label)), total_(total), enabled_(enabled) {
    // The first draw is due one interval from now, so a short phase shows no bar.
    if (enabled_) next_draw_ns_.store(now_ns() + kRedrawIntervalNs, std::memory_order_relaxed);
}

Progress::~Progress() { finish(); }

void Progress::advance(uint64_t count) noexcept {
    const uint64_t done = done_.fetch_add(count, std::memory_order_relaxed) + count;
    if (!enabled_) return;
    const int64_t now = now_ns();
    if (now < next_draw_ns_.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(draw_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !enabled_) return;
    next_draw_ns_.store(now + kRedrawIntervalNs, std::memory_order_relaxed);
    draw(done);
}

void Progress::draw(uint64_t done) noexcept {
    if (done > total_) done = total_;
    // With 50 of 200 done, 50 * 30 / 200 gives 7 filled cells, then the arrow. A full bar has no
    // arrow.
    const int filled = total_ == 0 ? kBarWidth : static_cast<int>(done * kBarWidth / total_);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %llu/%llu", label_.c_str(), bar, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() noexcept {
    // Waits for a draw in progress, so the erase comes after it.
    std::lock_guard lock(draw_mutex_);
    // "\r" then erase-line: the bar leaves nothing behind.
    if (drawn_) std::fputs("\r\x1b[2K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    enabled_ = false;
}

}  // namespace quench::tool
