// Reading a file the tool did not make in this run (a project file, a
// template, a build cache record, an output folder's own state): only a
// regular file is read, it is opened without waiting on a FIFO's writer or a
// device, and its size is checked before a byte is read, so a hostile path
// neither hangs the tool nor fills its memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace quench::tool {

struct FileRead {
    std::string bytes;     // the whole file, when error is empty
    std::string error;     // why not: "not a regular file (a FIFO)", "larger than 16 MiB", ...
    bool missing = false;  // the path names nothing (a state file not written yet)
    explicit operator bool() const noexcept { return error.empty(); }
};

// The whole of `path` when it is a regular file of at most `max_bytes` bytes
// (links followed). The type is checked on the open descriptor, so a file
// swapped for a FIFO after a check is caught too, and a file that grows past
// the cap while it is read is refused.
FileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A read-only descriptor of `path` when it is a regular file, or -1 with the
// reason in `error` (as read_regular_file gives it). The caller closes it.
int open_regular_file(const std::filesystem::path& path, std::string& error);

// The same for the entry `name` of the open folder `dir`, never through a
// link ("not a regular file (a link)"): a folder's own files, read by name
// relative to the folder the tool holds.
FileRead read_regular_file_at(int dir, const std::string& name, std::size_t max_bytes);
int open_regular_file_at(int dir, const std::string& name, std::string& error);

// "a FIFO", "a folder", "a character device", ...: what a file of `mode` is.
const char* file_kind(unsigned mode);

// "16 MiB", "512 KiB", "100 bytes": a byte count for a message.
std::string byte_count_text(std::size_t bytes);

}  // namespace quench::tool
