/*
 * Writes a set of files so that they appear together or not at all. The constructor makes the
 * folder, add() writes each file under a temporary name, and commit() links the old files aside
 * and renames the new ones into place; discard() removes what is left whenever no commit
 * succeeded. The mutex guards only the list that add() appends to, so every add() must have
 * returned before commit() or destruction.
 */
#include "pack/staged_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace quench::tool::pack {

namespace fs = std::filesystem;

// Defined here so that the header does not need <mutex>; the destructor therefore has to stay in
// this file, where the type is complete.
struct StagedOutput::Lock {
    std::mutex mutex;
};

namespace {

std::string reason(int error) { return std::strerror(error); }

// The mode a newly created file gets from the umask, as open(2) would give it.
mode_t file_mode() {
    // umask can only be read by setting it, so it is set to 0 and put back. A mask of 022 gives
    // mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool StagedOutput::write_all(int fd, std::span<const uint8_t> bytes) {
    // write may take fewer bytes than offered, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

StagedOutput::StagedOutput(fs::path folder, WriteFn write)
    : folder_(std::move(folder)), write_(std::move(write)), lock_(std::make_unique<Lock>()) {
    if (folder_.empty()) folder_ = ".";
    std::vector<fs::path> missing;
    // Collects the missing folders from the deepest up, to be created in reverse: for out/a/b with
    // only out present, out/a comes first, then out/a/b.
    for (fs::path p = folder_; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (fs::exists(p, ec) || ec) break;
        missing.push_back(p);
        // A root is its own parent, so the walk would never end there.
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        std::error_code ec;
        if (!fs::create_directory(*it, ec) && ec) {
            // The destructor does not run when a constructor throws, so the folders made so far
            // are removed here.
            discard();
            throw OutputError(it->string() + ": cannot create the folder: " + ec.message());
        }
        created_.push_back(*it);
    }
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
        discard();
        throw OutputError(folder_.string() + ": not a folder");
    }
}

StagedOutput::~StagedOutput() {
    // After a commit this flag keeps the folders made here, even if no file was added.
    if (!committed_) discard();
}

fs::path StagedOutput::temp_path(const char* kind) {
    // Temporary files lie in the target folder because link and rename cannot cross file systems.
    std::string pattern = (folder_ / (std::string(".quench-") + kind + "-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw OutputError(folder_.string() + ": cannot create a temporary file: " + reason(errno));
    ::close(fd);
    return pattern;
}

void StagedOutput::add(const std::string& name, std::span<const uint8_t> bytes) {
    const fs::path target = folder_ / name;
    std::string pattern = (folder_ / ".quench-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw OutputError(target.string() + ": cannot create a temporary file: " + reason(errno));
    {
        // Listed before the first byte is written, so that discard() also finds a file whose
        // writing fails.
        std::lock_guard guard(lock_->mutex);
        staged_.push_back({name, pattern});
    }
    // mkstemp creates files readable by the owner alone, hence the fchmod. The static is
    // initialised once, even with concurrent calls.
    static const mode_t mode = file_mode();
    // Flushed before the rename, so that a crash never leaves a renamed but empty file.
    bool ok = ::fchmod(fd, mode) == 0 && write_(fd, bytes) && ::fsync(fd) == 0;
    // Saved before close, which may overwrite errno; the first failure is the one reported.
    int error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) throw OutputError(target.string() + ": cannot write: " + reason(error));
}

void StagedOutput::commit() {
    // Hard links keep the files that are about to be replaced, so that a
    // rename that fails halfway can put every earlier one back.
    std::vector<fs::path> kept(staged_.size());
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const fs::path target = folder_ / staged_[i].name;
        struct stat st;
        if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        fs::path backup = temp_path("old");
        ::unlink(backup.c_str());
        if (::link(target.c_str(), backup.c_str()) != 0) {
            throw OutputError(target.string() + ": cannot keep the old file: " + reason(errno));
        }
        backups_.push_back(backup);
        // An empty kept[i] marks a name without a backup; undoing its rename deletes the new file
        // instead.
        kept[i] = backup;
    }
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const fs::path target = folder_ / staged_[i].name;
        if (::rename(staged_[i].temp.c_str(), target.c_str()) == 0) continue;
        const int error = errno;
        for (std::size_t j = 0; j < i; ++j) {
            const fs::path done = folder_ / staged_[j].name;
            if (!kept[j].empty()) {
                ::rename(kept[j].c_str(), done.c_str());
            } else {
                ::unlink(done.c_str());
            }
        }
        // The first i temporary names are gone after their renames; the failed one and those after
        // it stay listed for discard().
        staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
        throw OutputError(target.string() + ": cannot put in place: " + reason(error));
    }
    staged_.clear();
    committed_ = true;
    // Makes the renames themselves durable; failing here loses nothing already in place.
    if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    for (const fs::path& b : backups_) ::unlink(b.c_str());
    backups_.clear();
}

void StagedOutput::discard() noexcept {
    for (const Staged& s : staged_) ::unlink(s.temp.c_str());
    staged_.clear();
    for (const fs::path& b : backups_) ::unlink(b.c_str());
    backups_.clear();
    // Deepest first, as rmdir removes only empty folders; one that holds other files stays.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
}

}  // namespace quench::tool::pack
