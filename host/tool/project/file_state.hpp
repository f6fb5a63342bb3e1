// What the build cache knows about a file: a content hash of its bytes, and
// the stat fields that tell cheaply whether it may have changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quench::tool::project {

// 128 bits of XXH3: collisions between different inputs are not a concern at
// any realistic number of files; the hash is not meant to resist forgery.
struct Hash128 {
    uint64_t low = 0, high = 0;
    friend bool operator==(const Hash128&, const Hash128&) = default;
};

struct Hash128Hasher {
    std::size_t operator()(const Hash128& h) const noexcept {
        return static_cast<std::size_t>(h.low ^ (h.high * 0x9E3779B97F4A7C15ull));
    }
};

Hash128 hash_bytes(std::span<const uint8_t> bytes);
Hash128 hash_text(std::string_view text);

// Streams the whole file; nullopt when it cannot be read.
std::optional<Hash128> hash_file(const std::filesystem::path& path);

// A file changed if any of these changed. An editor that saves through a new
// file changes the inode; one that rewrites in place changes size or mtime.
struct FileStamp {
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// stat(2) of the file (following links); nullopt when it does not exist or is
// not a regular file.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// The wall clock in nanoseconds, as file times count it.
int64_t wall_clock_ns();

// A stamp taken at `taken_ns` proves the file unchanged later only if its
// mtime lies clearly before that moment: file times come from a coarse clock,
// so a write in the same tick as an earlier one can leave mtime as it was.
bool stamp_is_settled(const FileStamp& stamp, int64_t taken_ns);

}  // namespace quench::tool::project
