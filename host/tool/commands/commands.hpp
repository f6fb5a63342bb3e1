// The tool's subcommands. Each takes its arguments after the subcommand name
// and returns the process exit code: 0 success, 1 failure, 2 usage error.
#pragma once

#include <span>

namespace quench::tool {

int run_info(std::span<char* const> args);
int run_rects(std::span<char* const> args);
int run_pack(std::span<char* const> args);
int run_build(std::span<char* const> args);
int run_init(std::span<char* const> args);
// Removes a project's build cache (in build.cpp: it reads the project as `build` does).
int run_clean(std::span<char* const> args);

}  // namespace quench::tool
