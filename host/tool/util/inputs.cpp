#include "util/inputs.hpp"

#include <algorithm>
#include <set>
#include <system_error>

namespace quench::tool {

namespace {

bool has_png_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".png";
}

}  // namespace

InputList collect_png_inputs(std::span<const std::string> arguments) {
    namespace fs = std::filesystem;
    InputList list;
    std::set<fs::path> seen;
    auto add = [&](const fs::path& path, std::string name) {
        if (seen.insert(path.lexically_normal()).second) list.files.push_back({path, std::move(name)});
    };

    for (const std::string& argument : arguments) {
        const fs::path root(argument);
        std::error_code ec;
        if (!fs::is_directory(root, ec)) {
            add(root, argument);
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(root, fs::directory_options::follow_directory_symlink, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            if (has_png_extension(it->path()) && !it->is_directory(type_ec)) found.push_back(it->path());
        }
        if (ec) list.errors.push_back(argument + ": unreadable: " + ec.message());
        // Name order makes every run see the same sequence, whatever the file system's order.
        std::sort(found.begin(), found.end());
        for (const fs::path& path : found) add(path, path.lexically_relative(root).generic_string());
    }
    return list;
}

}  // namespace quench::tool
