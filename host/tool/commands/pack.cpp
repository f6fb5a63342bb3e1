/*
 * Runs the pack command from argument list to exit status. One option table feeds the parser, the
 * help text and the shell completion, so an option added there reaches all three. The parsed
 * settings, the input list and a set of progress callbacks go to detail::pack_to_folder, whose
 * result or PackError is turned into stderr lines and an optional JSON report. Display receives
 * the callbacks and keeps each phase's time, which the report reads once the job is over.
 */
#include <quench/pack.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/report.hpp"
#include "pack/options.hpp"
#include "settings_entry.hpp"
#include "util/args.hpp"
#include "util/completion.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/options.hpp"
#include "util/progress.hpp"

namespace quench::tool {

namespace {

constexpr const char* kShortUsage =
    "usage: quench pack [options] INPUT... -o OUTDIR\n"
    "Run 'quench pack -h' for the options, 'quench pack -h --format' for the formats.\n";

constexpr const char* kIntro =
    "usage: quench pack [options] INPUT... -o OUTDIR\n"
    "\n"
    "Trims PNG sprites and packs them into atlas pages with a data file. Each\n"
    "INPUT is a PNG file or a folder, searched recursively in name order.\n"
    "Output is all or nothing: on any error OUTDIR keeps its old files.\n"
    "\n";

constexpr const char* kEpilogue =
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// A default-constructed Settings is also what help_text shows as the defaults, so a changed
// initializer here changes the help.
struct Settings {
    pack::PackSettings pack;  // read and checked here, once: usage errors exit 2
    std::vector<std::string> inputs;
    std::string outdir;
    std::string report;  // --report FILE.json
    unsigned threads = 0;
    bool verbose = false;
    bool help = false;
    bool format_help = false;  // -h --format: the formats' conventions
};

// The command's own options, around the job's (pack/options.hpp).
std::span<const Option<Settings>> command_options() {
    // Built on the first call and kept until the program ends, which is what lets the function
    // return a span into it.
    static const std::vector<Option<Settings>> rows = [] {
        std::vector<Option<Settings>> r = {
            {{"output", "-o, --output", "DIR", "folder for the pages and the data file (required; created if missing)"},
             path_value(ValueTakes::Folder),
             [](Settings& s, const Value& v) { s.outdir = v.texts[0]; }},
        };
        for (Option<Settings>& row : options_on_part(pack::pack_options(), &Settings::pack))
            r.push_back(std::move(row));
        r.push_back(threads_option<Settings>("other"));
        r.push_back(
            path_option<Settings>({"other", "--report", "FILE",
                                   "also write FILE (JSON) for CI: each phase's time, the sprites, duplicates, pages, "
                                   "occupancy and bytes written, or the errors"},
                                  ValueTakes::File, &Settings::report));
        r.push_back({{"other", "-v, --verbose", "", "print one stats line per phase on stderr"},
                     flag_value(),
                     [](Settings& s, const Value& v) { s.verbose = v.flag; }});
        r.push_back(help_option<Settings>("other"));
        return r;
    }();
    return rows;
}

std::string help_text() {
    const Settings defaults;
    return kIntro + format_options_help(pack::pack_option_groups(), option_help(command_options(), defaults)) +
           kEpilogue;
}

Settings parse(std::span<char* const> args) {
    Settings s;
    // "-h --format" (either order, --format without a value) asks for the
    // formats' conventions; the rest of the line is read as always.
    auto help = [](std::string_view a) { return a == "-h" || a == "--help"; };
    // A copy of the pointers, so that a bare --format can be taken out without changing the
    // caller's array.
    std::vector<char*> rest(args.begin(), args.end());
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (std::string_view(rest[i]) != "--format") continue;
        // Bare means last on the line or followed by a help flag: "-h --format" and "--format -h"
        // both qualify, while in "--format X -h" the X is its value and the parser gets both.
        const bool bare = i + 1 == rest.size() || help(rest[i + 1]);
        if (bare && std::any_of(args.begin(), args.end(), help)) {
            s.format_help = true;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    parse_arguments<Settings>(rest, command_options(), s,
                              [](Settings& t, std::string_view input) { t.inputs.emplace_back(input); });
    // Help returns before the checks, so -h works with no inputs, no output folder or settings
    // that check_pack_settings would refuse.
    if (s.help) return s;
    if (s.outdir.empty()) throw UsageError("no output folder (-o OUTDIR)");
    if (s.inputs.empty()) throw UsageError("no input files or folders");
    pack::check_pack_settings(s.pack);
    return s;
}

// The progress bar and the -v lines.
class Display {
public:
    explicit Display(bool verbose) : verbose_(verbose) {}

    // The callbacks hold this, so the Display must stay in place and outlive every copy of what is
    // returned. run_pack declares it ahead of the options, so it is destroyed after them.
    PackProgress progress() {
        PackProgress o;
        o.begin = [this](const char* phase, uint64_t total) { progress_ = std::make_unique<Progress>(phase, total); };
        o.advance = [this](uint64_t count) {
            if (progress_) progress_->advance(count);
        };
        // The bar is finished before the stats line is printed. The time is kept with or without
        // -v, because the report needs it; 0.25 seconds prints as 250.0 ms.
        o.end = [this](const char* phase, double seconds, const std::string& stats) {
            if (progress_) progress_->finish();
            phases_.push_back({phase, seconds});
            if (verbose_) std::fprintf(stderr, "%s: %s, %.1f ms\n", phase, stats.c_str(), seconds * 1000);
        };
        o.warning = [](const std::string& message) { print_warning(message); };
        return o;
    }
    void finish() {
        if (progress_) progress_->finish();
    }
    const std::vector<JobReport::Phase>& phases() const noexcept { return phases_; }

private:
    bool verbose_;
    std::vector<JobReport::Phase> phases_;
    std::unique_ptr<Progress> progress_;
};

}  // namespace

std::string pack_completion() { return completion_lines(command_options()); }

int run_pack(std::span<char* const> args) {
    // Declared out here because the help callback reads format_help from it after the parse.
    Settings settings;
    if (const std::optional<int> exit = parse_command_line<Settings>(
            settings, [&] { return parse(args); }, kShortUsage,
            [&] { return settings.format_help ? pack::formats::conventions_help() : help_text(); }))
        return *exit;

    Display display(settings.verbose);
    PackOptions options;
    options.threads = settings.threads;
    options.progress = display.progress();
    std::vector<PackInput> inputs;
    for (const std::string& input : settings.inputs) inputs.push_back(PackInput::file(input));
    JobReport report;
    report.atlas = settings.pack.name;
    const auto start = std::chrono::steady_clock::now();
    // Stays 1 on every failure; the 0 is set only after pack_to_folder has returned.
    int exit = 1;
    try {
        const PackResult result = detail::pack_to_folder(inputs, settings.outdir, settings.pack, options);
        if (settings.verbose) {
            // Occupancy is a fraction, so 0.875 prints as 87.50%.
            std::fprintf(stderr, "total: %u sprites, %u duplicates, %u empty, %u %s, occupancy %.2f%%\n",
                         result.sprites, result.duplicates, result.empty, result.page_count,
                         result.page_count == 1 ? "page" : "pages", 100 * result.occupancy);
        }
        report.state = "built";
        report.sprites = report.decoded = result.sprites;
        report.duplicates = result.duplicates;
        report.empty = result.empty;
        report.pages = result.page_count;
        report.occupancy = result.occupancy;
        report.bytes = static_cast<int64_t>(result.bytes);
        report.files = result.written;
        exit = 0;
    } catch (const PackError& e) {
        // Ends a bar still open before the error lines are printed.
        display.finish();
        for (const std::string& m : e.messages()) print_error(m);
        report.state = "failed";
        report.errors = e.messages();
    }
    // Reached after success and after a PackError alike, so a failed job leaves a report with its
    // errors. A usage error returned earlier and leaves none.
    if (!settings.report.empty()) {
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report.phases = display.phases();
        try {
            write_report(settings.report, std::span(&report, 1));
        } catch (const std::exception& e) {
            print_error(e.what());
            // The packed files are already in place by now; the status still turns to 1, since the
            // report asked for is missing.
            exit = 1;
        }
    }
    return exit;
}

}  // namespace quench::tool
