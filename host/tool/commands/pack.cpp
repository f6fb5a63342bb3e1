#include <quench/runtime.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "pack/job.hpp"
#include "util/args.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/progress.hpp"

namespace quench::tool {

namespace {

constexpr const char* kShortUsage =
    "usage: quench pack [options] INPUT... -o OUTDIR\n"
    "Run 'quench pack -h' for the options.\n";

constexpr const char* kHelp =
    "usage: quench pack [options] INPUT... -o OUTDIR\n"
    "\n"
    "Trims PNG sprites and packs them into atlas pages with a data file. Each\n"
    "INPUT is a PNG file or a folder, searched recursively in name order.\n"
    "Output is all or nothing: on any error OUTDIR keeps its old files.\n"
    "\n"
    "output:\n"
    "  -o, --output DIR     folder for the pages and the data file (required;\n"
    "                       created if missing)\n"
    "  --name NAME          file name stem: NAME.png and NAME.json, or NAME-0.png,\n"
    "                       NAME-1.png, ... for several pages (default: atlas)\n"
    "  --format FORMAT      json-hash, json-array or phaser3 (default: json-hash).\n"
    "                       json-hash and json-array write one data file per page,\n"
    "                       linked by related_multi_packs; phaser3 writes one\n"
    "                       multi-atlas file\n"
    "  --png-level N        zlib level of the pages, 0..9 (default: 2)\n"
    "\n"
    "sprites:\n"
    "  --trim MODE          none: pack whole images; trim: pack the rectangle of\n"
    "                       non-transparent pixels and keep its offset in the data;\n"
    "                       crop: the same without the offset (default: trim).\n"
    "                       Identical sprites always share one region.\n"
    "\n"
    "pages:\n"
    "  --max-size W[xH]     largest page, borders included, 1..65536; sprites that\n"
    "                       do not fit on one page go to further pages\n"
    "                       (default: 4096x4096)\n"
    "  --pot                page sides are powers of two (default: off)\n"
    "  --square             pages are square (default: off)\n"
    "  --padding N          pixels between sprites, 0..1024 (default: 0)\n"
    "  --border N           pixels between the page edge and the sprites,\n"
    "                       0..1024 (default: 0)\n"
    "  --extrude N          repeat the edge pixels N times outward, 0..64, against\n"
    "                       seams under filtering (default: 0)\n"
    "  --rotate             allow turning sprites 90 degrees clockwise (default: off)\n"
    "\n"
    "input limits (a larger PNG is refused before it is decoded):\n"
    "  --max-image-side N   pixels per side, 1..2147483647 (default: 16384)\n"
    "  --max-image-pixels N width * height, 1..2^62 (default: 134217728)\n"
    "\n"
    "other:\n"
    "  --threads N          worker threads, 0..1024, 0 for one per core (default: 0)\n"
    "  -v, --verbose        print one stats line per phase on stderr\n"
    "  -h, --help           print this help\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

struct Settings {
    pack::PackSettings pack;
    std::vector<std::string> inputs;
    std::string outdir;
    unsigned threads = 0;
    bool verbose = false;
    bool help = false;
};

std::pair<int32_t, int32_t> parse_size(const std::string& text) {
    const std::size_t x = text.find_first_of("xX");
    const auto w = static_cast<int32_t>(parse_integer(text.substr(0, x), "--max-size", 1, 65536));
    if (x == std::string::npos) return {w, w};
    return {w, static_cast<int32_t>(parse_integer(text.substr(x + 1), "--max-size", 1, 65536))};
}

Settings parse(std::span<char* const> args) {
    Settings s;
    ArgCursor cursor(args);
    while (!cursor.done()) {
        if (!cursor.at_option()) {
            if (cursor.done()) break;
            s.inputs.emplace_back(cursor.next());
            continue;
        }
        std::optional<std::string> v;
        if (cursor.flag("-h") || cursor.flag("--help")) {
            s.help = true;
        } else if (cursor.flag("-v") || cursor.flag("--verbose")) {
            s.verbose = true;
        } else if (cursor.flag("--pot")) {
            s.pack.layout.pot = true;
        } else if (cursor.flag("--square")) {
            s.pack.layout.square = true;
        } else if (cursor.flag("--rotate")) {
            s.pack.layout.rotate = true;
        } else if ((v = cursor.value("-o")) || (v = cursor.value("--output"))) {
            s.outdir = *v;
        } else if ((v = cursor.value("--name"))) {
            if (v->empty() || v->find('/') != std::string::npos || *v == "." || *v == "..")
                throw UsageError("--name expects a file name without '/', not '" + *v + "'");
            s.pack.name = *v;
        } else if ((v = cursor.value("--format"))) {
            if (*v == "json-hash") {
                s.pack.format = pack::DataFormat::JsonHash;
            } else if (*v == "json-array") {
                s.pack.format = pack::DataFormat::JsonArray;
            } else if (*v == "phaser3") {
                s.pack.format = pack::DataFormat::Phaser3;
            } else {
                throw UsageError("--format expects json-hash, json-array or phaser3, not '" + *v + "'");
            }
        } else if ((v = cursor.value("--trim"))) {
            if (*v == "none") {
                s.pack.trim = pack::TrimMode::None;
            } else if (*v == "trim") {
                s.pack.trim = pack::TrimMode::Trim;
            } else if (*v == "crop") {
                s.pack.trim = pack::TrimMode::Crop;
            } else {
                throw UsageError("--trim expects none, trim or crop, not '" + *v + "'");
            }
        } else if ((v = cursor.value("--max-size"))) {
            std::tie(s.pack.layout.max_width, s.pack.layout.max_height) = parse_size(*v);
        } else if ((v = cursor.value("--padding"))) {
            s.pack.layout.padding = static_cast<int32_t>(parse_integer(*v, "--padding", 0, 1024));
        } else if ((v = cursor.value("--border"))) {
            s.pack.layout.border = static_cast<int32_t>(parse_integer(*v, "--border", 0, 1024));
        } else if ((v = cursor.value("--extrude"))) {
            s.pack.extrude = static_cast<int32_t>(parse_integer(*v, "--extrude", 0, 64));
        } else if ((v = cursor.value("--png-level"))) {
            s.pack.png_level = static_cast<int>(parse_integer(*v, "--png-level", 0, 9));
        } else if ((v = cursor.value("--threads"))) {
            s.threads = static_cast<unsigned>(parse_integer(*v, "--threads", 0, 1024));
        } else if ((v = cursor.value("--max-image-side"))) {
            s.pack.limits.max_dimension = parse_integer(*v, "--max-image-side", 1, INT32_MAX);
        } else if ((v = cursor.value("--max-image-pixels"))) {
            s.pack.limits.max_pixels = parse_integer(*v, "--max-image-pixels", 1, int64_t{1} << 62);
        } else {
            throw UsageError("unknown option '" + std::string(cursor.peek()) + "'");
        }
    }
    if (s.help) return s;
    if (s.outdir.empty()) throw UsageError("no output folder (-o OUTDIR)");
    if (s.inputs.empty()) throw UsageError("no input files or folders");
    const auto& l = s.pack.layout;
    if (2 * l.border >= std::min(l.max_width, l.max_height))
        throw UsageError("--border " + std::to_string(l.border) + " leaves no room on a page of --max-size " +
                         std::to_string(l.max_width) + "x" + std::to_string(l.max_height));
    return s;
}

// The progress bar and the -v lines.
class Display {
public:
    explicit Display(bool verbose) : verbose_(verbose) {}

    pack::PackObserver observer() {
        pack::PackObserver o;
        o.begin = [this](const char* phase, uint64_t total) {
            progress_ = std::make_unique<Progress>(phase, total);
        };
        o.advance = [this](uint64_t count) {
            if (progress_) progress_->advance(count);
        };
        o.end = [this](const char* phase, double seconds, const std::string& stats) {
            if (progress_) progress_->finish();
            if (verbose_) std::fprintf(stderr, "%s: %s, %.1f ms\n", phase, stats.c_str(), seconds * 1000);
        };
        return o;
    }
    void finish() {
        if (progress_) progress_->finish();
    }

private:
    bool verbose_;
    std::unique_ptr<Progress> progress_;
};

}  // namespace

int run_pack(std::span<char* const> args) {
    Settings settings;
    try {
        settings = parse(args);
    } catch (const UsageError& e) {
        print_error(e.what());
        std::fputs(kShortUsage, stderr);
        return 2;
    }
    if (settings.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }

    const InputList list = collect_png_inputs(settings.inputs);
    for (const std::string& e : list.errors) print_error(e);
    if (!list.errors.empty()) return 1;
    if (list.files.empty()) {
        print_error("no PNG files in the inputs");
        return 1;
    }
    std::vector<pack::PackInput> inputs;
    for (const InputFile& f : list.files) inputs.push_back({f.path, f.name});

    Display display(settings.verbose);
    try {
        Runtime::Options options;
        options.threads = settings.threads;
        Runtime runtime(options);
        const pack::PackSummary summary =
            pack::run_pack(runtime, inputs, settings.pack, settings.outdir, display.observer());
        if (settings.verbose) {
            std::fprintf(stderr, "total: %u sprites, %u duplicates, %u empty, %u %s, occupancy %.2f%%\n",
                         summary.sprites, summary.duplicates, summary.empty, summary.pages,
                         summary.pages == 1 ? "page" : "pages", 100 * summary.occupancy);
        }
        return 0;
    } catch (const pack::PackError& e) {
        display.finish();
        for (const std::string& m : e.messages()) print_error(m);
    } catch (const std::exception& e) {
        display.finish();
        print_error(e.what());
    }
    return 1;
}

}  // namespace quench::tool
