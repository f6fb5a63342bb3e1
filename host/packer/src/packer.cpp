// quench/pack.hpp over the packing job (pack/job.hpp): the same job the
// command runs, so a library caller gets the command's files byte for byte,
// into a folder or into memory. The public structs are translated at the
// edges; the tool's types stay inside.
#include "quench/pack.hpp"

#include <quench/runtime.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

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
    if (progress.warning) observer.warning = progress.warning;
    return observer;
}

std::string frame_name_of_image(const PackInput& input, std::size_t index) {
    return input.name.empty() ? "<image " + std::to_string(index) + ">" : input.name;
}

// An image in memory as the job's input, named in messages by its frame
// name; nullopt (and a message in `errors`) when its buffer does not hold
// width * height pixels.
std::optional<tp::PackInput> from_memory(const PackInput& input, std::size_t index, std::vector<std::string>& errors) {
    const RgbaImage& rgba = input.image;
    if (rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() !=
            std::size_t{4} * static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height)) {
        errors.push_back(frame_name_of_image(input, index) + ": " + std::to_string(rgba.pixels.size()) +
                         " bytes of pixels for a " + std::to_string(rgba.width) + "x" + std::to_string(rgba.height) +
                         " RGBA image");
        return std::nullopt;
    }
    auto image = std::make_shared<tool::Image>();
    image->width = rgba.width;
    image->height = rgba.height;
    image->pixels.resize(rgba.pixels.size() / 4);
    std::memcpy(image->pixels.data(), rgba.pixels.data(), rgba.pixels.size());
    tp::PackInput in;
    in.name = frame_name_of_image(input, index);
    in.path = in.name;
    in.image = std::move(image);
    return in;
}

void report(const std::vector<std::string>& warnings, const PackOptions& options) {
    if (options.progress.warning)
        for (const std::string& w : warnings) options.progress.warning(w);
}

// Every sprite: the files searched as the command line's arguments are (a
// file named twice is kept once), skipping `exclusions` (what the output
// folder's last run wrote), a name given for a file replacing its own; each
// image in memory in its place among them. The search's warnings are reported first.
std::vector<tp::PackInput> gather(std::span<const PackInput> inputs, const PackOptions& options,
                                  const tool::SearchExclusions& exclusions = {}) {
    if (inputs.empty()) throw PackError({"no inputs"});
    std::vector<tp::PackInput> sprites;
    std::vector<std::string> allArguments, errors;
    std::set<std::filesystem::path> taken;
    bool anyFile = false;
    // Files between two images in memory are searched together, in order.
    for (std::size_t at = 0; at < inputs.size();) {
        if (inputs[at].path.empty()) {
            if (std::optional<tp::PackInput> in = from_memory(inputs[at], at, errors))
                sprites.push_back(std::move(*in));
            ++at;
            continue;
        }
        std::vector<std::string> arguments;
        std::map<std::filesystem::path, std::string> givenNames;
        for (; at < inputs.size() && !inputs[at].path.empty(); ++at) {
            arguments.push_back(inputs[at].path.string());
            if (!inputs[at].name.empty()) givenNames[inputs[at].path] = inputs[at].name;
        }
        anyFile = true;
        allArguments.insert(allArguments.end(), arguments.begin(), arguments.end());
        tool::InputList list = tool::collect_png_inputs(arguments, exclusions);
        report(list.warnings, options);
        errors.insert(errors.end(), list.errors.begin(), list.errors.end());
        for (const tool::InputFile& f : list.files) {
            if (!taken.insert(f.path).second) continue;
            const auto given = givenNames.find(f.path);
            tp::PackInput in;
            in.path = f.path;
            in.name = given != givenNames.end() ? given->second : f.name;
            sprites.push_back(std::move(in));
        }
    }
    if (!errors.empty()) throw PackError(std::move(errors));
    if (anyFile && sprites.empty()) throw PackError({tool::no_png_files_message(allArguments)});
    return sprites;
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

PackResult to_result(tp::PackSummary summary) {
    PackResult result;
    result.sprites = summary.sprites;
    result.duplicates = summary.duplicates;
    result.empty = summary.empty;
    result.page_count = summary.pages;
    result.occupancy = summary.occupancy;
    result.bytes = static_cast<uint64_t>(summary.bytes);
    result.written = std::move(summary.files);
    for (const tp::formats::Frame& f : summary.frames) result.frames.push_back(to_frame(f));
    return result;
}

// The job into `outdir`, through the command's own path: the folder is taken
// first (a second run waits here), so that the input search sees the files
// the last commit there wrote, and skips them.
PackResult run_into_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                           const PackOptions& options) {
    const tp::PackSettings settings = to_settings(options);
    const std::unique_ptr<tp::StagedOutput> out = tp::open_pack_output(
        outdir, settings,
        [&](const std::filesystem::path& folder) {
            report({folder.string() + ": another quench run is writing to this folder; waiting for it"}, options);
        },
        [&](const std::string& warning) { report({warning}, options); });
    tool::SearchExclusions exclusions;
    exclusions.folder = tool::file_id(out->folder());
    for (const std::string& name : out->owned_files())
        if (const std::optional<tool::FileId> id = tool::file_id(out->folder() / name)) exclusions.files.insert(*id);
    const std::vector<tp::PackInput> sprites = gather(inputs, options, exclusions);
    Runtime runtime = make_runtime(options);
    tp::FolderSink sink(*out);
    return to_result(tp::run_job(runtime, sprites, settings, nullptr, sink, to_observer(options.progress)));
}

// The job into memory: nothing is written, and images in memory are never files.
PackResult run_in_memory(std::span<const PackInput> inputs, const PackOptions& options) {
    const tp::PackSettings settings = to_settings(options);
    const std::vector<tp::PackInput> sprites = gather(inputs, options);
    Runtime runtime = make_runtime(options);
    tp::MemorySink sink;
    PackResult result =
        to_result(tp::run_job(runtime, sprites, settings, nullptr, sink, to_observer(options.progress)));
    for (tp::MemorySink::File& f : sink.files()) {
        PackedFile file{std::move(f.file.name), std::move(f.file.bytes)};
        if (!is_page_image(file.name)) {
            result.data_files.push_back(std::move(file));
            continue;
        }
        PackedPage page;
        if (f.pixels) {
            page.pixels.width = f.pixels->width;
            page.pixels.height = f.pixels->height;
            page.pixels.pixels.resize(f.pixels->pixels.size() * 4);
            std::memcpy(page.pixels.pixels.data(), f.pixels->pixels.data(), page.pixels.pixels.size());
        }
        page.png = std::move(file);
        result.pages.push_back(std::move(page));
    }
    result.written.clear();
    return result;
}

}  // namespace

void handle_interrupts(bool on) { tp::set_signal_cleanup(on); }

PackResult pack(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] { return run_in_memory(inputs, options); });
}

PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const PackOptions& options) {
    return translating([&] { return run_into_folder(inputs, outdir, options); });
}

std::vector<SpriteRect> tight_rects(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = to_settings(options);
        const std::vector<tp::PackInput> sprites = gather(inputs, options);
        Runtime runtime = make_runtime(options);
        const tp::Decoded decoded = tp::decode_inputs(sprites, settings.limits, pool_for(runtime.pool()));
        std::vector<ImageRef> refs;
        for (const tool::Image& image : decoded.images)
            refs.push_back({image.pixels.data(), image.width, image.height});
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
