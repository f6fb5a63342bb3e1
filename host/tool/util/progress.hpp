// A one-line progress bar on stderr for long phases, silent unless stderr is
// a terminal, so that piped and logged output stays clean.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/diagnostics.hpp"

namespace quench::tool {

// "label [=====>     ] done/total", or with a total of 0 (not known ahead)
// "label: done counted".
std::string progress_text(const std::string& label, uint64_t done, uint64_t total, const char* counted);

class Progress {
public:
    // progress_text on one line, redrawn at most every 100 ms.
    Progress(std::string label, uint64_t total, bool enabled = stderr_is_terminal(), const char* counted = "tried");
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Safe from any thread; only one thread draws at a time, the others skip.
    void advance(uint64_t count = 1) noexcept;
    // Erases the bar, so that what follows starts on a clean line. Idempotent.
    void finish() noexcept;

private:
    void draw(uint64_t done) noexcept;

    std::string label_;
    uint64_t total_;
    bool enabled_;
    const char* counted_;
    bool drawn_ = false;
    std::atomic<uint64_t> done_{0};
    std::atomic<int64_t> next_draw_ns_{0};
    std::mutex draw_mutex_;
};

// One line per task on stderr (a build's atlases), each redrawn in place
// with progress_text, at most every 100 ms; silent unless stderr is a terminal.
class ProgressBoard {
public:
    explicit ProgressBoard(bool enabled = stderr_is_terminal()) : enabled_(enabled) {}
    ~ProgressBoard() { clear(); }
    ProgressBoard(const ProgressBoard&) = delete;
    ProgressBoard& operator=(const ProgressBoard&) = delete;

    // A line for a task, until done(); the lines stay in the order they were added.
    std::size_t add(std::string name);
    // The task's phase starts (total 0: a count); safe from any thread.
    void begin(std::size_t task, const char* phase, uint64_t total);
    void advance(std::size_t task, uint64_t count) noexcept;
    // The task's line goes away.
    void done(std::size_t task);
    // `text` (whole lines) printed on stderr above the board.
    void print(const std::string& text);
    // Erases the board, so that what follows starts on a clean line.
    void clear() noexcept;

private:
    struct Line {
        std::string name, phase;
        uint64_t total = 0;
        std::atomic<uint64_t> done{0};
        bool shown = true;
    };
    void draw(bool force) noexcept;

    bool enabled_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Line>> lines_;
    int drawn_ = 0;  // lines on the screen
    std::atomic<int64_t> next_draw_ns_{0};
};

}  // namespace quench::tool
