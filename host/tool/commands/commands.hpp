// The tool's subcommands. Each takes its arguments after the subcommand name
// and returns the process exit code: 0 success, 1 failure, 2 usage error.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quench::tool {

int run_info(std::span<char* const> args);
int run_rects(std::span<char* const> args);
int run_pack(std::span<char* const> args);
int run_build(std::span<char* const> args);
int run_init(std::span<char* const> args);
// Removes a project's build cache (in build.cpp: it reads the project as `build` does).
int run_clean(std::span<char* const> args);

// For the shell completion: each command's options as completion_lines()
// gives them, and the atlas names of a project (PROJECT as `build` takes it,
// empty for ./quench.toml; nothing when it cannot be read).
std::string pack_completion();
std::string build_completion();
std::string clean_completion();
std::string init_completion();
std::string rects_completion();
std::string info_completion();
std::string project_atlas_names(std::string_view project);

}  // namespace quench::tool
