/*
 * Checks text for valid UTF-8 and makes invalid bytes printable, copying valid stretches
 * unchanged.
 */
#include "util/text.hpp"

#include <utf8.h>

namespace quench::tool {

bool is_utf8(std::string_view bytes) { return utf8::is_valid(bytes.begin(), bytes.end()); }

std::string escape_invalid_utf8(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    auto at = bytes.begin();
    while (at != bytes.end()) {
        const auto bad = utf8::find_invalid(at, bytes.end());
        out.append(at, bad);
        if (bad == bytes.end()) break;
        const auto byte = static_cast<unsigned char>(*bad);
        out += "\\x";
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
        // Skips just the one bad byte, so valid text right after it is kept: "a", 0xff, "b"
        // becomes "a\xffb".
        at = bad + 1;
    }
    return out;
}

}  // namespace quench::tool
