/*
 * Opens and reads files, refusing whatever is not a regular file and reporting failures as text.
 * Each open goes through open_checked, which tests the type on the descriptor it just got; the
 * read functions then hand that descriptor to read_open, which closes it before returning. Opens
 * by plain path follow links, while those relative to a folder descriptor add O_NOFOLLOW. One
 * FileRead passes through both steps and carries the error text or the bytes to the caller.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quench::tool {

const char* file_kind(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a plain file";
}

// Uses the largest unit that divides the count exactly, so nothing is rounded: 1048576 gives "1
// MiB", 1572864 gives "1536 KiB" and 1500 stays "1500 bytes".
std::string byte_count_text(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

int open_checked(int dir, const char* path, int flags, std::string& error, bool& missing) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer (reads of a
    // regular file are unaffected); O_NOCTTY: a terminal never becomes ours.
    const int fd = ::openat(dir, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags);
    if (fd < 0) {
        // ENOTDIR counts as missing too: a parent in the path is not a folder, so nothing can
        // exist under it.
        missing = errno == ENOENT || errno == ENOTDIR;
        error = errno == EISDIR                          ? "not a regular file (a folder)"
                : errno == ELOOP && (flags & O_NOFOLLOW) ? "not a regular file (a link)"
                                                         : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The text is taken before close, which may change errno.
        error = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::string("not a regular file (") + file_kind(st.st_mode) + ")";
        ::close(fd);
        return -1;
    }
    return fd;
}

FileRead read_open(int fd, std::size_t max_bytes, FileRead result);

}  // namespace

int open_regular_file(const std::filesystem::path& path, std::string& error) {
    bool missing = false;
    return open_checked(AT_FDCWD, path.c_str(), 0, error, missing);
}

int open_regular_file_at(int dir, const std::string& name, std::string& error) {
    bool missing = false;
    return open_checked(dir, name.c_str(), O_NOFOLLOW, error, missing);
}

FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    FileRead result;
    const int fd = open_checked(AT_FDCWD, path.c_str(), 0, result.error, result.missing);
    if (fd < 0) return result;
    return read_open(fd, max_bytes, std::move(result));
}

FileRead read_regular_file_at(int dir, const std::string& name, std::size_t max_bytes) {
    FileRead result;
    const int fd = open_checked(dir, name.c_str(), O_NOFOLLOW, result.error, result.missing);
    if (fd < 0) return result;
    return read_open(fd, max_bytes, std::move(result));
}

namespace {

// Reads the open regular file `fd` whole and closes it.
FileRead read_open(int fd, std::size_t max_bytes, FileRead result) {
    struct stat st {};
    const std::string tooLarge = "larger than " + byte_count_text(max_bytes);
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        result.error = tooLarge;
        return result;
    }
    // The size is a hint only (a file may grow, or report 0 as /proc does):
    // read up to one byte past the cap to tell "exactly the cap" from "more".
    result.bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // The buffer is full, but the file may go on. With a cap of 10 and a 10-byte file, it
        // grows to 11 and the next read returns 0, so the file fits; if that read returns 1, done
        // is 11 and the file is refused.
        if (done == result.bytes.size()) {
            if (done > max_bytes) break;
            result.bytes.resize(std::min(max_bytes + 1, std::max<std::size_t>(done * 2, done + 4096)));
        }
        const ssize_t n = ::read(fd, result.bytes.data() + done, result.bytes.size() - done);
        // An interrupted read moved no bytes, so it repeats from the same offset.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (result.error.empty() && done > max_bytes) result.error = tooLarge;
    if (!result.error.empty()) {
        // Drops partial content, so an error never comes with bytes.
        result.bytes.clear();
        return result;
    }
    result.bytes.resize(done);
    return result;
}

}  // namespace

}  // namespace quench::tool
