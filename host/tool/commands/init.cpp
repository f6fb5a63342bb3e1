/*
 * Writes a starting project file for a folder of PNG sprites. run_init parses the arguments,
 * collects the sprites and passes them to find_atlases, which groups them by first subfolder and
 * works out each atlas's name, input pattern and exclusions. project_text then turns those groups,
 * together with the pack options' defaults, into commented TOML. The whole text is built in memory
 * before the file is created, so a failure up to that point leaves nothing on disk. Creation
 * refuses an existing file, and a failed write removes the new one.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <utf8.h>

#include "commands/commands.hpp"
#include "pack/options.hpp"
#include "project/input_patterns.hpp"
#include "project/project_file.hpp"
#include "util/args.hpp"
#include "util/completion.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/options.hpp"
#include "util/text.hpp"

namespace quench::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char* kShortUsage =
    "usage: quench init [options] [SPRITES]\n"
    "Run 'quench init -h' for the options.\n";

constexpr const char* kIntro =
    "usage: quench init [options] [SPRITES]\n"
    "\n"
    "Writes a commented starting project file for the PNG sprites in the folder\n"
    "SPRITES (default: the current folder): one atlas per subfolder that holds\n"
    "sprites, named by it, and one named by SPRITES for the sprites directly in\n"
    "it (the only one when there are no subfolders). Every key is listed with\n"
    "its meaning; 'quench build' builds it. An existing file is never\n"
    "overwritten.\n"
    "\n";

// The two paths have different bases: sprites is relative to the working directory, output to the
// project file's folder. With --file proj/quench.toml the default output is therefore
// proj/build/atlases.
struct Settings {
    std::string sprites = ".";
    std::string file = std::string(project::kProjectFileName);
    std::string output = "build/atlases";
    bool help = false;
};

std::span<const Option<Settings>> command_options() {
    static const std::vector<Option<Settings>> rows = {
        {{"init", "-o, --file", "FILE", "the project file to write"},
         path_value(ValueTakes::File),
         [](Settings& s, const Value& v) { s.file = v.texts[0]; },
         [](const Settings& s) { return Value::of_texts({s.file}); }},
        {{"init", "--output", "DIR", "the atlases' output folder the project names, relative to the project file"},
         path_value(ValueTakes::Folder),
         [](Settings& s, const Value& v) { s.output = v.texts[0]; },
         [](const Settings& s) { return Value::of_texts({s.output}); }},
        help_option<Settings>("init"),
    };
    return rows;
}

// A TOML basic string (`text` is UTF-8; TOML holds nothing else).
std::string toml_string(std::string_view text) {
    // Uses the same value writer as the option defaults in project_text, so quoting and escaping
    // are alike throughout the file.
    return value_toml(text_value(), Value::of_texts({std::string(text)}));
}

// "# " before each line of `text` wrapped at 76 columns.
std::string comment(std::string_view text, std::string_view indent = "") {
    std::string out, line;
    auto flush = [&] {
        // An empty line becomes a bare "#", without a trailing space.
        out += std::string(indent) + "#" + (line.empty() ? "" : " ") + line + "\n";
        line.clear();
    };
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        // The limit is 74 because "# " takes the other two columns. A line of 70 characters and a
        // word of 4 would make 75 with the space, so the line is flushed first. A word longer than
        // 74 is never cut and gets a line to itself.
        if (!line.empty() && line.size() + 1 + word.size() > 74) flush();
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
    }
    // Writes the last, partly filled line. An empty text never fills one and so yields no output
    // at all.
    if (!line.empty()) flush();
    return out;
}

// One [[atlas]] entry to be written. The name is kept as plain text while input and exclude are
// glob patterns, so the same folder name may be spelled differently in them.
struct AtlasStart {
    std::string name;
    std::string input;                 // as the project file writes it: wildcards escaped
    std::vector<std::string> exclude;  // patterns
};

// The atlases to start with: one per subfolder that holds sprites (anywhere
// below it), named by the subfolder; sprites lying directly in the folder get
// one more atlas of their own, named by the folder, over a glob of just those
// files. A folder with sprites only at its top is one atlas. Paths are written
// so that the build reads them back exactly: wildcard characters escaped,
// names a project file cannot hold (not UTF-8) left out with a warning, and an
// output folder inside an input excluded from it.
std::vector<AtlasStart> find_atlases(const InputList& all, const fs::path& sprites, const fs::path& projectFolder,
                                     const std::string& output) {
    // A project file given without a folder has an empty parent path, which stands for the current
    // folder.
    const fs::path base = projectFolder.empty() ? fs::path(".") : projectFolder;
    // "art/" and "art" are the same folder, with the same name.
    fs::path root = fs::absolute(sprites).lexically_normal();
    // After normalising, "art/" ends in an empty filename and parent_path() drops it, leaving
    // "art". The same step turns "." into the real path of the current folder, so that the atlas
    // can take that folder's name.
    if (!root.has_filename() && root.has_parent_path()) root = root.parent_path();
    // Computed from the path text alone, without resolving symlinks. With the project in /x,
    // sprites in /x/art give "art" and sprites in /y give "../y".
    const fs::path relativeRoot = root.lexically_relative(fs::absolute(base).lexically_normal());
    const bool atProject = relativeRoot.empty() || relativeRoot == ".";
    // Both paths end up inside TOML strings. A single badly named sprite can be excluded, but
    // without these two there is no usable project, so this throws and run_init reports it.
    if (!is_utf8(relativeRoot.string()) || !is_utf8(output))
        throw std::runtime_error(escape_invalid_utf8(relativeRoot.string()) +
                                 ": a path that is not valid UTF-8 cannot be written in a project file");
    bool direct = false;
    std::vector<std::string> folders;
    // Comparing only with the last folder added is enough as long as files of one subfolder stand
    // next to each other in the list. For example ui/ok.png, ui/x/no.png and hero.png give the one
    // folder "ui" and set direct.
    for (const InputFile& f : all.files) {
        const auto slash = f.name.find('/');
        if (slash == std::string::npos) {
            direct = true;
        } else if (folders.empty() || folders.back() != f.name.substr(0, slash)) {
            folders.push_back(f.name.substr(0, slash));
        }
    }
    // A folder whose name is not UTF-8 cannot be an atlas's input.
    std::erase_if(folders, [](const std::string& f) { return !is_utf8(f); });
    std::string rootName = root.filename().string();
    // The filesystem root has no filename of its own, and an atlas needs a name.
    if (rootName.empty() || rootName == "." || rootName == "/") rootName = "atlas";
    // Put before every pattern below, since the project file's paths start from its own folder. It
    // is empty when that is the sprites folder, and "art/" for sprites in art. Only the folder
    // part is escaped, so wildcards appended later keep their meaning.
    const std::string prefix = atProject ? "" : project::glob_escape(relativeRoot.generic_string()) + "/";
    const std::string rootInput = atProject ? "." : project::glob_escape(relativeRoot.generic_string());
    // Each file whose path is not UTF-8 would stop the build: it is left out
    // by a pattern with '?' for each byte a project file cannot hold.
    std::vector<std::pair<std::string, std::string>> unwritable;  // first folder ("" for the root), pattern
    for (const InputFile& f : all.files) {
        if (is_utf8(f.name)) continue;
        std::string pattern, written;
        for (std::string_view rest = f.name; !rest.empty();) {
            const std::size_t slash = rest.find('/');
            const std::string_view part = rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
            const bool bad = !is_utf8(part);
            for (auto at = part.begin(); at != part.end();) {
                // Copies the valid stretch in escaped form, puts '?' for the one byte that stopped
                // it and continues right after that byte. Escaping keeps a '*' or '[' in the real
                // name from acting as a wildcard.
                const auto invalid = utf8::find_invalid(at, part.end());
                written += project::glob_escape(std::string(at, invalid));
                if (invalid == part.end()) break;
                written += '?';
                at = invalid + 1;
            }
            if (bad) {
                pattern = prefix + written + (rest.empty() ? "" : "/**");
                break;
            }
            written += '/';
        }
        const std::size_t slash = f.name.find('/');
        // The first folder is kept beside the pattern so that add() can give it only to the
        // atlases it concerns.
        unwritable.emplace_back(slash == std::string::npos ? "" : f.name.substr(0, slash), pattern);
        print_warning(escape_invalid_utf8(f.path.string()) + ": left out by exclude = \"" + pattern +
                      "\": a name that is not valid UTF-8 cannot be a frame name; rename it to pack it");
    }
    std::vector<AtlasStart> atlases;
    // `folder`: the subfolder the atlas reads, "" for the sprites folder itself.
    auto add = [&](std::string name, std::string input, const std::string& folder) {
        AtlasStart atlas{std::move(name), std::move(input), {}};
        // The atlas of the sprites folder itself takes every pattern, a subfolder's atlas only its
        // own. Several files below one badly named folder produce the same pattern, so repeats are
        // skipped.
        for (const auto& [first, pattern] : unwritable)
            if ((folder.empty() || first == folder) &&
                std::find(atlas.exclude.begin(), atlas.exclude.end(), pattern) == atlas.exclude.end())
                atlas.exclude.push_back(pattern);
        // An input that holds the output folder would pack the pages as sprites.
        if (project::input_may_hold(base, atlas.input, base / output, atlas.exclude))
            atlas.exclude.push_back(project::glob_escape(fs::path(output).lexically_normal().generic_string()) + "/**");
        atlases.push_back(std::move(atlas));
    };
    // Reached when all sprites lie directly in the folder, and also when no subfolder has a name
    // that can be written.
    if (folders.empty()) {
        // The project's own folder: "*.png" rather than ".", which would hold the output folder.
        add(rootName, atProject ? "*.png" : rootInput, "");
        return atlases;
    }
    // The folder's name serves as the atlas name unchanged, but as an input it must be escaped to
    // match literally.
    for (const std::string& f : folders) add(f, prefix + project::glob_escape(f), f);
    if (direct) {
        // The loose sprites' atlas takes the folder's name unless a subfolder has it.
        std::string name = rootName;
        // Atlas names must be unique in a project. With sprites in a folder "ui" that also has a
        // subfolder "ui", the loose sprites get "ui-top"; the loop repeats until the name is free.
        while (std::any_of(atlases.begin(), atlases.end(), [&](const auto& a) { return a.name == name; }))
            name += "-top";
        add(name, prefix + "*.png", "");
    }
    return atlases;
}

// Every setting that is not needed is written commented out, so the fresh file builds with the
// defaults and the user enables a key by removing its "# ".
std::string project_text(const Settings& s, const std::vector<AtlasStart>& atlases) {
    std::string t;
    t += "# quench project file. 'quench build' builds every [[atlas]] below;\n"
         "# 'quench build quench.toml NAME' builds only the one named, and\n"
         "# 'quench build --watch' rebuilds whatever changes. Paths are relative to\n"
         "# this file's folder. A build remembers what it read in .quench-cache/\n"
         "# next to this file, so an unchanged atlas is not built again.\n\n";
    t += "[defaults]\n";
    t += comment("Settings every atlas shares; an atlas's own keys replace them.");
    t += comment("output: the folder that receives each atlas's pages and data files.");
    t += "output = " + toml_string(s.output) + "\n";
    t += comment(
        "exclude: glob patterns of files to leave out; a pattern without '/' matches a file name in "
        "any folder, '**' any number of folders.");
    t += "# exclude = [\"*_wip.png\"]\n";
    t += "#\n";
    t += comment(
        "Any 'quench pack' option is a key: its long name without the dashes. A switch takes true or "
        "false, any other option its value as a number or a string; an option of a pair or a list takes "
        "a TOML array or its command-line text (max-size = [1024, 512] or \"1024x512\").");
    t += comment("Shown here with their defaults:");
    const pack::PackSettings defaults;
    // Generated from the pack command's own option table, so keys, help and default values follow
    // that table without a second list to maintain here.
    for (const OptionHelp& help : option_help(pack::pack_options(), defaults)) {
        const std::string_view key = option_key(help.text);
        if (key == "name") continue;  // an atlas's name is its own key
        // The key comes from a row of this same table, so the lookup finds one and can be
        // dereferenced.
        const pack::PackOption& row = *find_option(pack::pack_options(), key);
        t += "#\n" + comment(help_paragraph(help)) + "# " + std::string(key) + " = " +
             value_toml(row.shape, row.get(defaults)) + "\n";
    }
    t += "\n";
    bool first = true;
    for (const auto& [name, input, exclude] : atlases) {
        t += "[[atlas]]\n";
        // The explanations are written for the first atlas only; later entries hold just their
        // keys.
        if (first) {
            t += comment(
                "name: unique in the project; the pages are NAME.png (or NAME-0.png, NAME-1.png, ...) "
                "and the data file NAME.json.");
            t += comment(
                "inputs: folders (searched recursively for *.png, frames named by their path below the "
                "folder), PNG files, or glob patterns such as \"art/*/idle_*.png\" (frames named below "
                "the folder before the first wildcard).");
            t += comment(
                "Also: output and exclude as in [defaults] (exclude adds to the defaults' list), and "
                "any pack option.");
        }
        t += "name = " + toml_string(name) + "\n";
        t += "inputs = [" + toml_string(input) + "]\n";
        if (!exclude.empty()) {
            t += "exclude = [";
            for (std::size_t i = 0; i < exclude.size(); ++i) t += (i ? ", " : "") + toml_string(exclude[i]);
            t += "]\n";
        }
        // These examples have to follow the atlas's own keys. In TOML a key belongs to the last
        // table header above it, so with a sample header uncommented above them, name and inputs
        // would move into that table.
        if (first) {
            t += "\n";
            t += comment(
                "Settings for the sprites below a folder, or for one sprite, by their path as in frame "
                "names; a sprite's own table wins over its folder's. Keys: pivot = [x, y] as fractions "
                "of the sprite, borders = [left, top, right, bottom] nine-slice insets in pixels, "
                "trim = \"none\" | \"trim\" | \"crop\", extrude = 0..64.");
            t += "# [atlas.folders.\"buttons\"]\n# borders = [4, 4, 4, 4]\n";
            t += "# [atlas.sprites.\"hero/idle_0.png\"]\n# pivot = [0.5, 1.0]\n";
        }
        t += "\n";
        first = false;
    }
    return t;
}

}  // namespace

std::string init_completion() { return completion_lines(command_options()); }

int run_init(std::span<char* const> args) {
    Settings s;
    // Lives outside the parsed settings because sprites already has a default, so its value cannot
    // show whether an argument was given.
    bool haveSprites = false;
    auto parse = [&] {
        Settings parsed;
        parse_arguments<Settings>(args, command_options(), parsed, [&](Settings& t, std::string_view sprites) {
            if (haveSprites) throw UsageError("more than one sprites folder");
            t.sprites = sprites;
            haveSprites = true;
        });
        return parsed;
    };
    auto help = [] {
        static const HelpGroup groups[] = {{"init", "options:"}};
        return kIntro + format_options_help(groups, option_help(command_options()));
    };
    if (const std::optional<int> exit = parse_command_line<Settings>(s, parse, kShortUsage, help)) return *exit;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a missing path and one that
    // cannot be examined give the same message.
    if (!fs::is_directory(s.sprites, ec)) {
        print_error(s.sprites + ": not a folder");
        return 1;
    }
    const fs::path file(s.file);
    const std::string rootArgument = s.sprites;
    // An output folder of an earlier build holds pages, not sprites.
    SearchExclusions exclusions;
    // Resolved against the project file's folder, as the build will do, and not against the
    // working directory.
    exclusions.folder = file_id((file.parent_path().empty() ? fs::path(".") : file.parent_path()) / s.output);
    const InputList all = collect_png_inputs(std::span(&rootArgument, 1), exclusions);
    if (all.files.empty()) {
        print_error(s.sprites + ": no PNG files in this folder or below it; nothing written");
        return 1;
    }
    std::string text;
    try {
        // A std::runtime_error from either call ends up here, before the file is opened.
        text = project_text(s, find_atlases(all, s.sprites, file.parent_path(), s.output));
    } catch (const std::runtime_error& e) {
        print_error(e.what());
        return 1;
    }
    // O_EXCL: a file that exists, whoever wrote it, is left alone.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        print_error(file.string() + (errno == EEXIST ? ": already exists; not overwritten"
                                                     : ": cannot create: " + std::string(std::strerror(errno))));
        return 1;
    }
    std::size_t done = 0;
    // write() may accept only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is simply repeated; other errors leave done short of the size.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    // Saved at once, because the close() below may change errno.
    const int writeError = done == text.size() ? 0 : errno;
    // close() can report a write error that was delayed until then, so its result counts as part
    // of the write.
    const bool closed = ::close(fd) == 0;
    // Removing the partial file also frees the name; left in place, it would make the next run
    // stop at O_EXCL.
    if (writeError != 0 || !closed) {
        ::unlink(file.c_str());  // ours, and incomplete
        print_error(file.string() + ": cannot write: " + std::strerror(writeError != 0 ? writeError : errno));
        return 1;
    }
    std::printf("wrote %s\n", file.string().c_str());
    return 0;
}

}  // namespace quench::tool
