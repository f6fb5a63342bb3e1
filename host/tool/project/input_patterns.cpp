#include "project/input_patterns.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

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

bool match_component(std::string_view pattern, std::string_view name) {
    return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), 0) == 0;
}

bool match_parts(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    if (pattern.empty()) return path.empty();
    if (pattern.front() == "**") {
        for (std::size_t skip = 0; skip <= path.size(); ++skip) {
            if (match_parts(pattern.subspan(1), path.subspan(skip))) return true;
        }
        return false;
    }
    return !path.empty() && match_component(pattern.front(), path.front()) &&
           match_parts(pattern.subspan(1), path.subspan(1));
}

std::string relative_to(const fs::path& path, const fs::path& base) {
    if (base.empty()) return path.lexically_normal().generic_string();
    return path.lexically_normal().lexically_relative(base.lexically_normal()).generic_string();
}

// Every folder below `root` (itself included), each real folder once even
// where symbolic links lead back into the tree.
void add_folders(const fs::path& root, std::vector<fs::path>& out, std::set<std::pair<dev_t, ino_t>>& seen) {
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
        if (!visit(it->path())) it.disable_recursion_pending();
    }
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
}

}  // namespace

bool has_glob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool glob_match(std::string_view pattern, std::string_view path) {
    const auto p = components(pattern);
    const auto s = components(path);
    return match_parts(p, s);
}

std::filesystem::path input_root(const fs::path& base, std::string_view input) {
    fs::path root = input.starts_with('/') ? fs::path("/") : base;
    for (std::string_view part : components(input)) {
        if (has_glob(part)) break;
        root /= std::string(part);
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
            const fs::path path = base / input;
            const std::string argument = path.string();
            std::error_code ec;
            const bool folder = fs::is_directory(path, ec);
            InputList found = collect_png_inputs(std::span(&argument, 1));
            // A file is named as the project file writes it.
            if (!folder)
                for (InputFile& f : found.files) f.name = input;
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
