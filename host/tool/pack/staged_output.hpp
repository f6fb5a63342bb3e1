// All-or-nothing output into a folder: files are written under temporary
// names and renamed into place only when every one of them is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quench::tool::pack {

// A file that could not be written or put in place; what() names it and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StagedOutput {
public:
    // Writes `bytes` to the open descriptor; false (with errno set) on failure.
    // Tests replace it to simulate a full disk.
    using WriteFn = std::function<bool(int fd, std::span<const uint8_t> bytes)>;
    static bool write_all(int fd, std::span<const uint8_t> bytes);

    // Creates `folder` (and its parents) if needed.
    explicit StagedOutput(std::filesystem::path folder, WriteFn write = write_all);
    // Without commit(), removes every temporary file, and the folders it
    // created if they are still empty.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Writes a complete temporary file for `name` (a plain file name).
    // Thread-safe.
    void add(const std::string& name, std::span<const uint8_t> bytes);

    // Renames every temporary file onto its name. If one rename fails, those
    // already done are undone (earlier files restored from hard links taken
    // beforehand) and OutputError is thrown.
    void commit();

private:
    struct Staged {
        std::string name;
        std::filesystem::path temp;
    };
    std::filesystem::path temp_path(const char* kind);
    void discard() noexcept;

    std::filesystem::path folder_;
    WriteFn write_;
    std::vector<std::filesystem::path> created_;  // folders made here, deepest last
    std::vector<Staged> staged_;
    std::vector<std::filesystem::path> backups_;
    bool committed_ = false;
    struct Lock;
    std::unique_ptr<Lock> lock_;
};

}  // namespace quench::tool::pack
