// Messages on stderr: one line each, starting with "error: " or "warning: ",
// written with a single call so that lines from several threads never mix.
#pragma once

#include <string_view>

namespace quench::tool {

void print_error(std::string_view message);
void print_warning(std::string_view message);

// True when stderr is a terminal (progress output is drawn only then).
bool stderr_is_terminal();

}  // namespace quench::tool
