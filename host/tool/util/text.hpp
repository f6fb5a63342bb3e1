// File names as text. Names go into data files and JSON, which hold text only;
// a name that is not UTF-8 is refused rather than guessed at.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quench::tool {

bool is_utf8(std::string_view bytes);

// `bytes` for a message: each byte that is not part of a valid UTF-8 sequence
// becomes \xHH, so the result is always valid UTF-8 and shows what was there.
std::string escape_invalid_utf8(std::string_view bytes);

// The candidate closest to `word` by edit distance (insertions, deletions and
// substitutions of bytes), when it is at most two edits away; the first of
// equally close ones. Empty when none is close: a suggestion for a misspelling.
std::string closest_spelling(std::string_view word, const std::vector<std::string_view>& candidates);

}  // namespace quench::tool
