#include <cstdio>

#include "commands/commands.hpp"

namespace quench::tool {

int run_info(std::span<char* const>) {
    std::fputs("error: 'quench info' is not implemented yet\n", stderr);
    return 1;
}

}  // namespace quench::tool
