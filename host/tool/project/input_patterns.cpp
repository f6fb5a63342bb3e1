#include "project/input_patterns.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cstdint>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

// Empty parts are dropped, so leading, doubled and trailing slashes do not matter: "/a//b/" gives
// "a" and "b". The views point into `path`, which must outlive them.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

// One unit of a component pattern: a byte, '?', '*' or a bracket set.
struct GlobToken {
    enum class Kind : uint8_t { Byte, Any, Star, Set } kind = Kind::Byte;
    std::bitset<256> set;  // for Byte (one bit) and Set
};

bool named_class(std::string_view name, unsigned char c) {
    static constexpr std::pair<std::string_view, int (*)(int)> kClasses[] = {
        {"alpha", ::isalpha}, {"digit", ::isdigit}, {"alnum", ::isalnum}, {"upper", ::isupper},
        {"lower", ::islower}, {"space", ::isspace}, {"punct", ::ispunct}, {"xdigit", ::isxdigit},
    };
    for (const auto& [n, test] : kClasses)
        if (n == name) return c < 0x80 && test(c) != 0;
    return false;
}

// "[...]" starting at pattern[at]: the set and the index past it, or nothing
// when the bracket is not closed (it is then a plain '[').
std::optional<std::pair<std::bitset<256>, std::size_t>> bracket_set(std::string_view pattern, std::size_t at) {
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negated) ++i;
    std::bitset<256> set;
    bool first = true;
    while (i < pattern.size() && (first || pattern[i] != ']')) {
        first = false;
        if (pattern.substr(i, 2) == "[:") {
            const std::size_t end = pattern.find(":]", i + 2);
            if (end != std::string_view::npos) {
                const std::string_view name = pattern.substr(i + 2, end - i - 2);
                for (int c = 0; c < 256; ++c)
                    if (named_class(name, static_cast<unsigned char>(c))) set.set(std::size_t(c));
                i = end + 2;
                continue;
            }
        }
        if (pattern[i] == '\\' && i + 1 < pattern.size()) ++i;
        const auto low = static_cast<unsigned char>(pattern[i]);
        unsigned char high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            std::size_t h = i + 2;
            if (pattern[h] == '\\' && h + 1 < pattern.size()) ++h;
            high = static_cast<unsigned char>(pattern[h]);
            i = h;
        }
        for (unsigned c = low; c <= high; ++c) set.set(c);
        ++i;
    }
    if (i >= pattern.size()) return std::nullopt;
    if (negated) set.flip();
    return std::make_pair(set, i + 1);
}

std::vector<GlobToken> glob_tokens(std::string_view pattern) {
    std::vector<GlobToken> tokens;
    for (std::size_t i = 0; i < pattern.size();) {
        GlobToken t;
        const char c = pattern[i];
        if (c == '*') {
            t.kind = GlobToken::Kind::Star;
            ++i;
        } else if (c == '?') {
            t.kind = GlobToken::Kind::Any;
            ++i;
        } else if (const auto set = c == '[' ? bracket_set(pattern, i) : std::nullopt) {
            t.kind = GlobToken::Kind::Set;
            t.set = set->first;
            i = set->second;
        } else {
            if (c == '\\' && i + 1 < pattern.size()) ++i;
            t.set.set(static_cast<unsigned char>(pattern[i]));
            ++i;
        }
        // "**" inside a component is one '*'.
        if (t.kind == GlobToken::Kind::Star && !tokens.empty() && tokens.back().kind == GlobToken::Kind::Star) continue;
        tokens.push_back(t);
    }
    return tokens;
}

// Whether `name` matches the component pattern: each token but '*' takes one
// byte. A failed match after a '*' resumes one byte further along that '*'
// only (a later '*' can take whatever an earlier one would), so the time is
// at most the product of the two lengths.
bool match_component(std::string_view pattern, std::string_view name) {
    const std::vector<GlobToken> tokens = glob_tokens(pattern);
    std::size_t t = 0, n = 0;
    std::size_t starToken = SIZE_MAX, starName = 0;
    while (n < name.size()) {
        if (t < tokens.size() && tokens[t].kind == GlobToken::Kind::Star) {
            starToken = t++;
            starName = n;
            continue;
        }
        if (t < tokens.size() &&
            (tokens[t].kind == GlobToken::Kind::Any || tokens[t].set.test(static_cast<unsigned char>(name[n])))) {
            ++t, ++n;
            continue;
        }
        if (starToken == SIZE_MAX) return false;
        t = starToken + 1;
        n = ++starName;
    }
    while (t < tokens.size() && tokens[t].kind == GlobToken::Kind::Star) ++t;
    return t == tokens.size();
}

// Which numbers i of leading pattern components can match the whole of
// `path` ("**" taking any number of components): a table over (pattern,
// path) positions, so many "**" cost no more than one.
std::vector<char> matched_prefixes(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    // reach[i][j]: the first i pattern components match the first j path components.
    std::vector<std::vector<char>> reach(pattern.size() + 1, std::vector<char>(path.size() + 1, 0));
    reach[0][0] = 1;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == "**") {
            char any = 0;
            for (std::size_t j = 0; j <= path.size(); ++j) reach[i + 1][j] = any = char(any | reach[i][j]);
        } else {
            for (std::size_t j = 0; j < path.size(); ++j)
                if (reach[i][j] && match_component(pattern[i], path[j])) reach[i + 1][j + 1] = 1;
        }
    }
    std::vector<char> out(pattern.size() + 1);
    for (std::size_t i = 0; i <= pattern.size(); ++i) out[i] = reach[i][path.size()];
    return out;
}

bool match_parts(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    return matched_prefixes(pattern, path).back() != 0;
}

// Works on the text of the paths alone: no link is followed and nothing has to exist on disk.
std::string relative_to(const fs::path& path, const fs::path& base) {
    if (base.empty()) return path.lexically_normal().generic_string();
    return path.lexically_normal().lexically_relative(base.lexically_normal()).generic_string();
}

// Every folder below `root` (itself included), each real folder once even
// where symbolic links lead back into the tree.
void add_folders(const fs::path& root, std::vector<fs::path>& out, std::set<std::pair<dev_t, ino_t>>& seen) {
    // False means "do not descend": not a folder, or one already listed. `seen` is shared between
    // inputs, so a root that an earlier input walked is skipped together with its subtree.
    auto visit = [&](const fs::path& folder) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (!seen.insert({st.st_dev, st.st_ino}).second) return false;
        out.push_back(folder);
        return true;
    };
    if (!visit(root)) return;
    const std::size_t first = out.size();
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        // Without this, a link back to a parent folder would be followed again and again.
        if (!visit(it->path())) it.disable_recursion_pending();
    }
    // Directory iteration has no defined order, so the new entries are sorted to keep the result
    // stable. The sort starts behind `root`, leaving it and the folders of earlier inputs in
    // place.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

}  // namespace

bool has_glob(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '*' || text[i] == '?' || text[i] == '[') {
            return true;
        }
    }
    return false;
}

namespace {

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == ']' || c == '\\'; }

}  // namespace

std::string glob_escape(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (is_glob_special(c)) out += '\\';
        out += c;
    }
    return out;
}

std::string glob_unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && is_glob_special(text[i + 1])) ++i;
        out += text[i];
    }
    return out;
}

bool glob_match(std::string_view pattern, std::string_view path) {
    const auto p = components(pattern);
    const auto s = components(path);
    return match_parts(p, s);
}

bool input_may_hold(const fs::path& base, std::string_view input, const fs::path& folder,
                    std::span<const std::string> exclude) {
    auto absolute = [](const fs::path& p) { return fs::absolute(p.empty() ? fs::path(".") : p).lexically_normal(); };
    const fs::path below = absolute(folder).lexically_relative(absolute(input_root(base, input)));
    if (below.empty() || *below.begin() == "..") return false;
    // An exclusion "A/**" whose A matches the folder or a folder above it
    // leaves out everything below.
    const std::string fromBase = absolute(folder).lexically_relative(absolute(base)).generic_string();
    const auto folderParts = components(fromBase);
    for (const std::string& pattern : exclude) {
        auto parts = components(pattern);
        if (parts.size() < 2 || parts.back() != "**" || pattern.find('/') == std::string::npos) continue;
        parts.pop_back();
        for (std::size_t n = parts.size(); n <= folderParts.size(); ++n)
            if (match_parts(parts, std::span(folderParts).first(n))) return false;
    }
    if (!has_glob(input)) return true;
    // The pattern's components from the first wildcard one on must be able to
    // match the folder's path below the root followed by at least one more.
    const auto parts = components(input);
    std::size_t first = 0;
    while (first < parts.size() && !has_glob(parts[first])) ++first;
    const std::span<const std::string_view> rest = std::span(parts).subspan(first);
    std::vector<std::string> names;
    for (const fs::path& part : below)
        if (part != ".") names.push_back(part.string());
    const std::vector<std::string_view> path(names.begin(), names.end());
    const std::vector<char> reached = matched_prefixes(rest, path);
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (reached[i]) return true;
    return false;
}

std::filesystem::path input_root(const fs::path& base, std::string_view input) {
    fs::path root = input.starts_with('/') ? fs::path("/") : base;
    for (std::string_view part : components(input)) {
        if (has_glob(part)) break;
        root /= glob_unescape(part);
    }
    // A pattern such as "*.png" beside a project file named without a folder.
    return root.empty() ? fs::path(".") : root;
}

ResolvedInputs resolve_inputs(const fs::path& base, std::span<const std::string> inputs,
                              std::span<const std::string> exclude) {
    ResolvedInputs resolved;
    std::set<std::pair<dev_t, ino_t>> seenFolders;
    std::set<fs::path> seenFiles;
    auto excluded = [&](const InputFile& f) {
        const std::string relative = relative_to(f.path, base);
        const std::string leaf = f.path.filename().string();
        for (const std::string& pattern : exclude) {
            const bool anywhere = pattern.find('/') == std::string::npos;
            if (anywhere ? match_component(pattern, leaf)
                         : (glob_match(pattern, relative) || glob_match(pattern, f.name)))
                return true;
        }
        return false;
    };
    auto take = [&](InputList&& found, auto&& keep) {
        for (std::string& e : found.errors) resolved.list.errors.push_back(std::move(e));
        for (InputFile& f : found.files) {
            if (!keep(f) || excluded(f)) continue;
            if (seenFiles.insert(f.path.lexically_normal()).second) resolved.list.files.push_back(std::move(f));
        }
    };

    for (const std::string& input : inputs) {
        if (!has_glob(input)) {
            const std::string literal = glob_unescape(input);
            const fs::path path = base / literal;
            const std::string argument = path.string();
            std::error_code ec;
            const bool folder = fs::is_directory(path, ec);
            InputList found = collect_png_inputs(std::span(&argument, 1));
            // A file is named as the project file writes it.
            if (!folder)
                for (InputFile& f : found.files) f.name = literal;
            take(std::move(found), [](const InputFile&) { return true; });
            if (folder) add_folders(path, resolved.folders, seenFolders);
            continue;
        }
        // The folder before the first wildcard component is searched; the rest
        // of the pattern must match the path below it.
        const auto parts = components(input);
        const fs::path root = input_root(base, input);
        std::size_t first = 0;
        while (first < parts.size() && !has_glob(parts[first])) ++first;
        std::string rest;
        for (std::size_t i = first; i < parts.size(); ++i) {
            if (!rest.empty()) rest += '/';
            rest += parts[i];
        }
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            // A pattern under a missing folder matches nothing, like a shell
            // glob; the folder is still watched for once it appears.
            resolved.folders.push_back(root);
            continue;
        }
        const std::string argument = root.string();
        take(collect_png_inputs(std::span(&argument, 1)), [&](const InputFile& f) { return glob_match(rest, f.name); });
        add_folders(root, resolved.folders, seenFolders);
    }
    return resolved;
}

}  // namespace quench::tool::project
