/*
 * Writes prefixed one-line messages to stderr and tells whether stderr is a terminal.
 */
#include "util/diagnostics.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quench::tool {

namespace {

void print_line(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    // A single write keeps prefix, text and newline together when several threads print at once.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void print_error(std::string_view message) { print_line("error: ", message); }
void print_warning(std::string_view message) { print_line("warning: ", message); }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quench::tool
