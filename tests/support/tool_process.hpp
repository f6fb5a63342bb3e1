// Runs the built tool as a child process, as a user would, and reads back what
// it wrote. The arguments reach the child as its argument vector, so no shell
// and no quoting stand between a test and the tool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#ifdef QUENCH_TOOL_PATH

// `words` (a program's path, then its arguments) with stdin empty, in `cwd`
// when one is given.
inline ToolRun run_program(std::vector<std::string> words, const std::filesystem::path& cwd = {}) {
    const TempFolder capture("run");
    const std::string out = (capture.path / "stdout").string();
    const std::string err = (capture.path / "stderr").string();

    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), std::string("spawn ") + argv[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    ToolRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
}

// `quench args...` with stdin empty, in `cwd` when one is given.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    std::vector<std::string> words{QUENCH_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(std::move(words), cwd);
}

// Where prlimit(1) is, which runs the tool under a smaller address space.
inline constexpr const char* kPrlimitPath = "/usr/bin/prlimit";

// `quench args...` with its address space limited to `bytes`, so that large
// allocations fail as they would on a machine out of memory.
inline ToolRun run_tool_with_address_space(uint64_t bytes, const std::vector<std::string>& args) {
    std::vector<std::string> words{kPrlimitPath, "--as=" + std::to_string(bytes), "--", QUENCH_TOOL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    return run_program(std::move(words));
}

// A child started at once and waited for later, with its output captured:
// for runs that overlap, hang or must be memory-capped. fork() and exec()
// rather than posix_spawn, to set the resource limit in the child.
class ToolProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const RunOptions& options)
        : capture_(std::make_unique<TempFolder>("run")), timeout_(options.timeout) {
        const std::string out = (capture_->path / "stdout").string();
        const std::string err = (capture_->path / "stderr").string();
        std::vector<std::string> words{QUENCH_TOOL_PATH};
        words.insert(words.end(), args.begin(), args.end());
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
    ~ToolProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const noexcept { return pid_; }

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
        run.out = read_file(capture_->path / "stdout");
        run.err = read_file(capture_->path / "stderr");
        return run;
    }

private:
    std::unique_ptr<TempFolder> capture_;
    std::chrono::milliseconds timeout_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
};

inline ToolRun run_tool(const std::vector<std::string>& args, const RunOptions& options) {
    return ToolProcess(args, options).wait();
}

#endif  // QUENCH_TOOL_PATH

}  // namespace quench::test
