// File names as text. Names go into data files and JSON, which hold text only;
// a name that is not UTF-8 is refused rather than guessed at.
#pragma once

#include <string>
#include <string_view>

namespace quench::tool {

bool is_utf8(std::string_view bytes);

// `bytes` for a message: each byte that is not part of a valid UTF-8 sequence
// becomes \xHH, so the result is always valid UTF-8 and shows what was there.
std::string escape_invalid_utf8(std::string_view bytes);

}  // namespace quench::tool
