#include "project/watcher.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quench::tool::project {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Everything that can change what a folder offers: files written, renamed in
// or out, created, deleted, or changed in mode; the folder itself vanishing.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

// drain reads until nothing is left, so a blocking descriptor would hang it once the queue is
// empty.
Watcher::Watcher() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify");
}

Watcher::~Watcher() { ::close(fd_); }

fs::path watch_path(const fs::path& path) {
    fs::path p = path.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p.empty() ? fs::path(".") : p;
}

void Watcher::watch(std::span<const fs::path> folders) {
    for (const fs::path& folder : folders) {
        const fs::path normal = watch_path(folder);
        const int wd = ::inotify_add_watch(fd_, normal.c_str(), kMask);
        if (wd >= 0) folders_[wd] = normal;
    }
}

bool Watcher::drain(std::vector<fs::path>& changed) {
    alignas(inotify_event) char buffer[64 * 1024];
    bool any = false;
    // A bounded number of reads, so that a folder that never stops changing
    // cannot keep wait() from seeing a stop request.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more pending
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto it = folders_.find(event->wd);
            if (event->mask & IN_IGNORED) {
                // The folder is gone (or unwatched); a later watch() may add it again.
                if (it != folders_.end()) {
                    changed.push_back(it->second);
                    folders_.erase(it);
                }
                continue;
            }
            if (it == folders_.end()) continue;
            changed.push_back(event->len > 0 ? it->second / event->name : it->second);
        }
    }
    return any;
}

// A path can appear several times in the result, once per event. Changes that keep coming within
// `quiet` hold the call until `stop()` answers true.
std::vector<fs::path> Watcher::wait(std::chrono::milliseconds quiet, const std::function<bool()>& stop) {
    std::vector<fs::path> changed;
    Clock::time_point last{};
    bool seen = false;
    while (!stop()) {
        int timeout = 100;
        if (seen) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(last + quiet - Clock::now()).count();
            if (left <= 0) return changed;
            // The cap lets stop be asked again in time: a quiet period of 250 ms polls for about
            // 100, 100 and 50 ms.
            timeout = static_cast<int>(std::min<int64_t>(left, 100));
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, timeout);
        if (ready > 0 && drain(changed)) {
            seen = true;
            last = Clock::now();
        }
    }
    return changed;
}

}  // namespace quench::tool::project
