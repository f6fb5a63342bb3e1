#include "output/staged_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <xxhash.h>

#include "util/diagnostics.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"

namespace quench::tool::pack {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// Names. Temporaries are ".quench-" or ".quench-old-" and six letters or
// digits (is_temporary_name); only names of exactly that shape are ever
// removed as leftovers.

constexpr const char* kNewPrefix = ".quench-";
constexpr const char* kOldPrefix = ".quench-old-";
constexpr std::size_t kRandomChars = 6;

std::string random_name(const char* prefix) {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::string name = prefix;
    for (std::size_t i = 0; i < kRandomChars; ++i) name += kChars[engine() % (sizeof kChars - 1)];
    return name;
}

// ---------------------------------------------------------------------------
// Fault injection for the crash tests, once a program asked for it
// (enable_fault_injection): QUENCH_FAULT_INJECT holds
// comma-separated KIND@N: before its Nth file operation here (create, link,
// rename, unlink, counted from 1 over the process) the tool sends itself
// SIGKILL (kill), SIGINT (int) or SIGTERM (term), makes that operation fail
// with EIO (fail), or from then on sleeps 20 ms before each operation (slow).

struct Fault {
    enum Kind { Signal, Fail, Slow } kind = Signal;
    int signal = 0;
    long step = 0;
};

const std::vector<Fault>& fault_plan() {
    static const std::vector<Fault> plan = [] {
        std::vector<Fault> faults;
        const char* text = std::getenv("QUENCH_FAULT_INJECT");
        std::istringstream in(text == nullptr ? "" : text);
        for (std::string item; std::getline(in, item, ',');) {
            const std::size_t at = item.find('@');
            if (at == std::string::npos) continue;
            const std::string kind = item.substr(0, at);
            Fault f;
            f.step = std::strtol(item.c_str() + at + 1, nullptr, 10);
            if (kind == "kill")
                f.signal = SIGKILL;
            else if (kind == "int")
                f.signal = SIGINT;
            else if (kind == "term")
                f.signal = SIGTERM;
            else if (kind == "fail")
                f.kind = Fault::Fail;
            else if (kind == "slow")
                f.kind = Fault::Slow;
            else
                continue;
            faults.push_back(f);
        }
        return faults;
    }();
    return plan;
}

std::atomic<long> g_steps{0};

// Called before each file operation; a nonzero answer is the errno with which
// that operation must fail.
std::atomic<bool> g_fault_injection{false};

int fault_point() {
    if (!g_fault_injection.load(std::memory_order_relaxed)) return 0;
    const std::vector<Fault>& plan = fault_plan();
    if (plan.empty()) return 0;
    const long step = g_steps.fetch_add(1) + 1;
    int fail = 0;
    for (const Fault& f : plan) {
        if (f.kind == Fault::Slow && step >= f.step) ::usleep(20000);
        if (step != f.step) continue;
        if (f.kind == Fault::Signal) ::raise(f.signal);
        if (f.kind == Fault::Fail) fail = EIO;
    }
    return fail;
}

// ---------------------------------------------------------------------------
// Signals. When SIGINT or SIGTERM would end the process (their default), the
// handler removes the temporaries first. It must not allocate or lock: it
// reads each locked folder with getdents64 and removes temporaries by name,
// which is safe because this process holds the folder's lock, so every
// temporary there is its own or an earlier dead run's. A program that handles
// the signals itself (a watch loop that stops between builds) keeps its
// handler: it is called instead, and the outputs clean up as they unwind.

}  // namespace

// One StagedOutput's folder, as the handler sees it.
struct detail::SignalSlot {
    std::atomic<bool> taken{false};
    std::atomic<int> dir{-1};  // the locked folder
    std::atomic<bool> have_created{false};
    char created[1024] = {};  // folders to remove if empty, NUL-separated, deepest first
};

namespace {

using detail::SignalSlot;

struct SignalState {
    SignalSlot slots[16];
    std::atomic<int> committing{0};  // commits under way; signals are held while nonzero
    std::atomic<int> pending{0};     // a held signal
    std::atomic<bool> dying{false};  // no new temporary may be created
    std::atomic<int> creating{0};    // threads between creating and recording a temporary
    std::mutex install;              // guards users, installed and the previous actions
    int users = 0;
    std::atomic<bool> wanted{false};     // the program asked for the handlers (set_signal_cleanup)
    std::atomic<bool> installed{false};  // the handlers are in place
    struct sigaction previous_int {};
    struct sigaction previous_term {};
};

SignalState g_signals;

void remove_temporaries_signal_safe(int dir) {
    alignas(8) static char buffer[16384];
    // Removing entries while listing may hide others; list again until clean.
    for (int pass = 0; pass < 8; ++pass) {
        const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        bool removed = false;
        for (;;) {
            const long n = ::syscall(SYS_getdents64, listing, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                // struct linux_dirent64: u64 ino, s64 off, u16 reclen, u8 type, name.
                unsigned short length;
                std::memcpy(&length, buffer + at + 16, sizeof length);
                const char* name = buffer + at + 19;
                if (is_temporary_name(name) && ::unlinkat(dir, name, 0) == 0) removed = true;
                at += length;
            }
        }
        ::close(listing);
        if (!removed) return;
    }
}

[[noreturn]] void die_by(int sig) {
    // A second signal on another thread leaves the cleanup to the first.
    if (g_signals.dying.exchange(true))
        for (;;) ::pause();
    while (g_signals.creating.load() > 0) {}
    for (SignalSlot& slot : g_signals.slots) {
        if (const int dir = slot.dir.load(); dir >= 0) remove_temporaries_signal_safe(dir);
        if (slot.have_created.load())
            for (const char* p = slot.created; *p != '\0'; p += std::strlen(p) + 1) ::rmdir(p);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void on_signal(int sig, siginfo_t* info, void* context) {
    const struct sigaction& previous = sig == SIGINT ? g_signals.previous_int : g_signals.previous_term;
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(sig);
        return;
    }
    // Pending first, then the test: a commit starting on another thread
    // tests in the opposite order (CommitWindow), so one of the two sees the other.
    g_signals.pending.store(sig);
    if (g_signals.committing.load() > 0) return;
    die_by(sig);
}

void install_handlers() {
    std::lock_guard guard(g_signals.install);
    if (g_signals.users++ > 0 || !g_signals.wanted.load()) return;
    g_signals.installed.store(true);
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    ::sigaction(SIGINT, &action, &g_signals.previous_int);
    ::sigaction(SIGTERM, &action, &g_signals.previous_term);
}

void restore_handlers() {
    std::lock_guard guard(g_signals.install);
    if (--g_signals.users > 0 || !g_signals.installed.exchange(false)) return;
    ::sigaction(SIGINT, &g_signals.previous_int, nullptr);
    ::sigaction(SIGTERM, &g_signals.previous_term, nullptr);
}

// A free slot, or nullptr when more outputs than slots are open at once
// (those go without cleanup on a signal).
SignalSlot* take_slot() {
    for (SignalSlot& slot : g_signals.slots) {
        bool expected = false;
        if (slot.taken.compare_exchange_strong(expected, true)) return &slot;
    }
    return nullptr;
}

void release_slot(SignalSlot* slot) {
    if (slot == nullptr) return;
    slot->dir.store(-1);
    slot->have_created.store(false);
    slot->taken.store(false);
}

// Holds SIGINT and SIGTERM from the start of a commit (or recovery) to its
// end; a signal that came in between then ends the process.
class CommitWindow {
public:
    CommitWindow() {
        g_signals.committing.fetch_add(1);
        // A signal came before this commit began: end here, with nothing
        // changed, or leave the ending to a commit still running elsewhere.
        if (const int sig = g_signals.pending.load()) {
            if (g_signals.committing.fetch_sub(1) == 1) die_by(sig);
            for (;;) ::pause();
        }
    }
    ~CommitWindow() {
        if (g_signals.committing.fetch_sub(1) == 1)
            if (const int sig = g_signals.pending.exchange(0)) die_by(sig);
    }
    CommitWindow(const CommitWindow&) = delete;
    CommitWindow& operator=(const CommitWindow&) = delete;
};

// Keeps this thread from taking SIGINT and SIGTERM while it creates and
// records a temporary, and keeps a dying handler from listing the folder
// before the temporary is there.
class CreatingTemporary {
public:
    CreatingTemporary() : active_(g_signals.installed.load()) {
        // Without handlers a signal ends the process as it would anyway.
        if (!active_) return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
        g_signals.creating.fetch_add(1);
        if (g_signals.dying.load()) {
            g_signals.creating.fetch_sub(1);
            for (;;) ::pause();  // the handler on another thread ends the process
        }
    }
    ~CreatingTemporary() {
        if (!active_) return;
        g_signals.creating.fetch_sub(1);
        ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    CreatingTemporary(const CreatingTemporary&) = delete;
    CreatingTemporary& operator=(const CreatingTemporary&) = delete;

private:
    bool active_;
    sigset_t old_;
};

// ---------------------------------------------------------------------------
// File operations relative to the locked folder.

std::optional<struct stat> stat_at(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

bool exists_at(int dir, const std::string& name) { return stat_at(dir, name).has_value(); }

bool same_file(const std::optional<struct stat>& a, const std::optional<struct stat>& b) {
    return a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

// Whether `name` is a regular file holding exactly `want`.
bool holds(int dir, const std::string& name, const ContentId& want) {
    std::string error;
    const int fd = open_regular_file_at(dir, name, error);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == want.size;
    if (same) {
        XXH3_state_t* state = XXH3_createState();
        XXH3_64bits_reset(state);
        std::vector<char> buffer(std::size_t{1} << 20);
        uint64_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                same = n == 0;
                break;
            }
            total += static_cast<uint64_t>(n);
            if (total > want.size) break;
            XXH3_64bits_update(state, buffer.data(), static_cast<std::size_t>(n));
        }
        same = same && total == want.size && XXH3_64bits_digest(state) == want.hash;
        XXH3_freeState(state);
    }
    ::close(fd);
    return same;
}

// Whether `name` is still the file the manifest entry records.
bool matches(int dir, const std::string& name, const ManifestEntry& entry) {
    if (entry.content) return holds(dir, name, *entry.content);
    const std::optional<struct stat> st = stat_at(dir, name);
    return st && S_ISREG(st->st_mode);
}

// A bookkeeping file's text; nothing, with `problem` empty, when there is none.
std::optional<std::string> read_state(int dir, const char* name, std::string& problem) {
    FileRead read = read_regular_file_at(dir, name, kMaxStateFileBytes);
    if (read) return std::move(read.bytes);
    if (!read.missing) problem = read.error;
    return std::nullopt;
}

void sync_folder(int dir) { ::fsync(dir); }

// A failed step of a commit; the folder path is added by the caller.
struct StepError {
    std::string name;
    std::string what;
    int error;
};

void rename_step(int dir, const std::string& from, const std::string& to) {
    if (const int error = fault_point()) throw StepError{to, "cannot put in place", error};
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) throw StepError{to, "cannot put in place", errno};
}

void unlink_step(int dir, const std::string& name) {
    if (const int error = fault_point()) throw StepError{name, "cannot remove", error};
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) throw StepError{name, "cannot remove", errno};
}

void finish_journal(int dir) {
    sync_folder(dir);
    unlink_step(dir, StagedOutput::kJournal);
    sync_folder(dir);
}

// Takes the steps in order. Each is safe to repeat: a put whose temporary is
// gone, or a drop whose file is gone, was done. A step is taken only while
// the folder shows it undone as the commit left it: a put's target missing or
// still the file its backup links, a drop's file still the backup's. The names
// of the steps passed over for that reason go to `skipped`.
void roll_forward(int dir, const Journal& j, std::vector<std::string>& skipped) {
    for (const Journal::Step& s : j.steps) {
        const std::optional<struct stat> target = stat_at(dir, s.name);
        const std::optional<struct stat> backup = s.backup.empty() ? std::nullopt : stat_at(dir, s.backup);
        if (s.put) {
            const std::optional<struct stat> temp = stat_at(dir, s.temp);
            if (!temp || !S_ISREG(temp->st_mode)) continue;
            if (target && !same_file(target, backup)) {
                skipped.push_back(s.name);
                continue;
            }
            rename_step(dir, s.temp, s.name);
        } else {
            if (!target) continue;
            if (!same_file(target, backup)) {
                skipped.push_back(s.name);
                continue;
            }
            unlink_step(dir, s.name);
        }
    }
    finish_journal(dir);
}

// Undoes a partial roll_forward, last step first; equally safe to repeat. A
// put is undone only while its target holds what it put (or is missing); a
// drop only while its name is free.
void roll_back(int dir, const Journal& j, std::vector<std::string>& skipped) {
    for (auto it = j.steps.rbegin(); it != j.steps.rend(); ++it) {
        const Journal::Step& s = *it;
        const bool target = exists_at(dir, s.name);
        const bool backup = !s.backup.empty() && exists_at(dir, s.backup);
        if (s.put && exists_at(dir, s.temp)) {
            unlink_step(dir, s.temp);  // never put
            continue;
        }
        if (s.put && target && !holds(dir, s.name, s.content)) {
            skipped.push_back(s.name);
            continue;
        }
        if (backup && (s.put || !target)) {
            rename_step(dir, s.backup, s.name);
        } else if (s.put && target && s.backup.empty()) {
            unlink_step(dir, s.name);  // nothing was there before
        }
    }
    finish_journal(dir);
}

void remove_temporaries(int dir) {
    if (fault_point() == 0) remove_temporaries_signal_safe(dir);
}

// The journal as a durable file: written, flushed, renamed into place, and the
// rename flushed. The rename is the instant the journal takes effect.
void publish_journal(int dir, const Journal& j) {
    const std::string text = journal_text(j);
    for (;;) {
        const std::string temp = random_name(kNewPrefix);
        if (const int error = fault_point()) throw StepError{StagedOutput::kJournal, "cannot write", error};
        int fd;
        {
            CreatingTemporary creating;
            fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw StepError{StagedOutput::kJournal, "cannot write", errno};
        }
        const bool ok =
            StagedOutput::write_all(fd, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) &&
            ::fsync(fd) == 0;
        const int error = errno;
        ::close(fd);
        if (!ok) {
            ::unlinkat(dir, temp.c_str(), 0);
            throw StepError{StagedOutput::kJournal, "cannot write", error};
        }
        try {
            rename_step(dir, temp, StagedOutput::kJournal);
        } catch (const StepError&) {
            ::unlinkat(dir, temp.c_str(), 0);
            throw;
        }
        sync_folder(dir);
        return;
    }
}

// The mode a newly created file gets from the umask, as open(2) would give it.
mode_t file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool StagedOutput::write_all(int fd, std::span<const uint8_t> bytes) {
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

void set_signal_cleanup(bool on) { g_signals.wanted.store(on); }

void enable_fault_injection() { g_fault_injection.store(true); }

StagedOutput::StagedOutput(fs::path folder, WriteFn write)
    : StagedOutput(std::move(folder), Options{{}, std::move(write), {}, {}}) {}

StagedOutput::StagedOutput(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    if (folder_.empty()) folder_ = ".";
    if (!options_.on_wait) options_.on_wait = [](const fs::path&) {};
    if (!options_.on_warning) options_.on_warning = [](const std::string& message) { print_warning(message); };
    install_handlers();
    slot_ = take_slot();
    try {
        open_and_lock();
        CommitWindow window;
        recover();
        remove_temporaries(dir_);
        read_manifest();
    } catch (...) {
        discard();
        release();
        throw;
    }
}

void StagedOutput::warn(const std::string& file, const std::string& what) const {
    options_.on_warning(escape_invalid_utf8((folder_ / file).string()) + ": " + what);
}

void StagedOutput::recover() {
    std::string problem;
    const std::optional<std::string> text = read_state(dir_, kJournal, problem);
    if (!text) {
        if (!problem.empty()) warn(kJournal, problem + "; ignored");
        return;
    }
    const std::optional<Journal> journal = parse_journal(*text, problem);
    if (!journal) {
        warn(kJournal, problem + "; ignored");
        return;
    }
    std::vector<std::string> skipped;
    try {
        journal->forward ? roll_forward(dir_, *journal, skipped) : roll_back(dir_, *journal, skipped);
    } catch (const StepError& e) {
        throw OutputError(escape_invalid_utf8((folder_ / e.name).string()) +
                          ": cannot finish the commit of an earlier run: " + e.what + ": " + reason(e.error));
    }
    for (const std::string& name : skipped)
        warn(name, "left as it is: it changed after an earlier run began to commit here");
}

void StagedOutput::read_manifest() {
    std::string problem;
    const std::optional<std::string> text = read_state(dir_, kManifest, problem);
    if (!text) {
        if (!problem.empty()) warn(kManifest, problem + "; no file here is taken as written by this tool");
        return;
    }
    std::vector<std::string> ignored;
    manifest_ = parse_manifest(*text, ignored);
    if (ignored.empty()) return;
    constexpr std::size_t kShown = 3;
    std::string what;
    for (std::size_t i = 0; i < ignored.size() && i < kShown; ++i) what += (i == 0 ? "" : "; ") + ignored[i];
    if (ignored.size() > kShown) what += "; and " + std::to_string(ignored.size() - kShown) + " more";
    warn(kManifest, "ignored what this tool does not write: " + what);
}

void StagedOutput::open_and_lock() {
    for (;;) {
        std::vector<fs::path> missing;
        for (fs::path p = folder_; !p.empty(); p = p.parent_path()) {
            std::error_code ec;
            if (fs::exists(p, ec) || ec) break;
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            std::error_code ec;
            if (!fs::create_directory(*it, ec) && ec)
                throw OutputError(it->string() + ": cannot create the folder: " + ec.message());
            created_.push_back(*it);
        }
        // Published for the signal handler: deepest first.
        std::string list;
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) list += it->string() + '\0';
        if (slot_ != nullptr && list.size() < sizeof slot_->created) {
            slot_->have_created.store(false);
            std::memcpy(slot_->created, list.data(), list.size());
            slot_->created[list.size()] = '\0';
            slot_->have_created.store(!list.empty());
        }

        std::error_code ec;
        if (!fs::is_directory(folder_, ec)) throw OutputError(folder_.string() + ": not a folder");
        dir_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_ < 0) throw OutputError(folder_.string() + ": cannot open the folder: " + reason(errno));
        if (::flock(dir_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                throw OutputError(folder_.string() + ": cannot lock the folder: " + reason(errno));
            options_.on_wait(folder_);
            while (::flock(dir_, LOCK_EX) != 0) {
                if (errno != EINTR) throw OutputError(folder_.string() + ": cannot lock the folder: " + reason(errno));
            }
        }
        // The run that held the lock may have removed the folder it had
        // created; then the lock is on a folder no longer there: start again.
        struct stat locked, named;
        if (::fstat(dir_, &locked) == 0 && ::stat(folder_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            if (slot_ != nullptr) slot_->dir.store(dir_);
            return;
        }
        ::close(dir_);
        dir_ = -1;
    }
}

StagedOutput::~StagedOutput() {
    if (!committed_) discard();
    release();
}

void StagedOutput::release() noexcept {
    release_slot(slot_);
    slot_ = nullptr;
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
    restore_handlers();
}

std::vector<std::string> StagedOutput::owned_files() const {
    std::vector<std::string> out;
    for (const auto& [set, files] : manifest_)
        for (const auto& [name, entry] : files)
            if (matches(dir_, name, entry)) out.push_back(name);
    out.push_back(kManifest);
    return out;
}

std::string StagedOutput::create_temp(const std::string& target, int& fd) {
    static const mode_t mode = file_mode();
    for (;;) {
        std::string temp = random_name(kNewPrefix);
        if (const int error = fault_point())
            throw OutputError((folder_ / target).string() + ": cannot create a temporary file: " + reason(error));
        {
            CreatingTemporary creating;
            fd = ::openat(dir_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        }
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw OutputError((folder_ / target).string() + ": cannot create a temporary file: " + reason(errno));
        }
        return temp;
    }
}

std::unique_ptr<StagedOutput::File> StagedOutput::open_file(const std::string& name, FileRole role) {
    // The folder's own names are kept for its bookkeeping, which a later run
    // would not take back as an output.
    if (!is_plain_name(name) || (is_bookkeeping_name(name) && name != kManifest))
        throw OutputError(escape_invalid_utf8((folder_ / name).string()) +
                          ": not a name an output can have here (names starting with .quench- are the folder's own)");
    // The name is taken as it is checked, so that two threads never both stage it.
    {
        std::lock_guard guard(mutex_);
        for (const Staged& s : staged_)
            if (s.name == name)
                throw OutputError(escape_invalid_utf8((folder_ / name).string()) + ": written twice in one commit");
        staged_.push_back({name, {}, role, {}, true});
    }
    const auto named = [&](const Staged& s) { return s.name == name; };
    int fd = -1;
    std::string temp;
    try {
        temp = create_temp(name, fd);
    } catch (...) {
        std::lock_guard guard(mutex_);
        std::erase_if(staged_, named);
        throw;
    }
    {
        std::lock_guard guard(mutex_);
        std::find_if(staged_.begin(), staged_.end(), named)->temp = temp;
    }
    return std::unique_ptr<File>(new File(*this, name, std::move(temp), fd));
}

void StagedOutput::File::append(std::span<const uint8_t> bytes) {
    if (fd_ < 0) throw OutputError((out_.folder_ / name_).string() + ": cannot write: the file was closed");
    if (!out_.options_.write(fd_, bytes)) {
        const int error = errno;
        throw OutputError((out_.folder_ / name_).string() + ": cannot write: " + reason(error));
    }
    hash_.update({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void StagedOutput::File::close() {
    // Flushed before the commit, so that a crash never leaves a renamed but empty file.
    bool ok = fd_ >= 0 && ::fsync(fd_) == 0;
    int error = fd_ >= 0 ? errno : EBADF;
    if (fd_ >= 0 && ::close(fd_) != 0 && ok) ok = false, error = errno;
    fd_ = -1;
    if (!ok) throw OutputError((out_.folder_ / name_).string() + ": cannot write: " + reason(error));
    std::lock_guard guard(out_.mutex_);
    for (Staged& s : out_.staged_)
        if (s.temp == temp_) s.content = hash_.id(), s.open = false;
}

StagedOutput::File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void StagedOutput::add(const std::string& name, std::span<const uint8_t> bytes, FileRole role) {
    const std::unique_ptr<File> file = open_file(name, role);
    file->append(bytes);
    file->close();
}

void StagedOutput::commit() {
    CommitWindow window;
    std::vector<Staged> staged;
    {
        std::lock_guard guard(mutex_);
        staged = staged_;
    }
    for (const Staged& s : staged)
        if (s.open)
            throw OutputError(escape_invalid_utf8((folder_ / s.name).string()) +
                              ": still being written; nothing was put in place");
    std::map<std::string, const Staged*> written;
    for (const Staged& s : staged) {
        // A folder in the way would only fail at its rename; refuse it first.
        const std::optional<struct stat> st = stat_at(dir_, s.name);
        if (st && S_ISDIR(st->st_mode))
            throw OutputError((folder_ / s.name).string() + ": cannot put in place: a folder has this name");
        written[s.name] = &s;
    }

    // A file of another set is never replaced: refused before anything
    // changes. An entry whose file changed since is no longer that set's.
    Manifest manifest = manifest_;
    for (auto& [set, files] : manifest) {
        if (set == options_.set) continue;
        for (auto it = files.begin(); it != files.end();) {
            if (!written.contains(it->first)) {
                ++it;
                continue;
            }
            if (matches(dir_, it->first, it->second))
                throw OutputError(escape_invalid_utf8((folder_ / it->first).string()) + ": written for the atlas '" +
                                  escape_invalid_utf8(set) + "', which the atlas '" +
                                  escape_invalid_utf8(options_.set) + "' would replace; give one of them another name");
            it = files.erase(it);
        }
    }

    // The set's files this commit does not write again are stale; they go
    // only while they hold what the tool wrote.
    const ManifestSet previous = manifest[options_.set];
    std::vector<std::pair<std::string, FileRole>> stale;
    for (const auto& [name, entry] : previous) {
        if (written.contains(name) || !exists_at(dir_, name)) continue;
        if (entry.content && holds(dir_, name, *entry.content))
            stale.emplace_back(name, entry.role);
        else
            warn(name, entry.content ? "left in place: it changed since this tool wrote it"
                                     : "left in place: an earlier version of this tool wrote it without recording "
                                       "what it held");
    }
    ManifestSet& mine = manifest[options_.set];
    mine.clear();
    for (const Staged& s : staged) mine[s.name] = {s.role, s.content};
    std::erase_if(manifest, [](const auto& entry) { return entry.second.empty(); });
    const std::string listing = manifest_text(manifest);
    add(kManifest, std::span(reinterpret_cast<const uint8_t*>(listing.data()), listing.size()), FileRole::Data);
    {
        std::lock_guard guard(mutex_);
        staged = staged_;
    }

    // Hard links keep every file about to be replaced or removed, so that a
    // commit that fails halfway can put each one back.
    std::vector<std::string> backups;
    auto keep = [&](const std::string& name) -> std::string {
        if (!exists_at(dir_, name)) return {};
        for (;;) {
            std::string backup = random_name(kOldPrefix);
            const int injected = fault_point();
            int result = -1;
            if (injected) {
                errno = injected;
            } else {
                CreatingTemporary creating;
                result = ::linkat(dir_, name.c_str(), dir_, backup.c_str(), 0);
            }
            if (result == 0) {
                backups.push_back(backup);
                return backup;
            }
            if (errno == EEXIST) continue;
            const int error = errno;
            for (const std::string& b : backups) ::unlinkat(dir_, b.c_str(), 0);
            throw OutputError((folder_ / name).string() + ": cannot keep the old file: " + reason(error));
        }
    };

    // The order a reader of the folder may watch: first every data file the
    // commit replaces or removes goes (so none names a page about to change),
    // then the pages are put in place and stale pages removed, then the new
    // data files appear, and the manifest last.
    Journal journal;
    std::set<std::string> dropped;
    auto drop = [&](const std::string& name) {
        std::string backup = keep(name);
        if (backup.empty()) return;  // gone already
        journal.steps.push_back({false, {}, name, std::move(backup), {}});
        dropped.insert(name);
    };
    auto put = [&](const Staged& s) {
        const std::string backup = dropped.contains(s.name) ? std::string() : keep(s.name);
        journal.steps.push_back({true, s.temp, s.name, backup, s.content});
    };
    auto was_data = [&](const std::string& name) {
        const auto at = previous.find(name);
        return at != previous.end() && at->second.role == FileRole::Data;
    };
    const Staged* listed = nullptr;
    for (const Staged& s : staged) {
        if (s.name == kManifest)
            listed = &s;
        else if ((s.role == FileRole::Data || was_data(s.name)) && exists_at(dir_, s.name))
            drop(s.name);
    }
    for (const auto& [name, role] : stale)
        if (role == FileRole::Data) drop(name);
    for (const Staged& s : staged)
        if (s.role == FileRole::Page) put(s);
    for (const auto& [name, role] : stale)
        if (role == FileRole::Page) drop(name);
    for (const Staged& s : staged)
        if (s.role == FileRole::Data && &s != listed) put(s);
    put(*listed);

    auto fail = [&](const StepError& e, const std::string& note) {
        throw OutputError((folder_ / e.name).string() + ": " + e.what + ": " + reason(e.error) + note);
    };
    try {
        publish_journal(dir_, journal);
    } catch (const StepError& e) {
        for (const std::string& b : backups) ::unlinkat(dir_, b.c_str(), 0);
        fail(e, "");
    }
    try {
        // The folder is locked: a step found done or changed was changed by
        // something other than this tool, and the commit backs out.
        std::vector<std::string> skipped;
        roll_forward(dir_, journal, skipped);
        if (!skipped.empty()) throw StepError{skipped.front(), "changed during the commit", EBUSY};
    } catch (const StepError& e) {
        // Back out, recording first that this is now a rollback, so that a
        // crash during it is finished the same way.
        journal.forward = false;
        try {
            publish_journal(dir_, journal);
            std::vector<std::string> skipped;
            roll_back(dir_, journal, skipped);
        } catch (const StepError&) {
            // The journal still needs the temporaries: leave them to the next run.
            {
                std::lock_guard guard(mutex_);
                staged_.clear();
            }
            committed_ = true;
            fail(e, "; the commit is unfinished and the next run into this folder will complete it");
        }
        {
            std::lock_guard guard(mutex_);
            staged_.clear();
        }
        for (const std::string& b : backups) ::unlinkat(dir_, b.c_str(), 0);
        fail(e, "");
    }
    {
        std::lock_guard guard(mutex_);
        staged_.clear();
    }
    committed_ = true;
    manifest_ = std::move(manifest);
    // A backup left here is a temporary like any other: the next run removes it.
    for (const std::string& b : backups)
        if (fault_point() == 0) ::unlinkat(dir_, b.c_str(), 0);
}

void StagedOutput::discard() noexcept {
    {
        std::lock_guard guard(mutex_);
        if (dir_ >= 0)
            for (const Staged& s : staged_)
                if (!s.temp.empty()) ::unlinkat(dir_, s.temp.c_str(), 0);
        staged_.clear();
    }
    if (slot_ != nullptr) slot_->have_created.store(false);
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
}

}  // namespace quench::tool::pack
