/*
 * Turns the arguments of the build and clean commands into settings, finds the project file and
 * acts on its atlases. A build loads and checks the project, plans the atlases asked for, builds
 * the plans on a few threads and then prints the results, with a depfile and a JSON report on
 * request. Plans and results are matched by index from planning through to the report. With
 * --watch the loaded project passes to a loop that repeats load, build and report on each relevant
 * change, and a signal ends it through one atomic flag. Cleaning shares the search for the project
 * file but makes no plans.
 */
#include <quench/runtime.hpp>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "project/atlas_build.hpp"
#include "project/atlas_settings.hpp"
#include "project/build_cache.hpp"
#include "project/depfile.hpp"
#include "commands/report.hpp"
#include "project/input_patterns.hpp"
#include "project/project_file.hpp"
#include "project/watcher.hpp"
#include "util/read_file.hpp"
#include "util/args.hpp"
#include "util/diagnostics.hpp"
#include "util/inputs.hpp"
#include "util/completion.hpp"
#include "util/options.hpp"
#include "util/progress.hpp"

namespace quench::tool {

namespace {

namespace fs = std::filesystem;
using project::AtlasResult;

constexpr const char* kShortUsage =
    "usage: quench build [options] [PROJECT] [ATLAS...]\n"
    "Run 'quench build -h' for the options.\n";

constexpr const char* kIntro =
    "usage: quench build [options] [PROJECT] [ATLAS...]\n"
    "\n"
    "Builds the atlases of a project file (default: quench.toml in the current\n"
    "folder; a folder means its quench.toml), or only the ATLAS names given.\n"
    "Independent atlases build in parallel. An atlas whose inputs, options and\n"
    "outputs are unchanged since its last build is reported up to date and not\n"
    "touched; otherwise only the sprites whose files changed are decoded again.\n"
    "The cache lives in .quench-cache/ beside the project file (or in the\n"
    "--build-dir) and may be\n"
    "deleted at any time. 'quench init' writes a starting project.\n"
    "\n";

constexpr const char* kEpilogue =
    "\n"
    "Exit status: 0 success, 1 failure (a bad project file, or an atlas that\n"
    "failed), 2 usage error.\n";

// Filled once through the rows of command_options, then only read. Builder keeps a reference to
// it, so it must outlive the builder. An empty path means that option was not given.
struct Settings {
    std::vector<std::string> positional;
    std::string depfile;
    std::string report;
    std::string build_dir;
    bool watch = false;
    bool preview = false;
    bool no_cache = false;
    bool stable_layout = false;
    // Goes to the Runtime alone; how many atlases build at once is capped separately in
    // Builder::build.
    unsigned threads = 0;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// A flag row of the command's own.
Option<Settings> build_flag(std::string group, std::string names, std::string help, bool Settings::*field) {
    // The empty third string sits where the path options name their value (FILE, DIR), since a
    // flag takes none. Setter and getter go through the same captured member pointer, so a row is
    // tied to a field and not to one Settings object.
    return {{std::move(group), std::move(names), "", std::move(help)},
            flag_value(),
            [field](Settings& s, const Value& v) { s.*field = v.flag; },
            [field](const Settings& s) { return Value::of_flag(s.*field); }};
}

// The span points into a function-local static, built on the first call, so it stays valid after
// the return. Parsing, the help text and the completion read the same rows, so a row added here
// reaches all three.
std::span<const Option<Settings>> command_options() {
    static const std::vector<Option<Settings>> rows = {
        path_option<Settings>(
            {"build", "--depfile", "FILE",
             "also write a Make/Ninja depfile: for each atlas built, its files depend on the project file, its "
             "inputs and the folders searched. Paths are relative to the current folder"},
            ValueTakes::File, &Settings::depfile),
        path_option<Settings>(
            {"build", "--build-dir", "DIR",
             "take the atlases' relative output folders, and keep the cache, under DIR instead of the project "
             "file's folder: for a build system that keeps its products out of the sources"},
            ValueTakes::Folder, &Settings::build_dir),
        build_flag("build", "--watch",
                   "after building, watch the inputs and the project file and rebuild what changed, 100 ms after "
                   "the last change; one line per rebuild; stops on Ctrl-C",
                   &Settings::watch),
        build_flag("build", "--preview", "also write NAME.html next to every atlas's pages (as the 'preview' key)",
                   &Settings::preview),
        build_flag("build", "--stable-layout",
                   "keep the sprites that did not change where the last build put them, and put new or changed "
                   "ones in free space on the same pages (a search when they do not fit): pages change little "
                   "between builds, at some cost in occupancy, and depend on the build history",
                   &Settings::stable_layout),
        build_flag("build", "--no-cache", "neither read nor write the build cache: build everything afresh",
                   &Settings::no_cache),
        path_option<Settings>(
            {"build", "--report", "FILE",
             "also write FILE (JSON) for CI: for each atlas its state, each phase's time, the sprites, "
             "duplicates, pages, occupancy and bytes written, or its errors; in watch mode after every build"},
            ValueTakes::File, &Settings::report),
        threads_option<Settings>("other"),
        build_flag("other", "-v, --verbose", "print one stats line per phase on stderr", &Settings::verbose),
        help_option<Settings>("other"),
        build_flag("other", "--version", "print the tool's version", &Settings::version),
    };
    return rows;
}

std::string help_text() {
    // The first string of each group is the key that the option rows carry as their group, so the
    // two must be spelled alike; the second is the heading.
    static const HelpGroup groups[] = {{"build", "build:"}, {"other", "other:"}};
    return kIntro + format_options_help(groups, option_help(command_options())) + kEpilogue;
}

Settings parse(std::span<char* const> args) {
    Settings s;
    // Option values land in s through the rows' setters. Operands are kept in the order given,
    // because take_project looks only at the first to tell a project from an atlas name.
    parse_arguments<Settings>(args, command_options(), s,
                              [](Settings& t, std::string_view operand) { t.positional.emplace_back(operand); });
    return s;
}

// The first positional argument is the project when it names a file, looks
// like a project file (.toml), or is a folder holding a quench.toml; else it
// and the rest are atlas names in ./quench.toml. A folder without a project
// file (an atlas's sprites, named like the atlas) is an atlas name when there
// is a ./quench.toml. Throws UsageError naming the argument when it can be
// neither.
fs::path take_project(std::vector<std::string>& positional) {
    // A relative path, so it means the current folder.
    const fs::path here(project::kProjectFileName);
    if (positional.empty()) return here;
    const fs::path first = positional.front();
    // The error_code overloads make a path that cannot be examined count as absent instead of
    // throwing.
    std::error_code ec;
    const bool folder = fs::is_directory(first, ec);
    if (folder && fs::exists(first / project::kProjectFileName, ec)) {
        // The argument is erased only when it was used up as the project; what stays in positional
        // is then the list of atlas names.
        positional.erase(positional.begin());
        return first / project::kProjectFileName;
    }
    // A .toml name is taken even when no such file exists, so a mistyped project path is not
    // looked up as an atlas name in ./quench.toml.
    if (!folder && (fs::exists(first, ec) || first.extension() == ".toml")) {
        positional.erase(positional.begin());
        return first;
    }
    // Nothing is erased here: 'quench build ui' beside a quench.toml returns that file and leaves
    // ui as an atlas name. Whether the project has such an atlas is checked later, in load.
    if (fs::exists(here, ec)) return here;
    if (folder)
        throw UsageError("'" + first.string() + "' is a folder without a " + std::string(project::kProjectFileName) +
                         ", and there is no " + std::string(project::kProjectFileName) +
                         " here to build an atlas of that name from ('quench init " + first.string() +
                         "' writes one)");
    throw UsageError("'" + first.string() + "' is neither a project file nor a folder, and there is no " +
                     std::string(project::kProjectFileName) + " here to build an atlas of that name from");
}

// Takes a fraction, not a percentage: 0.9375 gives "93.75%".
std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f%%", 100 * fraction);
    return buffer;
}

std::string seconds(double s) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f s", s);
    return buffer;
}

// One line for an atlas's outcome; failures print their errors instead.
std::string outcome_line(const std::string& name, const AtlasResult& r) {
    // Each state other than UpToDate is worded as built, so a Failed result must be dealt with
    // before calling this, as report does.
    if (r.state == AtlasResult::State::UpToDate) return name + ": up to date";
    const uint32_t duplicates = r.summary.duplicates;
    // Reads like "ui: built 12 sprites (3 decoded), 1 page, occupancy 93.75%, 0 duplicates, 1.20
    // s"; only a count of exactly 1 takes the singular.
    return name + ": built " + std::to_string(r.sprites) + " sprites (" + std::to_string(r.decoded) + " decoded), " +
           std::to_string(r.pages) + (r.pages == 1 ? " page" : " pages") + ", occupancy " + percent(r.occupancy) +
           ", " + std::to_string(duplicates) + (duplicates == 1 ? " duplicate" : " duplicates") + ", " +
           seconds(r.seconds);
}

// Where the folder `out` lies below the folder `root` ("." for the root
// itself) by what the paths name, not how they are written: an output reached
// through a link into an input, or an input folder reached by a second path.
std::optional<fs::path> below_by_identity(const fs::path& out, const fs::path& root) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so
    // an output folder not yet created can still be placed.
    const fs::path real = fs::weakly_canonical(fs::absolute(out), ec);
    const std::optional<FileId> id = file_id(root);
    // A root without an id cannot be compared, so the answer is then "not below" and the check by
    // written path in load stands alone.
    if (ec || !id) return std::nullopt;
    fs::path below;
    // Climbs from the output towards the top, gathering the names passed. With root /p/art and
    // output /p/art/ui/out, below grows from "out" to "ui/out", and /p/art then matches by id.
    for (fs::path p = real;; p = p.parent_path()) {
        // id holds a value here, so a folder on the way that yields no id cannot match by
        // accident.
        if (file_id(p) == id) return below.empty() ? fs::path(".") : below;
        // The top folder is its own parent, so without this test the climb would never end.
        if (!p.has_relative_path()) return std::nullopt;
        // Joining a name with an empty path would leave a trailing slash, hence the separate first
        // step.
        below = below.empty() ? p.filename() : p.filename() / below;
    }
}

// The project read and checked, and the atlases asked for planned.
struct Loaded {
    project::Project project;
    // In project order, one for each atlas asked for; the results of Builder::build use the same
    // indices.
    std::vector<project::AtlasPlan> plans;
};

// Gathers errors and throws them together as one ProjectError, so the user sees them in one go:
// first the unknown atlas names, then planning errors along with outputs that lie inside inputs.
// The watch loop calls it again whenever the project file changes, with the same names and
// settings.
Loaded load(const fs::path& file, const std::vector<std::string>& names, const Settings& settings) {
    const bool preview = settings.preview;
    Loaded loaded;
    loaded.project = project::load_project(file);
    if (!settings.build_dir.empty()) {
        // Starts from the path as written in the project, so a relative "gen/ui" with --build-dir
        // out becomes out/gen/ui, while an absolute output stays where it is.
        for (project::AtlasEntry& atlas : loaded.project.atlases)
            if (fs::path(atlas.output_as_written).is_relative())
                atlas.output = fs::path(settings.build_dir) / atlas.output_as_written;
    }
    std::vector<std::string> errors;
    for (const std::string& name : names) {
        const auto& atlases = loaded.project.atlases;
        if (std::none_of(atlases.begin(), atlases.end(), [&](const auto& a) { return a.name == name; }))
            errors.push_back(file.string() + ": no atlas named '" + name + "'");
    }
    // Thrown before any planning, so a mistyped name is not buried among errors of other atlases.
    if (!errors.empty()) throw project::ProjectError(std::move(errors));
    // Done before the plans are made, so that plan_atlas sees the added option.
    for (project::AtlasEntry& atlas : loaded.project.atlases) {
        if (preview) atlas.options.push_back({"preview", GivenValue::of_flag(true), {}});
    }
    for (const project::AtlasEntry& atlas : loaded.project.atlases) {
        // An empty list of names means every atlas of the project.
        if (!names.empty() && std::find(names.begin(), names.end(), atlas.name) == names.end()) continue;
        try {
            loaded.plans.push_back(project::plan_atlas(loaded.project, atlas, QUENCH_VERSION));
        } catch (const project::ProjectError& e) {
            // A plan that fails adds its messages and the loop goes on, so the errors of the
            // remaining atlases are collected too.
            errors.insert(errors.end(), e.messages().begin(), e.messages().end());
        }
    }
    // An atlas writing into a folder that some atlas reads would pack its
    // own pages on the next build.
    for (const project::AtlasPlan& plan : loaded.plans) {
        const fs::path out = fs::absolute(plan.atlas->output).lexically_normal();
        // Compares with every atlas of the project, the plan's own and those not asked for
        // included: an atlas left out of this run would still pick up the pages when it is built
        // later.
        for (const project::AtlasEntry& other : loaded.project.atlases) {
            for (const std::string& input : other.inputs) {
                // As written, and as the output folder really lies below the input's root.
                const fs::path root = project::input_root(loaded.project.folder, input);
                // Set when the output lies under the root by identity. Respelling it through the
                // root lets the input's pattern and excludes apply: with link pointing to art,
                // output link/out and root art give "out", and art/out is tested.
                const std::optional<fs::path> below = below_by_identity(out, root);
                if (project::input_may_hold(loaded.project.folder, input, out, other.exclude) ||
                    (below && project::input_may_hold(loaded.project.folder, input, fs::absolute(root) / *below,
                                                      other.exclude)))
                    errors.push_back(project::place_message(file, plan.atlas->place,
                                                            "atlas '" + plan.atlas->name + "' writes into '" +
                                                                plan.atlas->output.string() + "', inside the input '" +
                                                                input + "' of atlas '" + other.name + "'"));
            }
        }
    }
    if (!errors.empty()) throw project::ProjectError(std::move(errors));
    return loaded;
}

// Holds references only, so the Runtime and the Settings must outlive it. The watch loop uses one
// Builder for all its rebuilds, so they share one Runtime.
class Builder {
public:
    Builder(Runtime& runtime, const Settings& settings) : runtime_(runtime), settings_(settings) {}

    // Builds every planned atlas, up to four at once; results in plan order.
    // On a terminal each atlas being built shows one line: its phase and progress.
    std::vector<AtlasResult> build(const Loaded& loaded) {
        // Sized before any thread starts, so each thread writes its own element without a lock and
        // the vector never moves its storage.
        std::vector<AtlasResult> results(loaded.plans.size());
        ProgressBoard board;
        // Added in plan order, because the plan's index is the task number later given to begin,
        // advance and done.
        for (const project::AtlasPlan& plan : loaded.plans) board.add(plan.atlas->name);
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            // fetch_add hands out each index once, whichever thread asks. With three plans the
            // values 0, 1 and 2 are built, and a thread that draws 3 or more leaves the loop.
            for (std::size_t i; (i = next.fetch_add(1)) < loaded.plans.size();) {
                project::BuildOptions options;
                options.use_cache = !settings_.no_cache;
                options.cache_base = settings_.build_dir;
                options.stable_layout = settings_.stable_layout;
                results[i] = project::build_atlas(runtime_, loaded.project, loaded.plans[i], options,
                                                  observer(loaded.plans[i].atlas->name, board, i));
                board.done(i);
            }
        };
        // The calling thread is one of the workers: six plans give three extra threads, one plan
        // gives none. With no plans the caller's own work() returns at once.
        const std::size_t workers = std::min<std::size_t>(loaded.plans.size(), 4);
        std::vector<std::thread> threads;
        for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
        work();
        // The threads use results, board and next by reference, so they must all have ended before
        // this function returns.
        for (std::thread& t : threads) t.join();
        return results;
    }

private:
    // The callbacks hold the board by reference and the task by value, so they must not be called
    // once build has returned.
    pack::PackObserver observer(const std::string& atlas, ProgressBoard& board, std::size_t task) {
        pack::PackObserver o;
        o.begin = [&board, task](const char* phase, uint64_t total) { board.begin(task, phase, total); };
        o.advance = [&board, task](uint64_t count) { board.advance(task, count); };
        // Without --verbose the end callback stays empty; progress is reported either way.
        if (!settings_.verbose) return o;
        o.end = [atlas, &board](const char* phase, double, const std::string& stats) {
            board.print(atlas + ": " + phase + ": " + stats + "\n");
        };
        return o;
    }

    Runtime& runtime_;
    const Settings& settings_;
};

// Prints the outcome of each atlas (in watch mode only those rebuilt or
// failed); true when none failed.
bool report(const Loaded& loaded, const std::vector<AtlasResult>& results, bool quiet_when_up_to_date) {
    // A failed atlas does not stop the loop, so the outcomes of the others are still printed.
    bool ok = true;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const AtlasResult& r = results[i];
        if (r.state == AtlasResult::State::Failed) {
            ok = false;
            for (const std::string& e : r.errors) print_error(e);
            print_error(loaded.plans[i].atlas->name + ": not built");
            continue;
        }
        if (quiet_when_up_to_date && r.state == AtlasResult::State::UpToDate) continue;
        std::printf("%s\n", outcome_line(loaded.plans[i].atlas->name, r).c_str());
    }
    // Output to a pipe or file is held in a buffer; without the flush a reader would not see a
    // watch rebuild's lines until much later.
    std::fflush(stdout);
    return ok;
}

// The --report file of a build: one entry per planned atlas, in plan order.
void write_build_report(const fs::path& file, const Loaded& loaded, const std::vector<AtlasResult>& results) {
    std::vector<JobReport> reports;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const AtlasResult& r = results[i];
        JobReport& j = reports.emplace_back();
        j.atlas = loaded.plans[i].atlas->name;
        j.state = r.state == AtlasResult::State::Built      ? "built"
                  : r.state == AtlasResult::State::UpToDate ? "up to date"
                                                            : "failed";
        j.sprites = r.sprites;
        j.decoded = r.decoded;
        j.pages = r.pages;
        j.occupancy = r.occupancy;
        j.seconds = r.seconds;
        j.errors = r.errors;
        // Only the file names are reported, without their folders.
        for (const fs::path& out : r.outputs) j.files.push_back(out.filename().string());
        // The summary is read only for an atlas built in this run; for the other states
        // duplicates, empty, bytes and phases keep their defaults.
        if (r.state != AtlasResult::State::Built) continue;
        j.duplicates = r.summary.duplicates;
        j.empty = r.summary.empty;
        j.bytes = r.summary.bytes;
        for (const pack::PhaseTime& p : r.summary.phases) j.phases.push_back({p.phase, p.seconds});
    }
    write_report(file, reports);
}

// Writes the depfile only when its text changes, under a temporary name
// renamed into place.
void write_depfile(const fs::path& file, const Loaded& loaded, const std::vector<AtlasResult>& results) {
    // Makes one rule per result, with the project file as the first input, so that editing the
    // project makes every atlas's outputs out of date. Both callers skip this when an atlas has
    // failed.
    std::vector<project::DepRule> rules;
    for (const AtlasResult& r : results) {
        project::DepRule rule;
        rule.outputs = r.outputs;
        rule.inputs.push_back(loaded.project.file);
        rule.inputs.insert(rule.inputs.end(), r.inputs.begin(), r.inputs.end());
        for (const fs::path& folder : r.folders) {
            std::error_code ec;
            // Folders that do not exist are left out, since Make stops on a prerequisite that is
            // missing and has no rule.
            if (fs::is_directory(folder, ec)) rule.inputs.push_back(folder);
        }
        rules.push_back(std::move(rule));
    }
    const std::string text = project::depfile_text(rules, fs::current_path());
    // Unchanged text is not rewritten, so that tools watching it see no change.
    if (const FileRead old = read_regular_file(file, text.size()); old && old.bytes == text) return;
    // Kept beside the target so that the rename stays within one file system and replaces the old
    // file in one step; a reader never finds half a depfile.
    const fs::path temp = file.string() + ".tmp";
    {
        // The enclosing block closes the stream before the file is renamed.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Forces buffered text out while the stream can still be tested; an error met in the
        // destructor would go unnoticed.
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            throw std::runtime_error(file.string() + ": cannot write the depfile");
        }
    }
    std::error_code ec;
    fs::rename(temp, file, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw std::runtime_error(file.string() + ": cannot write the depfile: " + ec.message());
    }
}

// Set by the signal handler and never cleared, so once a stop is asked for, each later test in the
// watch loop sees it.
std::atomic<bool> g_stop{false};
// Does nothing but store to an atomic, because very little else is allowed inside a signal
// handler.
extern "C" void on_stop_signal(int) { g_stop = true; }

// Between builds Ctrl-C (or SIGTERM) ends the watch at once with status 0.
// During a build the signals have their usual effect, as in a plain build:
// the output folder's own handling finishes or undoes a commit and ends the
// process, so a stop never waits for a rebuild to run to its end.
void watch_signals(bool between) {
    // Zero-initialised, so SA_RESTART is not set and a signal interrupts a blocking system call
    // where it would otherwise be restarted.
    struct sigaction action {};
    action.sa_handler = between ? on_stop_signal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// Starts after run_build has done the first build. Each round waits for changes, sorts out the
// relevant ones, reloads the project if its file changed, renews the watches, builds and reports.
// A failed rebuild or a broken project file is printed and the loop goes on; the normal way out is
// g_stop, with status 0.
int watch(Runtime& runtime, const Settings& settings, const fs::path& file, const std::vector<std::string>& names,
          Loaded loaded, std::vector<AtlasResult> results) {
    watch_signals(true);

    project::Watcher watcher;
    // A bare "quench.toml" has an empty parent path, so "." stands in for it.
    const fs::path projectFolder = project::watch_path(file.has_parent_path() ? file.parent_path() : fs::path("."));
    // What the atlases search, found afresh before each build: the folders
    // they read and, for an input whose folder does not exist (yet, or any
    // more), the nearest folder above it, which sees it appear. Watching
    // before the build means a file written while it runs either is seen
    // by it or gives an event that starts the next one.
    std::set<fs::path> searched, roots;
    // Captures loaded by reference, so after a reload it works from the new project; both sets are
    // emptied first so that folders of the old one drop out.
    auto watch_all = [&] {
        searched.clear();
        roots.clear();
        std::vector<fs::path> folders{projectFolder};
        for (const project::AtlasEntry& atlas : loaded.project.atlases) {
            const project::ResolvedInputs found =
                project::resolve_inputs(loaded.project.folder, atlas.inputs, atlas.exclude);
            for (const fs::path& f : found.folders) searched.insert(project::watch_path(f));
            for (const std::string& input : atlas.inputs) {
                fs::path root = project::watch_path(project::input_root(loaded.project.folder, input));
                // The root is recorded before the climb below changes it. If /p/art/icons is an
                // input root and /p/art is missing, /p is watched while roots still holds
                // /p/art/icons, so the creation of /p/art is recognised.
                roots.insert(root);
                std::error_code ec;
                while (!root.empty() && !fs::is_directory(root, ec) && root.has_parent_path() &&
                       root.parent_path() != root)
                    root = root.parent_path();
                if (!root.empty()) folders.push_back(root);
            }
        }
        folders.insert(folders.end(), searched.begin(), searched.end());
        watcher.watch(folders);
    };
    watch_all();
    std::printf("watching %s (Ctrl-C stops)\n", file.string().c_str());
    std::fflush(stdout);
    Builder builder(runtime, settings);
    const fs::path projectName = file.filename();
    // Whether `p` is an input's root or a folder on the way to one.
    auto leads_to_root = [&](const fs::path& p) {
        // With root /p/art/icons, the path /p/art gives "icons" and counts, as does the root
        // itself, which gives "."; /p/out gives "../art/icons" and does not.
        for (const fs::path& root : roots) {
            const fs::path rel = root.lexically_relative(p);
            if (!rel.empty() && *rel.begin() != "..") return true;
        }
        return false;
    };
    while (!g_stop) {
        const std::vector<fs::path> changed =
            watcher.wait(std::chrono::milliseconds(100), [] { return g_stop.load(); });
        // The wait may have ended because of the signal and not a change.
        if (g_stop) break;
        // A change matters when it is the project file, lies in (or is) a
        // folder an atlas searches, or makes or removes an input's folder;
        // the cache and outputs elsewhere in the project's folder do not.
        bool projectChanged = false, relevant = false;
        for (const fs::path& path : changed) {
            // Put through watch_path like the entries of searched and roots, so that both sides of
            // the comparisons are spelled the same way.
            const fs::path p = project::watch_path(path);
            const fs::path parent = project::watch_path(p.parent_path());
            if (parent == projectFolder && p.filename() == projectName) projectChanged = true;
            relevant |= searched.contains(parent) || searched.contains(p) || leads_to_root(p);
        }
        relevant |= projectChanged;
        if (!relevant) continue;
        if (projectChanged) {
            try {
                // Assigned only when load succeeds. After a bad edit the last good project and its
                // watches stay in force, and the project's folder among them sees the next edit.
                loaded = load(file, names, settings);
            } catch (const project::ProjectError& e) {
                for (const std::string& m : e.messages()) print_error(m);
                continue;  // the next edit may fix it
            }
        }
        watch_all();
        // Switched before g_stop is tested: an earlier signal has set the flag and is seen by the
        // test, a later one takes its default effect. Testing first would leave a gap in which a
        // signal is caught but the build still starts.
        watch_signals(false);
        if (g_stop) break;  // a signal just before the switch
        results = builder.build(loaded);
        // Caught again from here, so a signal during the printing or the writing below only sets
        // g_stop; the files are finished and the loop then ends.
        watch_signals(true);
        report(loaded, results, true);
        if (!settings.report.empty()) {
            try {
                write_build_report(settings.report, loaded, results);
            } catch (const std::exception& e) {
                // Only printed, and the watch goes on; in run_build the same failure turns the
                // exit status to 1.
                print_error(e.what());
            }
        }
        if (!settings.depfile.empty()) {
            bool ok = std::none_of(results.begin(), results.end(),
                                   [](const AtlasResult& r) { return r.state == AtlasResult::State::Failed; });
            // After a failure the depfile of the last good build stays in place.
            if (ok) {
                try {
                    write_depfile(settings.depfile, loaded, results);
                } catch (const std::exception& e) {
                    print_error(e.what());
                }
            }
        }
    }
    return 0;
}

constexpr const char* kCleanShortUsage =
    "usage: quench clean [options] [PROJECT] [ATLAS...]\n"
    "Run 'quench clean -h' for the options.\n";

constexpr const char* kCleanIntro =
    "usage: quench clean [options] [PROJECT] [ATLAS...]\n"
    "\n"
    "Removes the build cache of a project's atlases (default: every atlas of\n"
    "quench.toml in the current folder, and the caches of atlases no longer in it),\n"
    "so that the next 'quench build' decodes and lays out everything afresh.\n"
    "Only the cache's own files in .quench-cache/ATLAS/ are removed; the\n"
    "atlases' outputs, and any other file, stay.\n"
    "\n";

struct CleanSettings {
    std::vector<std::string> positional;
    std::string build_dir;
    bool help = false;
};

// Backed by a static like command_options, so the span outlives the call.
std::span<const Option<CleanSettings>> clean_options() {
    static const std::vector<Option<CleanSettings>> rows = {
        path_option<CleanSettings>(
            {"clean", "--build-dir", "DIR", "the cache is under DIR, as 'quench build --build-dir DIR' keeps it"},
            ValueTakes::Folder, &CleanSettings::build_dir),
        help_option<CleanSettings>("clean"),
    };
    return rows;
}

}  // namespace

std::string build_completion() { return completion_lines(command_options()); }
std::string clean_completion() { return completion_lines(clean_options()); }

// Returns one name per line for shell completion. An empty argument means ./quench.toml, and an
// argument that take_project reads as an atlas name also leads there.
std::string project_atlas_names(std::string_view project) {
    std::vector<std::string> positional;
    if (!project.empty()) positional.emplace_back(project);
    std::string names;
    try {
        for (const project::AtlasEntry& atlas : project::load_project(take_project(positional)).atlases)
            names += atlas.name + "\n";
    } catch (const std::exception&) {
        // No project here, or a broken one: nothing to offer.
    }
    return names;
}

// Checks every name before removing anything, then clears each atlas's cache folder and at last
// the common folder if that leaves it empty. Returns 0 on success, 1 on failure and 2 on a usage
// error.
int run_clean(std::span<char* const> args) {
    CleanSettings settings;
    const std::optional<int> parsed = parse_command_line<CleanSettings>(
        settings,
        [&] {
            CleanSettings s;
            parse_arguments<CleanSettings>(args, clean_options(), s,
                                           [](CleanSettings& t, std::string_view v) { t.positional.emplace_back(v); });
            return s;
        },
        kCleanShortUsage,
        [] {
            static const HelpGroup groups[] = {{"clean", "options:"}};
            return kCleanIntro + format_options_help(groups, option_help(clean_options()));
        });
    // A value means that parsing has already settled the command, and is its exit status.
    if (parsed) return *parsed;
    // A copy, because take_project removes the project argument from the list.
    std::vector<std::string> names = settings.positional;
    try {
        const fs::path file = take_project(names);
        // Reads the project without planning its atlases, so a cache can be cleared even when an
        // atlas could not be planned.
        const project::Project loaded = project::load_project(file);
        std::vector<std::string> errors;
        for (const std::string& name : names)
            if (std::none_of(loaded.atlases.begin(), loaded.atlases.end(),
                             [&](const project::AtlasEntry& a) { return a.name == name; }))
                errors.push_back(file.string() + ": no atlas named '" + name + "'");
        if (!errors.empty()) throw project::ProjectError(std::move(errors));
        // Must name the same place as the cache_base that Builder::build passes on, so a cache
        // made with --build-dir is found only when the same folder is given here.
        const fs::path base = settings.build_dir.empty() ? loaded.folder : fs::path(settings.build_dir);
        const fs::path root = base / project::kCacheFolderName;
        // Every atlas of the project, then the caches of atlases it no longer has.
        if (names.empty()) {
            for (const project::AtlasEntry& atlas : loaded.atlases) names.push_back(atlas.name);
            std::error_code ec;
            // symlink_status does not follow links, so a cache folder that is itself a link is not
            // searched for leftover atlases.
            if (fs::is_directory(fs::symlink_status(root, ec)))
                for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
                    const std::string name = entry.path().filename().string();
                    std::error_code typeError;
                    // is_directory follows links, hence the second test, which leaves linked
                    // folders out. With atlases ui and hud and folders ui, hud and old, only old
                    // is added.
                    if (entry.is_directory(typeError) && !entry.is_symlink(typeError) &&
                        std::find(names.begin(), names.end(), name) == names.end())
                        names.push_back(name);
                }
        }
        for (const std::string& name : names) {
            // Files that are not the cache's own are left and reported back in kept, each giving a
            // warning; they do not make the command fail.
            const project::ClearedCache cleared = project::clear_cache_folder(project::cache_folder(base, name));
            for (const std::string& kept : cleared.kept) print_warning(kept + ": not a cache file; kept");
            if (cleared.removed == 0)
                std::printf("%s: no cache\n", name.c_str());
            else
                std::printf("%s: cache cleared (%zu %s)\n", name.c_str(), cleared.removed,
                            cleared.removed == 1 ? "file" : "files");
        }
        std::error_code ec;
        // Removed only when it is a real folder and empty, so a file kept above, or the cache of
        // an atlas not named, also keeps the common folder.
        if (fs::is_directory(fs::symlink_status(root, ec)) && fs::is_empty(root, ec)) fs::remove(root, ec);
        return 0;
    } catch (const UsageError& e) {
        print_error(e.what());
        std::fputs(kCleanShortUsage, stderr);
        return 2;
    } catch (const project::ProjectError& e) {
        for (const std::string& m : e.messages()) print_error(m);
        return 1;
    } catch (const std::exception& e) {
        print_error(e.what());
        return 1;
    }
}

// Returns 2 for a usage error, 1 for a bad project or a failed build, else 0. The project is
// loaded and checked before the Runtime is made, so a bad project file ends the command before any
// build work starts.
int run_build(std::span<char* const> args) {
    Settings settings;
    if (const std::optional<int> exit = parse_command_line<Settings>(
            settings, [&] { return parse(args); }, kShortUsage, help_text))
        return *exit;
    // Answered before a project is looked for, so it works in a folder without one.
    if (settings.version) {
        std::printf("quench %s\n", QUENCH_VERSION);
        return 0;
    }
    // take_project removes the project argument from this copy; the atlas names left are used
    // again for each reload in watch mode.
    std::vector<std::string> names = settings.positional;
    fs::path file;
    try {
        file = take_project(names);
    } catch (const UsageError& e) {
        print_error(e.what());
        std::fputs(kShortUsage, stderr);
        return 2;
    }

    Loaded loaded;
    try {
        loaded = load(file, names, settings);
    } catch (const project::ProjectError& e) {
        for (const std::string& m : e.messages()) print_error(m);
        return 1;
    }
    try {
        Runtime::Options options;
        options.threads = settings.threads;
        // Declared before the builder that refers to it, so it is destroyed after it.
        Runtime runtime(options);
        Builder builder(runtime, settings);
        std::vector<AtlasResult> results = builder.build(loaded);
        bool ok = report(loaded, results, false);
        // Written only when no atlas failed, whereas the report below is written either way, as it
        // also carries the errors. A depfile that cannot be written throws to the outer catch and
        // ends the command, even with --watch.
        if (ok && !settings.depfile.empty()) write_depfile(settings.depfile, loaded, results);
        if (!settings.report.empty()) {
            try {
                write_build_report(settings.report, loaded, results);
            } catch (const std::exception& e) {
                print_error(e.what());
                ok = false;
            }
        }
        // Entered even when the first build failed, since a later edit may put it right; the
        // watch's status then replaces that of the first build.
        if (settings.watch) return watch(runtime, settings, file, names, std::move(loaded), std::move(results));
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        print_error(e.what());
        return 1;
    }
}

}  // namespace quench::tool
