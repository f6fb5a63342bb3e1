/*
 * Draws throttled progress on stderr, either as one bar for a single phase or as a board with a
 * line per task. Workers add to atomic counters, and whichever caller finds the redraw time
 * reached tries for the mutex and draws, so counting doesn't wait for the terminal. The mutex also
 * guards what is on screen, which erasing and redrawing in place rely on.
 */
#include "util/progress.hpp"

#include <chrono>
#include <cstdio>
#include <new>

namespace quench::tool {

namespace {

constexpr int64_t kRedrawIntervalNs = 100'000'000;
constexpr int kBarWidth = 30;

int64_t now_ns() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string progress_text(const std::string& label, uint64_t done, uint64_t total, const char* counted) {
    char text[64];
    if (total == 0) {
        std::snprintf(text, sizeof text, ": %llu %s", static_cast<unsigned long long>(done), counted);
        return label + text;
    }
    if (done > total) done = total;
    // Rounds down: 50 of 200 gives 7, so seven '=', a '>' and 22 spaces. Only a complete count
    // fills all 30 cells, and then there is no '>'.
    const int filled = static_cast<int>(done * kBarWidth / total);
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
    bar[kBarWidth] = '\0';
    std::snprintf(text, sizeof text, " %llu/%llu", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
    return label + " [" + bar + "]" + text;
}

Progress::Progress(std::string label, uint64_t total, bool enabled, const char* counted)
    : label_(std::move(label)), total_(total), enabled_(enabled), counted_(counted) {
    // The first draw is due one interval after the start, so a phase that ends sooner shows no
    // bar.
    if (enabled_) next_draw_ns_.store(now_ns() + kRedrawIntervalNs, std::memory_order_relaxed);
}

Progress::~Progress() { finish(); }

void Progress::advance(uint64_t count) noexcept {
    // fetch_add returns the count before the addition, so this call's share is added again.
    const uint64_t done = done_.fetch_add(count, std::memory_order_relaxed) + count;
    if (!enabled_) return;
    const int64_t now = now_ns();
    if (now < next_draw_ns_.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(draw_mutex_, std::try_to_lock);
    // Checked again under the lock, since finish() may have ended the bar in the meantime.
    if (!lock.owns_lock() || !enabled_) return;
    next_draw_ns_.store(now + kRedrawIntervalNs, std::memory_order_relaxed);
    draw(done);
}

void Progress::draw(uint64_t done) noexcept {
    try {
        std::fprintf(stderr, "\r%s", progress_text(label_, done, total_, counted_).c_str());
    } catch (const std::bad_alloc&) {
        // The function is noexcept, so an escaping exception would end the program; one redraw is
        // skipped instead.
        return;
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() noexcept {
    std::lock_guard lock(draw_mutex_);
    // "\r" then erase-line: the bar leaves nothing behind.
    if (drawn_) std::fputs("\r\x1b[2K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    enabled_ = false;
}

// The returned index stays valid as the task's handle because lines are hidden, never removed.
std::size_t ProgressBoard::add(std::string name) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::make_unique<Line>());
    lines_.back()->name = std::move(name);
    return lines_.size() - 1;
}

void ProgressBoard::begin(std::size_t task, const char* phase, uint64_t total) {
    {
        // The block releases the mutex before draw(), which locks it itself and would otherwise
        // deadlock.
        std::lock_guard lock(mutex_);
        Line& line = *lines_[task];
        line.phase = phase;
        line.total = total;
        line.done.store(0);
    }
    draw(false);
}

void ProgressBoard::advance(std::size_t task, uint64_t count) noexcept {
    // The line is only read here: add() and done() never run during a task's phases.
    lines_[task]->done.fetch_add(count, std::memory_order_relaxed);
    draw(false);
}

void ProgressBoard::done(std::size_t task) {
    {
        std::lock_guard lock(mutex_);
        lines_[task]->shown = false;
    }
    draw(true);
}

void ProgressBoard::print(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        if (enabled_ && drawn_ > 0) std::fprintf(stderr, "\x1b[%dF\x1b[J", drawn_);
        // With no lines counted as drawn, the forced redraw starts below the text instead of
        // moving up over it.
        drawn_ = 0;
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    draw(true);
}

void ProgressBoard::draw(bool force) noexcept {
    if (!enabled_) return;
    const int64_t now = now_ns();
    if (!force && now < next_draw_ns_.load(std::memory_order_relaxed)) return;
    std::unique_lock lock(mutex_, std::defer_lock);
    // A forced draw waits its turn, since its change must show; a periodic one gives up if the
    // board is busy.
    if (force) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    next_draw_ns_.store(now + kRedrawIntervalNs, std::memory_order_relaxed);
    try {
        // Back to the board's first line, each line rewritten, the rest erased.
        std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "F" : "\r";
        int shown = 0;
        for (const std::unique_ptr<Line>& line : lines_) {
            // A task added but not yet begun has no phase and takes no line.
            if (!line->shown || line->phase.empty()) continue;
            text += "\x1b[2K" +
                    progress_text(line->name + ": " + line->phase, line->done.load(), line->total, "tried") + "\n";
            ++shown;
        }
        text += "\x1b[J";
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        // If three lines were drawn and one task is done, the cursor goes up 3, two lines are
        // rewritten, the third is erased and this becomes 2.
        drawn_ = shown;
    } catch (const std::bad_alloc&) {}
}

void ProgressBoard::clear() noexcept {
    std::lock_guard lock(mutex_);
    if (!enabled_) return;
    if (drawn_ > 0) std::fprintf(stderr, "\x1b[%dF\x1b[J", drawn_);
    std::fflush(stderr);
    drawn_ = 0;
    enabled_ = false;
}

}  // namespace quench::tool
