// Runs the built tool (or any program) as a child process, as a user would,
// and reads back what it wrote: the one place tests start processes. The
// arguments reach the child as its argument vector, so no shell and no
// quoting stand between a test and the tool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

extern char** environ;

namespace quench::test {

struct ToolRun {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended the tool
    std::string out;
    std::string err;
    bool timed_out = false;  // killed by the harness after RunOptions::timeout
};

// How a child is started by ToolProcess.
struct RunOptions {
    std::filesystem::path cwd;             // none: the test's
    std::vector<std::string> environment;  // NAME=VALUE added to the test's environment
    std::chrono::milliseconds timeout{60000};
    uint64_t address_space = 0;  // RLIMIT_AS for the child, 0 for none
};

// The words of a line, split at white space: a table row the tool printed, or
// options written as one string.
inline std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A child started at once and waited for later, with its output captured in
// files: every test's way to run a program. fork() and exec() rather than
// posix_spawn, to set the resource limit in the child.
class ChildProcess {
public:
    // `words`: the program's path, then its arguments.
    ChildProcess(std::vector<std::string> words, const RunOptions& options)
        : capture_(std::make_unique<TempFolder>("run")), timeout_(options.timeout) {
        const std::string out = (capture_->path / "stdout").string();
        const std::string err = (capture_->path / "stderr").string();
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_words;
        for (char** e = environ; *e != nullptr; ++e) env_words.emplace_back(*e);
        env_words.insert(env_words.end(), options.environment.begin(), options.environment.end());
        std::vector<char*> envp;
        for (std::string& w : env_words) envp.push_back(w.data());
        envp.push_back(nullptr);
        const std::string cwd = options.cwd.string();

        start_ = std::chrono::steady_clock::now();
        pid_ = ::fork();
        if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to exec.
            const int in = ::open("/dev/null", O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
            if (options.address_space != 0) {
                const rlimit limit{options.address_space, options.address_space};
                if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

    // What the child has written so far (or in all, once it ended).
    std::string out() const { return read_file(capture_->path / "stdout"); }
    std::string err() const { return read_file(capture_->path / "stderr"); }

    // Waits for the child, killing it once the timeout has passed.
    ToolRun wait() {
        ToolRun run;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
            if (std::chrono::steady_clock::now() - start_ > timeout_) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                run.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = out();
        run.err = err();
        return run;
    }

    // Sends `signal`, then waits.
    ToolRun stop(int signal = SIGTERM) {
        if (pid_ > 0) ::kill(pid_, signal);
        return wait();
    }

    // Waits (up to 20 s) until `text` occurs `count` times in the output so far.
    bool wait_for(const std::string& text, int count = 1, bool on_stderr = false) const {
        for (int i = 0; i < 2000; ++i) {
            const std::string all = on_stderr ? err() : out();
            int seen = 0;
            for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++seen;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::unique_ptr<TempFolder> capture_;
    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
};

// `words` (a program's path, then its arguments) with stdin empty, in `cwd`
// when one is given.
inline ToolRun run_program(std::vector<std::string> words, const std::filesystem::path& cwd = {}) {
    RunOptions options;
    options.cwd = cwd;
    return ChildProcess(std::move(words), options).wait();
}

#ifdef QUENCH_TOOL_PATH

// `quench args...` as a ChildProcess.
class ToolProcess : public ChildProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const RunOptions& options)
        : ChildProcess(tool_words(args), options) {}

private:
    static std::vector<std::string> tool_words(const std::vector<std::string>& args) {
        std::vector<std::string> words{QUENCH_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return words;
    }
};

// `quench args...` with stdin empty, in `cwd` when one is given.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    RunOptions options;
    options.cwd = cwd;
    return ToolProcess(args, options).wait();
}

inline ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    return ToolProcess(args, options).wait();
}

// `quench args...` with its address space limited to `bytes`, so that large
// allocations fail as they would on a machine out of memory.
inline ToolRun run_tool_with_address_space(uint64_t bytes, const std::vector<std::string>& args) {
    RunOptions options;
    options.address_space = bytes;
    return ToolProcess(args, options).wait();
}

#endif  // QUENCH_TOOL_PATH

}  // namespace quench::test
