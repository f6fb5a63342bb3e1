// quench/pack.hpp over the packing job (pack/job.hpp, the phases of
// pack/phases.hpp chained): the same job the command runs, so a library
// caller gets the command's files byte for byte. The public structs are
// translated at the edges; the tool's types stay inside.
#include "quench/pack.hpp"

#include <stdlib.h>
#include <quench/runtime.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "image/decode_files.hpp"
#include "output/staged_output.hpp"
#include "pack/job.hpp"
#include "pack/options.hpp"
#include "util/args.hpp"
#include "util/inputs.hpp"

namespace quench {

PackError::PackError(std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? "packing failed" : messages.front()), messages_(std::move(messages)) {}

namespace {

namespace tp = tool::pack;
using tool::DecodeLimits;
using tool::ParallelFor;
using tool::pool_for;

// The options as the job's settings: each field that differs from its default
// set through the option table by key, as a settings file would.
tp::PackSettings to_settings(const PackOptions& options) {
    const PackOptions defaults;
    tp::PackSettings settings;
    auto set = [&](bool differs, const char* key, const std::string& value) {
        if (differs) tp::apply_pack_option(settings, key, value);
    };
    auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    try {
        set(options.trim != defaults.trim, "trim", options.trim);
        set(options.max_width != defaults.max_width || options.max_height != defaults.max_height, "max-size",
            std::to_string(options.max_width) + "x" + std::to_string(options.max_height));
        set(options.pot != defaults.pot, "pot", flag(options.pot));
        set(options.square != defaults.square, "square", flag(options.square));
        set(options.rotate != defaults.rotate, "rotate", flag(options.rotate));
        set(options.padding != defaults.padding, "padding", std::to_string(options.padding));
        set(options.border != defaults.border, "border", std::to_string(options.border));
        set(options.extrude != defaults.extrude, "extrude", std::to_string(options.extrude));
        set(options.format != defaults.format, "format", options.format);
        set(options.name != defaults.name, "name", options.name);
        set(options.png_level != defaults.png_level, "png-level", std::to_string(options.png_level));
        for (const auto& [key, value] : options.more) tp::apply_pack_option(settings, key, value);
        tp::check_pack_settings(settings);
    } catch (const tool::UsageError& e) {
        throw PackOptionError({e.what()});
    }
    return settings;
}

tp::PackObserver to_observer(const PackProgress& progress) {
    tp::PackObserver observer;
    if (progress.begin) observer.begin = progress.begin;
    if (progress.advance) observer.advance = progress.advance;
    if (progress.end) observer.end = progress.end;
    return observer;
}

// A private folder under the system's temporary folder, removed with
// everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quench-pack-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw PackError({pattern + ": cannot create a temporary folder"});
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

std::string frame_name_of_image(const PackInput& input, std::size_t index) {
    return input.name.empty() ? "<image " + std::to_string(index) + ">" : input.name;
}

// The inputs as files: an image in memory is written as a PNG (level 0: it is
// read back at once) into `scratch`, and stands in the list as that file
// with its frame name. `shown` maps each such file back to the image's name
// for messages.
std::vector<PackInput> as_files(std::span<const PackInput> inputs, const std::optional<ScratchFolder>& scratch,
                                std::map<std::string, std::string>& shown) {
    std::vector<PackInput> files;
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const PackInput& input = inputs[i];
        if (!input.path.empty()) {
            files.push_back(input);
            continue;
        }
        const RgbaImage& image = input.image;
        const std::string name = frame_name_of_image(input, i);
        if (image.width <= 0 || image.height <= 0 ||
            image.pixels.size() !=
                std::size_t{4} * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
            errors.push_back(name + ": " + std::to_string(image.pixels.size()) + " bytes of pixels for a " +
                             std::to_string(image.width) + "x" + std::to_string(image.height) + " RGBA image");
            continue;
        }
        tool::Image pixels;
        pixels.width = image.width;
        pixels.height = image.height;
        pixels.pixels.resize(image.pixels.size() / 4);
        std::memcpy(pixels.pixels.data(), image.pixels.data(), image.pixels.size());
        const std::filesystem::path path = scratch->path() / (std::to_string(i) + ".png");
        const std::vector<uint8_t> png = tool::encode_png(pixels, 0);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        if (!out.flush()) throw PackError({path.string() + ": cannot write a temporary file"});
        shown[path.string()] = name;
        files.push_back(PackInput::file(path, name));
    }
    if (!errors.empty()) throw PackError(std::move(errors));
    return files;
}

bool any_in_memory(std::span<const PackInput> inputs) {
    return std::any_of(inputs.begin(), inputs.end(), [](const PackInput& i) { return i.path.empty(); });
}

void report(const std::vector<std::string>& warnings, const PackOptions& options) {
    if (options.progress.warning)
        for (const std::string& w : warnings) options.progress.warning(w);
}

// Every sprite file, searched together as the command line's arguments are
// (a file named twice is kept once), skipping `exclusions` (what the output
// folder's last run wrote); a name given for a file replaces its own. The
// search's warnings are reported first.
std::vector<tp::PackInput> gather(std::span<const PackInput> inputs, const PackOptions& options,
                                  const tool::SearchExclusions& exclusions = {}) {
    std::vector<std::string> arguments;
    std::map<std::filesystem::path, std::string> givenNames;
    for (const PackInput& input : inputs) {
        arguments.push_back(input.path.string());
        if (!input.name.empty()) givenNames[input.path] = input.name;
    }
    if (arguments.empty()) throw PackError({"no inputs"});
    tool::InputList list = tool::collect_png_inputs(arguments, exclusions);
    report(list.warnings, options);
    if (!list.errors.empty()) throw PackError(std::move(list.errors));
    if (list.files.empty()) throw PackError({tool::no_png_files_message(arguments)});
    std::vector<tp::PackInput> files;
    for (const tool::InputFile& f : list.files) {
        const auto given = givenNames.find(f.path);
        tp::PackInput in;
        in.path = f.path;
        in.name = given != givenNames.end() ? given->second : f.name;
        files.push_back(std::move(in));
    }
    return files;
}

Runtime make_runtime(const PackOptions& options) {
    Runtime::Options o;
    o.library = options.library;
    o.threads = options.threads;
    return Runtime(o);
}

// The tool's own errors as the library's, keeping every message.
template <typename Body>
auto translating(Body&& body) {
    try {
        return body();
    } catch (const PackError&) {
        throw;
    } catch (const tp::PackError& e) {
        throw PackError(e.messages());
    } catch (const tool::UsageError& e) {
        throw PackOptionError({e.what()});
    } catch (const ManagedError& e) {
        throw PackError({std::string("the library failed: ") + e.type_name() + ": " + e.message()});
    } catch (const std::bad_alloc&) {
        throw PackError({"out of memory"});
    } catch (const std::exception& e) {
        throw PackError({e.what()});
    }
}

PackedFrame to_frame(const tp::formats::Frame& f) {
    return {f.name, f.page, f.x, f.y, f.w, f.h, f.rotated, f.trimmed, f.offset_x, f.offset_y, f.source_w, f.source_h};
}

bool is_page_image(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends(".png") || ends(".webp");
}

// The job into `outdir`, through the command's own path: the folder is taken
// first (a second run waits here), so that the input search sees the files
// the last commit there wrote, and skips them.
PackResult run_job(std::span<const PackInput> inputs, const std::filesystem::path& outdir, const PackOptions& options) {
    const tp::PackSettings settings = to_settings(options);
    std::optional<ScratchFolder> scratch;
    if (any_in_memory(inputs)) scratch.emplace();
    std::map<std::string, std::string> shown;
    const std::vector<PackInput> files = as_files(inputs, scratch, shown);
    try {
        const std::unique_ptr<tp::StagedOutput> out = tp::open_pack_output(
            outdir, settings,
            [&](const std::filesystem::path& folder) {
                report({folder.string() + ": another quench run is writing to this folder; waiting for it"}, options);
            },
            [&](const std::string& warning) { report({warning}, options); });
        tool::SearchExclusions exclusions;
        exclusions.folder = tool::file_id(out->folder());
        for (const std::string& name : out->owned_files())
            if (const std::optional<tool::FileId> id = tool::file_id(out->folder() / name))
                exclusions.files.insert(*id);
        const std::vector<tp::PackInput> sprites = gather(files, options, exclusions);
        Runtime runtime = make_runtime(options);
        tp::PackSummary summary = tp::run_pack(runtime, sprites, settings, *out, to_observer(options.progress));
        PackResult result;
        result.sprites = summary.sprites;
        result.duplicates = summary.duplicates;
        result.empty = summary.empty;
        result.page_count = summary.pages;
        result.occupancy = summary.occupancy;
        result.written = std::move(summary.files);
        for (const tp::formats::Frame& f : summary.frames) result.frames.push_back(to_frame(f));
        return result;
    } catch (const tp::PackError& e) {
        // Messages name an image in memory by its name, not its stand-in file.
        std::vector<std::string> messages = e.messages();
        for (std::string& m : messages)
            for (const auto& [path, name] : shown)
                for (std::size_t at; (at = m.find(path)) != std::string::npos;) m.replace(at, path.size(), name);
        throw PackError(std::move(messages));
    }
}

std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw PackError({path.string() + ": cannot read back"});
    return bytes;
}

}  // namespace

PackResult pack(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        // The job's own output, committed into a private folder and read back.
        ScratchFolder folder;
        PackResult result = run_job(inputs, folder.path() / "out", options);
        for (const std::string& name : result.written) {
            PackedFile file{name, read_bytes(folder.path() / "out" / name)};
            if (is_page_image(name)) {
                PackedPage page;
                if (name.ends_with(".png")) {
                    const tool::Image pixels =
                        tool::decode_png(file.bytes, name, DecodeLimits{1 << 16, int64_t{1} << 32});
                    page.pixels.width = pixels.width;
                    page.pixels.height = pixels.height;
                    page.pixels.pixels.resize(pixels.pixels.size() * 4);
                    std::memcpy(page.pixels.pixels.data(), pixels.pixels.data(), page.pixels.pixels.size());
                }
                page.png = std::move(file);
                result.pages.push_back(std::move(page));
            } else {
                result.data_files.push_back(std::move(file));
            }
        }
        result.written.clear();
        return result;
    });
}

PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const PackOptions& options) {
    return translating([&] { return run_job(inputs, outdir, options); });
}

std::vector<SpriteRect> tight_rects(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = to_settings(options);
        std::optional<ScratchFolder> scratch;
        if (any_in_memory(inputs)) scratch.emplace();
        std::map<std::string, std::string> shown;
        const std::vector<tp::PackInput> sprites = gather(as_files(inputs, scratch, shown), options);
        std::vector<std::filesystem::path> paths;
        for (const tp::PackInput& s : sprites) paths.push_back(s.path);
        Runtime runtime = make_runtime(options);
        std::vector<tool::DecodedFile> decoded =
            tool::decode_png_files(paths, settings.limits, pool_for(runtime.pool()));
        std::vector<std::string> errors;
        for (const tool::DecodedFile& d : decoded)
            if (!d.ok()) errors.push_back(d.error);
        if (!errors.empty()) throw PackError(std::move(errors));
        std::vector<ImageRef> refs;
        for (const tool::DecodedFile& d : decoded)
            refs.push_back({d.image.pixels.data(), d.image.width, d.image.height});
        const std::vector<RectInt> rects = runtime.find_tight_rects(refs);
        std::vector<SpriteRect> out;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const RectInt& r = rects[i];
            const bool none = r.width <= 0 || r.height <= 0;
            out.push_back({sprites[i].name, refs[i].width, refs[i].height, none ? 0 : r.x, none ? 0 : r.y,
                           none ? 0 : r.width, none ? 0 : r.height});
        }
        return out;
    });
}

}  // namespace quench
