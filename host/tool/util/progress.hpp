// A one-line progress bar on stderr for long phases, silent unless stderr is
// a terminal, so that piped and logged output stays clean.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/diagnostics.hpp"

namespace quench::tool {

class Progress {
public:
    // "label [=====>     ] done/total", redrawn at most every 100 ms.
    Progress(std::string label, uint64_t total, bool enabled = stderr_is_terminal());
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
    bool drawn_ = false;
    std::atomic<uint64_t> done_{0};
    std::atomic<int64_t> next_draw_ns_{0};
    std::mutex draw_mutex_;
};

}  // namespace quench::tool
