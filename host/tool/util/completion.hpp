// What the shell completion (share/quench.bash-completion) asks the tool:
// each option of a command as one line, read from the command's option table,
// so that completion offers what the parser takes and never drifts from it.
#pragma once

#include <span>
#include <string>

#include "util/options.hpp"

namespace quench::tool {

// "SPELLINGS<TAB>KIND<TAB>WORDS\n": the spellings separated by spaces; KIND
// is flag, file, folder, choice (WORDS: the values it takes; "template:FILE"
// is a word followed by a file) or value (WORDS: any words it takes besides
// numbers or text, such as "none").
std::string completion_line(const OptionText& text, const ValueShape& shape);

template <typename Target>
std::string completion_lines(std::span<const Option<Target>> rows) {
    std::string lines;
    for (const Option<Target>& row : rows) lines += completion_line(row.text, row.shape);
    return lines;
}

}  // namespace quench::tool
