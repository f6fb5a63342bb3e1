// quench rects: the tight rectangle of every PNG's non-transparent pixels,
// found by one parallel-for of the library's tight-rect job.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "image/decode_files.hpp"
#include "image/image.hpp"
#include "image/limit_options.hpp"
#include "quench/runtime.hpp"
#include "util/args.hpp"
#include "util/completion.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/options.hpp"
#include "util/parallel.hpp"
#include "util/progress.hpp"
#include "util/text.hpp"

namespace quench::tool {

namespace {

constexpr const char* kShortUsage =
    "usage: quench rects [--json] [--threads N] [--library PATH] IMAGES...\n"
    "Run 'quench rects -h' for help.\n";

constexpr const char* kIntro =
    "usage: quench rects [options] IMAGES...\n"
    "\n"
    "Prints the tight rectangle of each PNG: the smallest rectangle holding every\n"
    "pixel whose alpha is above 0, or \"empty\" when the image has none. IMAGES are\n"
    "PNG files or folders, searched recursively for *.png and taken in name order.\n"
    "Any PNG kind is read (palette, grey, 16-bit, with or without alpha).\n"
    "\n";

constexpr const char* kEpilogue =
    "\n"
    "A file that cannot be read is reported on stderr and the others still are.\n"
    "Exit status: 0 when every file was reported, 1 when any failed, 2 on a usage\n"
    "error.\n";

struct Settings {
    bool json = false;
    unsigned threads = 0;
    std::filesystem::path library;  // empty: Library::default_path()
    std::vector<std::string> inputs;
    DecodeLimits limits;
    bool help = false;
};

std::span<const Option<Settings>> options() {
    // Built once, on the first call, and kept until the program ends, so the returned span stays
    // valid.
    static const std::vector<Option<Settings>> rows = [] {
        std::vector<Option<Settings>> r = {
            {{"options", "--json", "", "print JSON instead of a table"},
             flag_value(),
             [](Settings& s, const Value& v) { s.json = v.flag; },
             [](const Settings& s) { return Value::of_flag(s.json); }},
            threads_option<Settings>("options"),
            {{"options", "--library", "PATH",
              "the library file to load; a bare name is the file in the current folder (default: "
              "../lib/quench/ beside the executable, then $QUENCH_LIBRARY, then the one this build produced)"},
             path_value(ValueTakes::File),
             [](Settings& s, const Value& v) { s.library = v.texts[0]; }},
            help_option<Settings>("options"),
        };
        for (Option<Settings>& row : options_on_part(decode_limit_options(), &Settings::limits))
            r.push_back(std::move(row));
        return r;
    }();
    return rows;
}

std::string help_text() {
    // The first string is the group named by an option's own first field, such as "options" in the
    // rows above; the second is the heading printed for it.
    static const HelpGroup groups[] = {
        {"options", "options:"},
        {"limits", "input limits (checked on the headers, before anything is decoded):"},
    };
    return kIntro + format_options_help(groups, option_help(options())) + kEpilogue;
}

Settings parse(std::span<char* const> args) {
    Settings settings;
    parse_arguments<Settings>(args, options(), settings,
                              [](Settings& s, std::string_view input) { s.inputs.emplace_back(input); });
    if (!settings.help && settings.inputs.empty()) throw UsageError("no images given");
    return settings;
}

// One file's way through run_rects: the input first, then an image or an error, last the
// rectangle. Image and rect mean something only while error is empty, so readers test error first.
struct Entry {
    InputFile input;
    Image image;
    std::string error;  // empty when decoded
    RectInt rect{};
};

// Two passes over the readable entries: the first finds the column widths, the second prints.
// Failed entries are left out, since run_rects has already put them on stderr.
void print_table(const std::vector<Entry>& entries) {
    std::vector<const Entry*> good;
    for (const Entry& e : entries)
        if (e.error.empty()) good.push_back(&e);
    if (good.empty()) return;

    auto size_of = [](const Entry& e) { return std::to_string(e.image.width) + "x" + std::to_string(e.image.height); };
    // Four is the length of the headings "file" and "size", so a column is never narrower than its
    // heading; with paths of 9 and 12 bytes the first column becomes 12.
    std::size_t fileWidth = 4, sizeWidth = 4;
    for (const Entry* e : good) {
        fileWidth = std::max(fileWidth, e->input.path.string().size());
        sizeWidth = std::max(sizeWidth, size_of(*e).size());
    }
    const int fw = static_cast<int>(fileWidth), sw = static_cast<int>(sizeWidth);
    std::printf("%-*s  %*s  %5s  %5s  %5s  %6s\n", fw, "file", sw, "size", "x", "y", "width", "height");
    for (const Entry* e : good) {
        const std::string file = e->input.path.string();
        const std::string size = size_of(*e);
        // A rectangle without area stands for an image with no visible pixel; the word takes the
        // place of the four numbers.
        if (e->rect.width <= 0 || e->rect.height <= 0)
            std::printf("%-*s  %*s  %s\n", fw, file.c_str(), sw, size.c_str(), "empty");
        else
            std::printf("%-*s  %*s  %5d  %5d  %5d  %6d\n", fw, file.c_str(), sw, size.c_str(), e->rect.x, e->rect.y,
                        e->rect.width, e->rect.height);
    }
}

// Each entry lands in exactly one of the two arrays, and both keep the input order. ordered_json
// writes keys in the order they are added here.
void print_json(const std::vector<Entry>& entries) {
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    for (const Entry& e : entries) {
        // dump throws on text that is not valid UTF-8, so the name is escaped before it goes in.
        const std::string file = escape_invalid_utf8(e.input.path.string());
        if (!e.error.empty()) {
            // The message names the file first; the JSON has it in its own field.
            const std::string prefix = file + ": ";
            // "a.png: bad header" for a.png becomes "bad header"; a message without that prefix is
            // kept whole.
            const std::string reason = e.error.starts_with(prefix) ? e.error.substr(prefix.size()) : e.error;
            errors.push_back({{"file", file}, {"reason", reason}});
            continue;
        }
        const bool empty = e.rect.width <= 0 || e.rect.height <= 0;
        nlohmann::ordered_json item = {{"file", file}, {"width", e.image.width}, {"height", e.image.height}};
        item["empty"] = empty;
        if (empty)
            item["rect"] = nullptr;
        else
            item["rect"] = {{"x", e.rect.x}, {"y", e.rect.y}, {"width", e.rect.width}, {"height", e.rect.height}};
        images.push_back(std::move(item));
    }
    const nlohmann::ordered_json out = {{"images", std::move(images)}, {"errors", std::move(errors)}};
    std::puts(out.dump(2).c_str());
}

}  // namespace

std::string rects_completion() { return completion_lines(options()); }

int run_rects(std::span<char* const> args) {
    Settings settings;
    if (const std::optional<int> exit = parse_command_line<Settings>(
            settings, [&] { return parse(args); }, kShortUsage, help_text))
        return *exit;

    InputList inputs = collect_png_inputs(settings.inputs);
    // An input that could not be collected does not stop the others, but it is remembered for the
    // exit status.
    bool failed = !inputs.errors.empty();
    for (const std::string& warning : inputs.warnings) print_warning(warning);
    for (const std::string& error : inputs.errors) print_error(error);
    if (inputs.files.empty()) {
        print_error(no_png_files_message(settings.inputs));
        return 1;
    }

    try {
        Runtime::Options options;
        options.library = settings.library;
        options.threads = settings.threads;
        // Made before the decode because the header check and the decode run on its pool; it must
        // outlive both.
        Runtime runtime(options);

        std::vector<Entry> entries(inputs.files.size());
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i].input = std::move(inputs.files[i]);

        // JSON holds text only: a name that is not UTF-8 is that file's error.
        std::vector<std::size_t> to_decode;
        // to_decode keeps the indices of the entries still without an error. With three files and
        // the second refused it is {0, 2}.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string file = entries[i].input.path.string();
            if (settings.json && !is_utf8(file))
                entries[i].error = escape_invalid_utf8(file) + ": the file name is not valid UTF-8";
            else
                to_decode.push_back(i);
        }

        // Decoding dominates; files go one at a time to whichever worker is free.
        {
            std::vector<std::filesystem::path> paths;
            for (const std::size_t i : to_decode) paths.push_back(entries[i].input.path);
            // Lives only in this block, so the bar is gone before the error lines below are
            // printed.
            Progress progress("decode", paths.size());
            // Files refused for their size are reported by their decode, beside
            // the others' results; only the total budget stops the command.
            check_pixel_budget(paths, settings.limits, pool_for(runtime.pool()), 1.0);
            // The callback runs on the worker threads, once per file, failed ones included, so the
            // count reaches paths.size().
            std::vector<DecodedFile> decoded =
                decode_png_files(paths, settings.limits, pool_for(runtime.pool()), [&] { progress.advance(); });
            // decoded follows paths, not entries: with to_decode {0, 2}, decoded[1] belongs to
            // entries[2].
            for (std::size_t k = 0; k < to_decode.size(); ++k) {
                entries[to_decode[k]].image = std::move(decoded[k].image);
                entries[to_decode[k]].error = std::move(decoded[k].error);
            }
        }

        // refs and owners grow together: refs[k] shows the image of entries[owners[k]]. Each ref
        // holds a bare pointer into that image's pixels, so the images must stay untouched until
        // find_tight_rects returns.
        std::vector<ImageRef> refs;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].error.empty()) {
                // Printed here, after the decode and in input order, rather than from the workers
                // in whatever order they finish.
                print_error(entries[i].error);
                failed = true;
                continue;
            }
            refs.push_back({entries[i].image.pixels.data(), entries[i].image.width, entries[i].image.height});
            owners.push_back(i);
        }
        // When every file failed there is nothing to hand to the library, and the JSON below still
        // lists the errors.
        if (!refs.empty()) {
            const std::vector<RectInt> rects = runtime.find_tight_rects(refs);
            for (std::size_t k = 0; k < owners.size(); ++k) entries[owners[k]].rect = rects[k];
        }

        if (settings.json)
            print_json(entries);
        else
            print_table(entries);
    } catch (const ManagedError& e) {
        print_error(std::string("the library failed: ") + e.type_name() + ": " + e.message());
        return 1;
    } catch (const std::exception& e) {
        // An exceeded pixel budget arrives here as well: it ends the whole command, with no table
        // or JSON.
        print_error(e.what());
        return 1;
    }
    // The good results have been printed by now; one failed file is enough for a 1.
    return failed ? 1 : 0;
}

}  // namespace quench::tool
