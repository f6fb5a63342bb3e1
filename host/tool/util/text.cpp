/*
 * Ranks candidate spellings by edit distance and, through the utf8 library, checks text for valid
 * UTF-8 and escapes the bytes that are not.
 */
#include "util/text.hpp"

#include <utf8.h>

#include <algorithm>

namespace quench::tool {

namespace {

// Keeps one row of the distance table: after pass i, row[j] is the cost of turning the first i
// bytes of a into the first j of b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string closest_spelling(std::string_view word, const std::vector<std::string_view>& candidates) {
    std::string_view best;
    std::size_t bestDistance = 3;  // suggest only close spellings
    for (const std::string_view candidate : candidates) {
        const std::size_t d = edit_distance(word, candidate);
        // Strictly less, starting from 3, admits distances 0 to 2 and keeps the earlier of equals;
        // "biuld" is 2 from "build".
        if (d < bestDistance) bestDistance = d, best = candidate;
    }
    return std::string(best);
}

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
        // Resumes one byte on: in E2 82 41, E2 and 82 are escaped separately and 41 stays "A".
        at = bad + 1;
    }
    return out;
}

}  // namespace quench::tool
