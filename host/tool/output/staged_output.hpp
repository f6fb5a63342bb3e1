// All-or-nothing output into a folder, kept as a small storage engine would:
//
// - A run holds an exclusive flock on the folder itself from construction to
//   destruction; a second run into the same folder waits for it.
// - Files are written and fsynced under temporary names (.quench-XXXXXX).
// - commit() keeps hard links of the files it replaces or removes
//   (.quench-old-XXXXXX), then writes and fsyncs a journal (.quench-journal)
//   naming every rename and removal. Renaming the journal into place is the
//   commit point: before it the old set stands, after it the new one will.
// - The steps run in an order that never shows a reader a data file naming a
//   page that is missing or not yet (or no longer) its own: the data files
//   the commit replaces or removes go first, then the pages are put in place
//   and stale pages removed, then the new data files go in, the manifest last.
// - A run that finds a journal finishes that commit (or its rollback) before
//   anything else, then removes every leftover temporary. A journal is acted
//   on only when every line of it is one this tool writes, and each step only
//   while the folder shows that step as the commit left it.
// - The manifest (.quench-manifest) lists, per set (the name stem), the files
//   the last commit of that set wrote, with the size and hash of each; files
//   of the set that a commit does not write again are removed in the same
//   commit, but only while they still hold what the tool wrote. A file the
//   manifest does not list is never removed, and a file another set wrote is
//   never replaced.
// - The folder's own files are read as anyone's: regular files only, opened
//   without blocking, size-capped; whatever this tool would not have written
//   is ignored with a warning.
// - Once the program asks (set_signal_cleanup), SIGINT and SIGTERM remove the
//   temporaries and end the process by the signal; during a commit they are
//   held until it is complete. Without it no handler is installed and no
//   signal blocked: a signal ends the process as it would, and the next run
//   into the folder finishes or undoes the commit and removes the temporaries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/state_files.hpp"

namespace quench::tool::pack {

namespace detail {
struct SignalSlot;
}

// A file that could not be written or put in place; what() names it and the reason.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Process-wide, off until a program that owns its process turns them on (the
// tool does, at start; a library caller only if it asks): the SIGINT and
// SIGTERM handlers above, installed while an output is open and restored
// after, and fault injection for the crash tests (QUENCH_FAULT_INJECT, read
// at the first file operation after this call).
void set_signal_cleanup(bool on);
void enable_fault_injection();

class StagedOutput {
public:
    // Writes `bytes` to the open descriptor; false (with errno set) on failure.
    // Tests replace it to simulate a full disk.
    using WriteFn = std::function<bool(int fd, std::span<const uint8_t> bytes)>;
    static bool write_all(int fd, std::span<const uint8_t> bytes);

    struct Options {
        std::string set;  // the group of files a commit replaces as a whole
        WriteFn write = write_all;
        // Called once when another run holds the folder and this one starts waiting.
        std::function<void(const std::filesystem::path& folder)> on_wait = [](const std::filesystem::path&) {};
        // Called with "<path>: <what was ignored or kept, and why>" for a
        // bookkeeping file that is not as this tool writes it, or a stale file
        // left in place because it changed since. Unset: printed as a warning on stderr.
        std::function<void(const std::string& message)> on_warning;
    };

    // Creates `folder` (and its parents) if needed, locks it, and finishes
    // whatever commit an earlier run left unfinished there.
    StagedOutput(std::filesystem::path folder, Options options);
    explicit StagedOutput(std::filesystem::path folder, WriteFn write = write_all);
    // Without commit(), removes every temporary file, and the folders it
    // created if they are still empty. Releases the lock.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    const std::filesystem::path& folder() const noexcept { return folder_; }

    // The files the manifest lists as written by this tool, in every set,
    // that still hold what it wrote; and the manifest itself.
    std::vector<std::string> owned_files() const;

    // Writes a complete temporary file for `name` (a plain file name).
    // Thread-safe.
    void add(const std::string& name, std::span<const uint8_t> bytes, FileRole role = FileRole::Page);

    // A temporary file given in pieces: append() them in order, one at a
    // time (from any thread), then close(), which flushes it as add() does.
    // The commit refuses to run while one is open; one dropped unclosed is
    // removed with the other temporaries.
    class File {
    public:
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;
        void append(std::span<const uint8_t> bytes);
        void close();

    private:
        friend class StagedOutput;
        File(StagedOutput& out, std::string name, std::string temp, int fd)
            : out_(out), name_(std::move(name)), temp_(std::move(temp)), fd_(fd) {}
        StagedOutput& out_;
        std::string name_, temp_;
        int fd_;
        ContentHasher hash_;
    };
    // As add() does, but the bytes come later. Thread-safe.
    std::unique_ptr<File> open_file(const std::string& name, FileRole role = FileRole::Page);

    // Puts every added file in place and removes the set's stale files, all
    // at once. On failure the folder is as it was and OutputError is thrown;
    // so it is, before anything changes, when an added file would replace
    // one that another set wrote (naming both sets).
    void commit();

    // The folder's bookkeeping file names.
    static constexpr const char* kJournal = ".quench-journal";
    static constexpr const char* kManifest = ".quench-manifest";

private:
    struct Staged {
        std::string name;
        std::string temp;
        FileRole role = FileRole::Page;
        ContentId content;
        bool open = false;  // still being given its bytes (open_file)
    };
    std::string create_temp(const std::string& target, int& fd);
    void open_and_lock();
    void recover();
    void read_manifest();
    void warn(const std::string& file, const std::string& what) const;
    void discard() noexcept;
    void release() noexcept;

    std::filesystem::path folder_;
    Options options_;
    int dir_ = -1;
    std::vector<std::filesystem::path> created_;  // folders made here, deepest last
    std::mutex mutex_;                            // guards staged_
    std::vector<Staged> staged_;
    Manifest manifest_;  // as read once the folder was recovered
    bool committed_ = false;
    detail::SignalSlot* slot_ = nullptr;  // where the signal handler finds this output's folder
};

}  // namespace quench::tool::pack
