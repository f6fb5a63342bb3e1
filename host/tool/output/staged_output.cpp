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

namespace quench::tool::pack {

namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// ---------------------------------------------------------------------------
// Names. Temporaries are ".quench-" or ".quench-old-" and six letters or
// digits; only names of exactly that shape are ever removed as leftovers.

constexpr const char* kNewPrefix = ".quench-";
constexpr const char* kOldPrefix = ".quench-old-";
constexpr std::size_t kRandomChars = 6;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Async-signal-safe: plain character tests.
bool is_temporary_name(const char* name) {
    auto rest_is_random = [](const char* p) {
        for (std::size_t i = 0; i < kRandomChars; ++i)
            if (!is_alnum(p[i])) return false;
        return p[kRandomChars] == '\0';
    };
    if (std::strncmp(name, kOldPrefix, std::strlen(kOldPrefix)) == 0 && rest_is_random(name + std::strlen(kOldPrefix)))
        return true;
    return std::strncmp(name, kNewPrefix, std::strlen(kNewPrefix)) == 0 &&
           rest_is_random(name + std::strlen(kNewPrefix));
}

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
// The journal and the manifest are lines of space-separated fields; each
// field escapes '%', spaces and every byte outside printable ASCII as %HH, so
// any file name survives.

std::string escape(const std::string& field) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (field.empty()) return "%";  // a lone '%' is the empty field
    std::string out;
    for (const char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> unescape(const std::string& field) {
    if (field == "%") return std::string();
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The lines of `text` split into unescaped fields; nothing when a field is malformed.
std::optional<std::vector<std::vector<std::string>>> parse_lines(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            std::optional<std::string> field = unescape(w);
            if (!field) return std::nullopt;
            fields.push_back(std::move(*field));
        }
        lines.push_back(std::move(fields));
    }
    return lines;
}

constexpr const char* kNone = "-";  // no backup

struct Journal {
    bool forward = true;  // false: rolling back
    struct Put {
        std::string temp, target, backup;  // backup is kNone when the target did not exist
    };
    struct Drop {
        std::string name, backup;
    };
    std::vector<Put> puts;
    std::vector<Drop> drops;

    std::string text() const {
        std::string out = "quench-journal 1\n";
        out += forward ? "state forward\n" : "state back\n";
        for (const Put& p : puts)
            out += "put " + escape(p.temp) + " " + escape(p.target) + " " + escape(p.backup) + "\n";
        for (const Drop& d : drops) out += "drop " + escape(d.name) + " " + escape(d.backup) + "\n";
        out += "end\n";
        return out;
    }

    static std::optional<Journal> parse(const std::string& text) {
        const auto lines = parse_lines(text);
        if (!lines || lines->size() < 3) return std::nullopt;
        if ((*lines)[0] != std::vector<std::string>{"quench-journal", "1"}) return std::nullopt;
        if (lines->back() != std::vector<std::string>{"end"}) return std::nullopt;
        Journal j;
        const auto& state = (*lines)[1];
        if (state.size() != 2 || state[0] != "state" || (state[1] != "forward" && state[1] != "back"))
            return std::nullopt;
        j.forward = state[1] == "forward";
        for (std::size_t i = 2; i + 1 < lines->size(); ++i) {
            const auto& f = (*lines)[i];
            if (f.size() == 4 && f[0] == "put") {
                j.puts.push_back({f[1], f[2], f[3]});
            } else if (f.size() == 3 && f[0] == "drop") {
                j.drops.push_back({f[1], f[2]});
            } else {
                return std::nullopt;
            }
        }
        return j;
    }
};

// set -> file names the last commit of that set wrote.
using Manifest = std::map<std::string, std::set<std::string>>;

std::string manifest_text(const Manifest& manifest) {
    std::string out = "quench-manifest 1\n";
    for (const auto& [set, files] : manifest)
        for (const std::string& f : files) out += escape(set) + " " + escape(f) + "\n";
    return out;
}

Manifest parse_manifest(const std::string& text) {
    Manifest manifest;
    const auto lines = parse_lines(text);
    if (!lines || lines->empty() || (*lines)[0] != std::vector<std::string>{"quench-manifest", "1"}) return manifest;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        const auto& f = (*lines)[i];
        if (f.size() == 2) manifest[f[0]].insert(f[1]);
    }
    return manifest;
}

// ---------------------------------------------------------------------------
// File operations relative to the locked folder.

bool exists_at(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<std::string> read_at(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::string text;
    // Bookkeeping files are small; anything else under their names is not ours.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < (off_t{64} << 20)) {
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                ::close(fd);
                return std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return text;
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

// Every step is safe to repeat: a put whose temporary is gone was done.
void roll_forward(int dir, const Journal& j) {
    for (const Journal::Put& p : j.puts)
        if (exists_at(dir, p.temp)) rename_step(dir, p.temp, p.target);
    for (const Journal::Drop& d : j.drops) unlink_step(dir, d.name);
    sync_folder(dir);
    unlink_step(dir, StagedOutput::kJournal);
    sync_folder(dir);
}

// Undoes a partial roll_forward; equally safe to repeat.
void roll_back(int dir, const Journal& j) {
    for (const Journal::Put& p : j.puts) {
        if (exists_at(dir, p.temp)) {
            unlink_step(dir, p.temp);
        } else if (p.backup == kNone) {
            unlink_step(dir, p.target);
        } else if (exists_at(dir, p.backup)) {
            rename_step(dir, p.backup, p.target);
        }
    }
    for (const Journal::Drop& d : j.drops) {
        if (!exists_at(dir, d.backup)) continue;
        // When the name still links the same file, rename does nothing: drop the backup too.
        rename_step(dir, d.backup, d.name);
        unlink_step(dir, d.backup);
    }
    sync_folder(dir);
    unlink_step(dir, StagedOutput::kJournal);
    sync_folder(dir);
}

void remove_temporaries(int dir) {
    if (fault_point() == 0) remove_temporaries_signal_safe(dir);
}

// The journal as a durable file: written, flushed, renamed into place, and the
// rename flushed. The rename is the instant the journal takes effect.
void publish_journal(int dir, const Journal& j) {
    const std::string text = j.text();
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
    : StagedOutput(std::move(folder), Options{{}, std::move(write), {}}) {}

StagedOutput::StagedOutput(fs::path folder, Options options)
    : folder_(std::move(folder)), options_(std::move(options)) {
    if (folder_.empty()) folder_ = ".";
    if (!options_.on_wait) options_.on_wait = [](const fs::path&) {};
    install_handlers();
    slot_ = take_slot();
    try {
        open_and_lock();
        CommitWindow window;
        if (const std::optional<std::string> text = read_at(dir_, kJournal)) {
            const std::optional<Journal> journal = Journal::parse(*text);
            if (!journal)
                throw OutputError((folder_ / kJournal).string() +
                                  ": not a commit journal this tool can read; check the folder and remove it");
            try {
                journal->forward ? roll_forward(dir_, *journal) : roll_back(dir_, *journal);
            } catch (const StepError& e) {
                throw OutputError((folder_ / e.name).string() +
                                  ": cannot finish the commit of an earlier run: " + e.what + ": " + reason(e.error));
            }
        }
        remove_temporaries(dir_);
    } catch (...) {
        discard();
        release();
        throw;
    }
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
    for (const auto& [set, files] : parse_manifest(read_at(dir_, kManifest).value_or("")))
        out.insert(out.end(), files.begin(), files.end());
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
        std::lock_guard guard(mutex_);
        staged_.push_back({target, temp});
        return temp;
    }
}

void StagedOutput::write_temp(const std::string& target, std::span<const uint8_t> bytes, int fd) {
    // Flushed before the commit, so that a crash never leaves a renamed but empty file.
    bool ok = options_.write(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) throw OutputError((folder_ / target).string() + ": cannot write: " + reason(error));
}

void StagedOutput::add(const std::string& name, std::span<const uint8_t> bytes) {
    int fd = -1;
    create_temp(name, fd);
    write_temp(name, bytes, fd);
}

void StagedOutput::commit() {
    CommitWindow window;
    std::vector<Staged> staged;
    {
        std::lock_guard guard(mutex_);
        staged = staged_;
    }
    std::set<std::string> written;
    for (const Staged& s : staged) {
        // A folder in the way would only fail at its rename; refuse it first.
        struct stat st;
        if (::fstatat(dir_, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            throw OutputError((folder_ / s.name).string() + ": cannot put in place: a folder has this name");
        written.insert(s.name);
    }

    // The new manifest: the written files leave whatever set listed them and
    // make up this set; the set's other files are stale.
    Manifest manifest = parse_manifest(read_at(dir_, kManifest).value_or(""));
    std::vector<std::string> stale;
    for (const std::string& name : manifest[options_.set]) {
        struct stat st;
        if (!written.contains(name) && ::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(st.st_mode))
            stale.push_back(name);
    }
    for (auto& [set, files] : manifest)
        for (const std::string& name : written) files.erase(name);
    manifest[options_.set] = written;
    std::erase_if(manifest, [](const auto& entry) { return entry.second.empty(); });
    const std::string listing = manifest_text(manifest);
    add(kManifest, std::span(reinterpret_cast<const uint8_t*>(listing.data()), listing.size()));
    {
        std::lock_guard guard(mutex_);
        staged = staged_;
    }

    // Hard links keep every file about to be replaced or removed, so that a
    // commit that fails halfway can put each one back.
    Journal journal;
    std::vector<std::string> backups;
    auto keep = [&](const std::string& name) -> std::string {
        if (!exists_at(dir_, name)) return kNone;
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
    for (const Staged& s : staged) journal.puts.push_back({s.temp, s.name, keep(s.name)});
    for (const std::string& name : stale) journal.drops.push_back({name, keep(name)});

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
        roll_forward(dir_, journal);
    } catch (const StepError& e) {
        // Back out, recording first that this is now a rollback, so that a
        // crash during it is finished the same way.
        journal.forward = false;
        try {
            publish_journal(dir_, journal);
            roll_back(dir_, journal);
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
    // A backup left here is a temporary like any other: the next run removes it.
    for (const std::string& b : backups)
        if (fault_point() == 0) ::unlinkat(dir_, b.c_str(), 0);
}

void StagedOutput::discard() noexcept {
    {
        std::lock_guard guard(mutex_);
        if (dir_ >= 0)
            for (const Staged& s : staged_) ::unlinkat(dir_, s.temp.c_str(), 0);
        staged_.clear();
    }
    if (slot_ != nullptr) slot_->have_created.store(false);
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
    created_.clear();
}

}  // namespace quench::tool::pack
