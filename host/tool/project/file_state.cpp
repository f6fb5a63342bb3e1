/*
 * Hashes memory and files with XXH3 and reads the stat fields and clock that let a caller judge
 * whether a file may have changed without reading it. A file is streamed through the same hash as
 * a byte span, so equal bytes give equal results either way. A stamp is only as good as the moment
 * it was taken, which is why it is judged together with a clock reading.
 */
#include "project/file_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include <xxhash.h>

#include "util/read_file.hpp"

namespace quench::tool::project {

namespace {

Hash128 from_xxh(XXH128_hash_t h) { return {h.low64, h.high64}; }

// Longer than any file-time tick (a jiffy) with room to spare.
constexpr int64_t kTimestampSlackNs = 50'000'000;

}  // namespace

Hash128 hash_bytes(std::span<const uint8_t> bytes) { return from_xxh(XXH3_128bits(bytes.data(), bytes.size())); }

Hash128 hash_text(std::string_view text) { return from_xxh(XXH3_128bits(text.data(), text.size())); }

std::optional<Hash128> hash_file(const std::filesystem::path& path) {
    std::string error;
    const int fd = open_regular_file(path, error);
    if (fd < 0) return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    XXH3_128bits_reset(state);
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read delivered no bytes, so it can be repeated without touching the hash
        // state.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        XXH3_128bits_update(state, buffer.data(), static_cast<std::size_t>(n));
    }
    const Hash128 h = from_xxh(XXH3_128bits_digest(state));
    XXH3_freeState(state);
    ::close(fd);
    // After a read error the digest covers only part of the file, so it is dropped.
    if (!ok) return std::nullopt;
    return h;
}

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit
    // time type.
    return FileStamp{static_cast<uint64_t>(st.st_size), int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
}

int64_t wall_clock_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Taken at 1,000,000,000, an mtime of 949,999,999 is settled and 950,000,000 is not; an mtime in
// the future never is.
bool stamp_is_settled(const FileStamp& stamp, int64_t taken_ns) {
    return stamp.mtime_ns + kTimestampSlackNs < taken_ns;
}

}  // namespace quench::tool::project
