// quench rects: the tight rectangle of every PNG's non-transparent pixels,
// found by one parallel-for of the library's tight-rect job.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "image/image.hpp"
#include "quench/runtime.hpp"
#include "util/args.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/progress.hpp"

namespace quench::tool {

namespace {

constexpr const char* kShortUsage =
    "usage: quench rects [--json] [--threads N] [--library PATH] IMAGES...\n"
    "Run 'quench rects -h' for help.\n";

void print_help() {
    std::printf(
        "usage: quench rects [options] IMAGES...\n"
        "\n"
        "Prints the tight rectangle of each PNG: the smallest rectangle holding every\n"
        "pixel whose alpha is above 0, or \"empty\" when the image has none. IMAGES are\n"
        "PNG files or folders, searched recursively for *.png and taken in name order.\n"
        "Any PNG kind is read (palette, grey, 16-bit, with or without alpha).\n"
        "\n"
        "options:\n"
        "  --json           print JSON instead of a table (default: a table)\n"
        "  --threads N      worker threads, 0 for one per core (default: 0)\n"
        "  --max-image-side N    refuse a PNG wider or taller than N pixels, before\n"
        "                   decoding it, 1..2147483647 (default: 16384)\n"
        "  --max-image-pixels N  refuse a PNG of more than N pixels, 1..2^62\n"
        "                   (default: 134217728)\n"
        "  --library PATH   the library to load (default: $QUENCH_LIBRARY if set, else\n"
        "                   %s)\n"
        "  -h, --help       print this help\n"
        "\n"
        "A file that cannot be read is reported on stderr and the others still are.\n"
        "Exit status: 0 when every file was reported, 1 when any failed, 2 on a usage\n"
        "error.\n",
        Library::default_path().c_str());
}

struct Settings {
    bool json = false;
    unsigned threads = 0;
    std::filesystem::path library = Library::default_path();
    std::vector<std::string> inputs;
    DecodeLimits limits;
};

// The settings, or std::nullopt after -h.
std::optional<Settings> parse(std::span<char* const> args) {
    Settings settings;
    ArgCursor cursor(args);
    while (!cursor.done()) {
        if (!cursor.at_option()) {
            if (!cursor.done()) settings.inputs.emplace_back(cursor.next());
            continue;
        }
        if (cursor.flag("-h") || cursor.flag("--help")) return std::nullopt;
        if (cursor.flag("--json")) {
            settings.json = true;
        } else if (auto threads = cursor.value("--threads")) {
            settings.threads = static_cast<unsigned>(parse_integer(*threads, "--threads", 0, 1024));
        } else if (auto library = cursor.value("--library")) {
            settings.library = *library;
        } else if (auto side = cursor.value("--max-image-side")) {
            settings.limits.max_dimension = parse_integer(*side, "--max-image-side", 1, INT32_MAX);
        } else if (auto pixels = cursor.value("--max-image-pixels")) {
            settings.limits.max_pixels = parse_integer(*pixels, "--max-image-pixels", 1, int64_t{1} << 62);
        } else {
            throw UsageError("unknown option '" + std::string(cursor.peek()) + "'");
        }
    }
    if (settings.inputs.empty()) throw UsageError("no images given");
    return settings;
}

struct Entry {
    InputFile input;
    Image image;
    std::string error;  // empty when decoded
    RectInt rect{};
};

void print_table(const std::vector<Entry>& entries) {
    std::vector<const Entry*> good;
    for (const Entry& e : entries)
        if (e.error.empty()) good.push_back(&e);
    if (good.empty()) return;

    auto size_of = [](const Entry& e) { return std::to_string(e.image.width) + "x" + std::to_string(e.image.height); };
    std::size_t file_width = 4, size_width = 4;
    for (const Entry* e : good) {
        file_width = std::max(file_width, e->input.path.string().size());
        size_width = std::max(size_width, size_of(*e).size());
    }
    const int fw = static_cast<int>(file_width), sw = static_cast<int>(size_width);
    std::printf("%-*s  %*s  %5s  %5s  %5s  %6s\n", fw, "file", sw, "size", "x", "y", "width", "height");
    for (const Entry* e : good) {
        const std::string file = e->input.path.string();
        const std::string size = size_of(*e);
        if (e->rect.width <= 0 || e->rect.height <= 0)
            std::printf("%-*s  %*s  %s\n", fw, file.c_str(), sw, size.c_str(), "empty");
        else
            std::printf("%-*s  %*s  %5d  %5d  %5d  %6d\n", fw, file.c_str(), sw, size.c_str(), e->rect.x, e->rect.y,
                        e->rect.width, e->rect.height);
    }
}

void print_json(const std::vector<Entry>& entries) {
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    for (const Entry& e : entries) {
        const std::string file = e.input.path.string();
        if (!e.error.empty()) {
            // The message names the file first; the JSON has it in its own field.
            const std::string prefix = file + ": ";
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

int run_rects(std::span<char* const> args) {
    Settings settings;
    try {
        std::optional<Settings> parsed = parse(args);
        if (!parsed) {
            print_help();
            return 0;
        }
        settings = std::move(*parsed);
    } catch (const UsageError& e) {
        print_error(e.what());
        std::fputs(kShortUsage, stderr);
        return 2;
    }

    InputList inputs = collect_png_inputs(settings.inputs);
    bool failed = !inputs.errors.empty();
    for (const std::string& error : inputs.errors) print_error(error);
    if (inputs.files.empty()) {
        print_error("no PNG files found");
        return 1;
    }

    try {
        Runtime::Options options;
        options.library = settings.library;
        options.threads = settings.threads;
        Runtime runtime(options);

        std::vector<Entry> entries(inputs.files.size());
        for (std::size_t i = 0; i < entries.size(); ++i) entries[i].input = std::move(inputs.files[i]);

        // Decoding dominates; files go one at a time to whichever worker is free.
        {
            Progress progress("decode", entries.size());
            std::atomic<std::size_t> next{0};
            const unsigned participants =
                static_cast<unsigned>(std::min<std::size_t>(runtime.pool().size(), entries.size()));
            runtime.pool().run(participants, [&](unsigned) {
                for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < entries.size();) {
                    try {
                        entries[i].image = decode_png_file(entries[i].input.path, settings.limits);
                    } catch (const ImageError& e) {
                        entries[i].error = e.what();
                    } catch (const std::bad_alloc&) {
                        entries[i].error = entries[i].input.path.string() + ": too large: out of memory";
                    }
                    progress.advance();
                }
            });
        }

        std::vector<ImageRef> refs;
        std::vector<std::size_t> owners;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].error.empty()) {
                print_error(entries[i].error);
                failed = true;
                continue;
            }
            refs.push_back({entries[i].image.pixels.data(), entries[i].image.width, entries[i].image.height});
            owners.push_back(i);
        }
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
        print_error(e.what());
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace quench::tool
