// Runs the built tool as a child process, as a user would, and reads back what
// it wrote. The arguments reach the child as its argument vector, so no shell
// and no quoting stand between a test and the tool.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_folder.hpp"

extern char** environ;

namespace quench::test {

struct ToolRun {
    int exit_code = -1;  // the exit status, or 128 + the signal that ended the tool
    std::string out;
    std::string err;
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

#endif  // QUENCH_TOOL_PATH

}  // namespace quench::test
