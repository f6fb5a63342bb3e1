#include "image/png_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "util/read_file.hpp"

namespace quench::tool {

namespace {

[[noreturn]] void fail(const std::string& name, const std::string& reason) { throw ImageError(name + ": " + reason); }

// An open regular file, closed on scope exit.
class File {
public:
    File(const std::filesystem::path& path, const std::string& name) {
        // O_NONBLOCK: opening a FIFO for reading must not wait for a writer;
        // the type is checked on the open descriptor, so a file swapped after
        // the folder search is caught too.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) fail(name, std::string("unreadable: ") + std::strerror(errno));
        struct stat st;
        if (::fstat(fd_, &st) != 0) fail(name, std::string("unreadable: ") + std::strerror(errno));
        if (S_ISDIR(st.st_mode)) fail(name, std::string("unreadable: ") + std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) fail(name, std::string("not a regular file (") + file_kind(st.st_mode) + ")");
        size_ = static_cast<uint64_t>(st.st_size);
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    uint64_t size() const noexcept { return size_; }

    // Reads up to `count` bytes at `offset` into `out`; fewer only at the end of the file.
    std::size_t read_at(uint8_t* out, std::size_t count, uint64_t offset, const std::string& name) const {
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(name, std::string("unreadable: ") + std::strerror(errno));
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

PngHeader header_of(const File& file, const std::string& name, const DecodeLimits& limits) {
    uint8_t head[kPngHeadBytes];
    const std::size_t got = file.read_at(head, sizeof head, 0, name);
    return read_png_header(std::span(head, got), name, limits);
}

}  // namespace

PngHeader read_png_file_header(const std::filesystem::path& path, const DecodeLimits& limits) {
    const std::string name = path.string();
    const File file(path, name);
    return header_of(file, name, limits);
}

PngFile read_png_file(const std::filesystem::path& path, const DecodeLimits& limits) {
    const std::string name = path.string();
    const File file(path, name);
    PngFile png;
    png.header = header_of(file, name, limits);
    const uint64_t bound = max_png_file_bytes(png.header);
    auto too_large = [&](uint64_t size) {
        fail(name, "too large: " + std::to_string(size) + " bytes, more than a " + std::to_string(png.header.width) +
                       "x" + std::to_string(png.header.height) + " PNG can need (" + std::to_string(bound) + ")");
    };
    if (file.size() > bound) too_large(file.size());

    // The size taken by fstat only sizes the buffer: the file may grow or
    // shrink while it is read, and reading stops one byte past the bound.
    std::size_t capacity = static_cast<std::size_t>(file.size()) + 1;
    std::size_t used = 0;
    try {
        for (;;) {
            png.bytes.resize(capacity);
            used += file.read_at(png.bytes.data() + used, capacity - used, used, name);
            if (used < capacity) break;
            if (used > bound) too_large(used);
            capacity = static_cast<std::size_t>(std::min<uint64_t>(uint64_t{capacity} * 2, bound + 1));
        }
    } catch (const std::bad_alloc&) {
        fail(name, "too large: out of memory for " + std::to_string(capacity) + " bytes");
    }
    png.bytes.resize(used);
    return png;
}

}  // namespace quench::tool
