// Folder watches through inotify, with the debounce a rebuild needs: changes
// are collected until the folders have been quiet for a while, so that an
// editor's burst of writes gives one rebuild.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace quench::tool::project {

// `path` as the watcher names it in what wait() returns: lexically normal,
// without a trailing slash ("art/" and "art/./" are "art", "" is ".").
std::filesystem::path watch_path(const std::filesystem::path& path);

class Watcher {
public:
    // Throws std::system_error when inotify is not available.
    Watcher();
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Watches the entries of each folder (not the folders below: pass each);
    // changes are reported below the folder's watch_path.
    // A folder already watched is left as it is; one that cannot be watched
    // (missing, vanished) is skipped and may be passed again later.
    void watch(std::span<const std::filesystem::path> folders);

    // Blocks until something changed and then `quiet` passed without a further
    // change, and returns the paths that changed. Returns early, possibly with
    // nothing, once `stop()` answers true (checked at least every 100 ms).
    std::vector<std::filesystem::path> wait(std::chrono::milliseconds quiet, const std::function<bool()>& stop);

private:
    // Reads what is pending; false when nothing was.
    bool drain(std::vector<std::filesystem::path>& changed);

    int fd_ = -1;
    std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
};

}  // namespace quench::tool::project
