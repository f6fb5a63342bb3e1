/*
 * Turns command arguments into one ordered list of image files. A folder argument gets its own
 * Search, which walks it with an explicit stack and returns the paths it found; other arguments go
 * straight to the list. Both routes end in the same add step, which drops repeats by path, while
 * loops between folders are caught by device and inode. Problems are gathered in the list's errors
 * and warnings, so one bad entry does not stop the rest.
 */
#include "util/inputs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "util/text.hpp"

namespace quench::tool {

namespace fs = std::filesystem;

namespace {

bool has_png_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char holds for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png";
}

const char* special_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return nullptr;
}

std::string shown(const fs::path& path) { return escape_invalid_utf8(path.string()); }

// One folder argument, searched depth first. A folder already entered in this
// search (by identity) is not entered again, so links cannot make it loop.
class Search {
public:
    Search(const SearchExclusions& exclusions, InputList& list, std::map<FileId, fs::path>& entered)
        : exclusions_(exclusions), list_(list), entered_(entered) {}

    std::vector<fs::path> run(const fs::path& root) {
        std::vector<fs::path> found;
        // A stack instead of recursion, so nesting depth costs heap memory, not call stack.
        std::vector<fs::path> pending{root};
        while (!pending.empty()) {
            const fs::path folder = std::move(pending.back());
            pending.pop_back();
            std::vector<fs::path> children = list_folder(folder);
            std::vector<fs::path> subfolders;
            for (const fs::path& child : children) visit(child, found, subfolders);
            // Reversed, so that the stack hands them out in name order.
            pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
        }
        return found;
    }

private:
    std::vector<fs::path> list_folder(const fs::path& folder) {
        std::vector<fs::path> children;
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        // The error is tested before the iterator is used. When a listing fails halfway, the
        // children read so far are kept and still searched.
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) children.push_back(it->path());
        if (ec) list_.errors.push_back(shown(folder) + ": unreadable: " + ec.message());
        std::sort(children.begin(), children.end());
        return children;
    }

    void visit(const fs::path& child, std::vector<fs::path>& found, std::vector<fs::path>& subfolders) {
        struct stat st;
        // stat follows links, so a link is judged by what it points to.
        if (::stat(child.c_str(), &st) != 0) {
            // A dangling link or a file gone since the listing: its opener reports it.
            if (has_png_extension(child)) found.push_back(child);
            return;
        }
        const FileId id{st.st_dev, st.st_ino};
        if (S_ISDIR(st.st_mode)) {
            // Tested before the folder is recorded, so meeting the output folder gives no warning.
            if (id == exclusions_.folder) return;
            // Recorded when met, not when searched: two links to one folder side by side queue it
            // once, and the second gets the warning with the first one's path.
            const auto [at, fresh] = entered_.emplace(id, child);
            if (!fresh) {
                list_.warnings.push_back(shown(child) + ": not followed: the same folder as " + shown(at->second) +
                                         ", already searched (a link cycle or a second link)");
                return;
            }
            subfolders.push_back(child);
            return;
        }
        // Comes after the folder branch, so a folder named "x.png" is still searched, and a FIFO
        // without the extension is passed over silently.
        if (!has_png_extension(child)) return;
        if (const char* kind = special_kind(st.st_mode)) {
            list_.errors.push_back(shown(child) + ": not a regular file (" + kind + ")");
            return;
        }
        // Compared by identity, so a link to an excluded file is skipped as well.
        if (exclusions_.files.contains(id)) return;
        found.push_back(child);
    }

    const SearchExclusions& exclusions_;
    InputList& list_;
    std::map<FileId, fs::path>& entered_;
};

}  // namespace

std::optional<FileId> file_id(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

InputList collect_png_inputs(std::span<const std::string> arguments, const SearchExclusions& exclusions) {
    InputList list;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& path, std::string name) {
        // The key is normalized as text only: "a/./b.png" and "a/b.png" count as one, but two
        // links to the same file stay two entries. The path is stored as first given.
        if (seen.insert(path.lexically_normal()).second) list.files.push_back({path, std::move(name)});
    };

    for (const std::string& argument : arguments) {
        const fs::path root(argument);
        struct stat st;
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Null both for a regular file and for a path that stat cannot reach, so either is
            // added as it stands.
            if (const char* kind = ::stat(root.c_str(), &st) == 0 ? special_kind(st.st_mode) : nullptr) {
                list.errors.push_back(shown(root) + ": not a regular file (" + kind + ")");
            } else {
                add(root, argument);
            }
            continue;
        }
        // Starts with the root itself, so that a link back to it is caught. The map is new for
        // each argument; files reached through overlapping folders are left to the path check in
        // add.
        std::map<FileId, fs::path> entered{{FileId{st.st_dev, st.st_ino}, root}};
        std::vector<fs::path> found = Search(exclusions, list, entered).run(root);
        // Name order makes every run see the same sequence, whatever the file system's order.
        std::sort(found.begin(), found.end());
        // With root "art", the file "art/ui/x.png" gets the name "ui/x.png".
        for (const fs::path& path : found) add(path, path.lexically_relative(root).generic_string());
    }
    return list;
}

std::string no_png_files_message(std::span<const std::string> arguments) {
    std::string out = "no PNG files in ";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) out += i + 1 == arguments.size() ? " and " : ", ";
        out += '\'';
        out += escape_invalid_utf8(arguments[i]);
        out += '\'';
    }
    if (arguments.size() == 1 && fs::is_directory(arguments[0])) out += " (a folder, searched for *.png)";
    return out;
}

}  // namespace quench::tool
