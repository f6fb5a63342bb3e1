#include <cstdio>

#include "commands/commands.hpp"

namespace quench::tool {

int run_pack(std::span<char* const>) {
    std::fputs("error: 'quench pack' is not implemented yet\n", stderr);
    return 1;
}

}  // namespace quench::tool
