#include <cstdio>

#include "commands/commands.hpp"

namespace quench::tool {

int run_rects(std::span<char* const>) {
    std::fputs("error: 'quench rects' is not implemented yet\n", stderr);
    return 1;
}

}  // namespace quench::tool
