// quench/pack.hpp over the packing job's phases (pack/phases.hpp): the public
// structs are translated at the edges, so the tool's types stay inside.
#include "quench/pack.hpp"

#include <quench/runtime.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "image/decode_files.hpp"
#include "pack/job.hpp"
#include "pack/options.hpp"
#include "pack/phases.hpp"
#include "pack/staged_output.hpp"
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
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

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

// The files behind the inputs (folders expanded) and the images in memory:
// the files where the first file input stands, searched together as the
// command line's arguments are (a file named twice is kept once), skipping
// `exclusions` (what the output folder's last run wrote).
struct Gathered {
    std::vector<tp::PackInput> inputs;             // an image in memory has its name as path
    std::vector<std::optional<RgbaImage>> memory;  // per sprite: the pixels if in memory
    bool only_files() const noexcept {
        return std::none_of(memory.begin(), memory.end(), [](const auto& m) { return m.has_value(); });
    }
};

void report(const std::vector<std::string>& warnings, const PackOptions& options) {
    if (options.progress.warning)
        for (const std::string& w : warnings) options.progress.warning(w);
}

// Reports the search's warnings through `options` first.
Gathered gather(std::span<const PackInput> inputs, const PackOptions& options,
                const tool::SearchExclusions& exclusions = {}) {
    Gathered g;
    std::vector<std::string> errors;
    std::vector<std::string> arguments;
    std::map<std::filesystem::path, std::string> givenNames;
    for (const PackInput& input : inputs) {
        if (input.path.empty()) continue;
        arguments.push_back(input.path.string());
        if (!input.name.empty()) givenNames[input.path] = input.name;
    }
    bool filesPlaced = false;
    for (const PackInput& input : inputs) {
        if (!input.path.empty()) {
            if (filesPlaced) continue;
            filesPlaced = true;
            tool::InputList list = tool::collect_png_inputs(arguments, exclusions);
            errors.insert(errors.end(), list.errors.begin(), list.errors.end());
            report(list.warnings, options);
            if (list.files.empty() && list.errors.empty()) errors.push_back(tool::no_png_files_message(arguments));
            for (const tool::InputFile& f : list.files) {
                // A name given for a file replaces its own.
                const auto given = givenNames.find(f.path);
                g.inputs.push_back({f.path, given != givenNames.end() ? given->second : f.name});
                g.memory.emplace_back();
            }
            continue;
        }
        const RgbaImage& image = input.image;
        const std::string name = input.name.empty() ? "<image " + std::to_string(g.inputs.size()) + ">" : input.name;
        if (image.width < 0 || image.height < 0 ||
            image.pixels.size() !=
                std::size_t{4} * static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height))
            errors.push_back(name + ": " + std::to_string(image.pixels.size()) + " bytes of pixels for a " +
                             std::to_string(image.width) + "x" + std::to_string(image.height) + " RGBA image");
        g.inputs.push_back({name, name});
        g.memory.push_back(image);
    }
    if (!errors.empty()) throw PackError(std::move(errors));
    if (g.inputs.empty()) throw PackError({"no inputs"});
    return g;
}

// Decodes the files; takes the images in memory as they are (checked
// against the same decoder limits).
tp::Decoded decode(const Gathered& g, const DecodeLimits& limits, const ParallelFor& parallel,
                   const tp::PackObserver& observer) {
    std::vector<tp::PackInput> files;
    for (std::size_t i = 0; i < g.inputs.size(); ++i)
        if (!g.memory[i]) files.push_back(g.inputs[i]);
    tp::Decoded fromFiles = tp::decode_inputs(files, limits, parallel, observer);

    tp::Decoded decoded;
    std::vector<std::string> errors;
    std::size_t nextFile = 0;
    for (std::size_t i = 0; i < g.inputs.size(); ++i) {
        if (!g.memory[i]) {
            decoded.images.push_back(std::move(fromFiles.images[nextFile++]));
        } else {
            const RgbaImage& source = *g.memory[i];
            if (source.width > limits.max_dimension || source.height > limits.max_dimension ||
                int64_t{source.width} * source.height > limits.max_pixels)
                errors.push_back(g.inputs[i].name + ": too large: " + std::to_string(source.width) + "x" +
                                 std::to_string(source.height));
            tool::Image image;
            image.width = source.width;
            image.height = source.height;
            image.pixels.resize(source.pixels.size() / 4);
            if (!source.pixels.empty()) std::memcpy(image.pixels.data(), source.pixels.data(), source.pixels.size());
            decoded.images.push_back(std::move(image));
            observer.advance(1);
        }
        decoded.pixels += int64_t{decoded.images.back().width} * decoded.images.back().height;
    }
    if (!errors.empty()) throw PackError(std::move(errors));
    return decoded;
}

RgbaImage to_rgba(const tool::Image& image) {
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(image.pixels.size() * 4);
    if (!image.pixels.empty()) std::memcpy(out.pixels.data(), image.pixels.data(), out.pixels.size());
    return out;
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

// Every phase in memory; with `out`, the files committed there at the end.
PackResult run_phases(Runtime& runtime, const Gathered& g, const tp::PackSettings& settings,
                      const tp::PackObserver& observer, tp::StagedOutput* out) {
    tp::check_frame_names(g.inputs);
    const ParallelFor parallel = pool_for(runtime.pool());
    const std::size_t n = g.inputs.size();
    PackResult result;
    result.sprites = static_cast<uint32_t>(n);

    auto start = Clock::now();
    observer.begin("decode", n);
    const tp::Decoded decoded = decode(g, settings.limits, parallel, observer);
    observer.end("decode", since(start),
                 format("%zu sprites, %.1f Mpixel", n, static_cast<double>(decoded.pixels) / 1e6));

    start = Clock::now();
    observer.begin("trim", n);
    const tp::Trimmed trimmed = tp::trim_sprites(runtime, g.inputs, decoded, settings.trim, parallel);
    observer.advance(n);
    result.duplicates = trimmed.set.duplicates;
    result.empty = trimmed.set.empty;
    observer.end("trim", since(start),
                 format("%u empty, %u duplicates, %zu regions", trimmed.set.empty, trimmed.set.duplicates,
                        trimmed.set.regions.size()));

    start = Clock::now();
    observer.begin("pack", trimmed.set.regions.size());
    const tp::LaidOut laidOut = tp::lay_out(g.inputs, trimmed, settings, parallel);
    observer.advance(trimmed.set.regions.size());
    result.occupancy = laidOut.occupancy();
    result.page_count = static_cast<uint32_t>(laidOut.pages.size());
    std::string sizes;
    for (const tp::PageLayout& p : laidOut.pages)
        sizes += format("%s%dx%d", sizes.empty() ? "" : " ", p.width, p.height);
    observer.end("pack", since(start),
                 format("%zu %s (%s), occupancy %.2f%%", laidOut.pages.size(),
                        laidOut.pages.size() == 1 ? "page" : "pages", sizes.c_str(), 100 * result.occupancy));

    start = Clock::now();
    observer.begin("write", laidOut.pages.size() + 1);
    const tp::Composed composed = tp::compose_pages(runtime, decoded, trimmed, laidOut, parallel);
    tp::Encoded encoded = tp::encode_outputs(composed, trimmed, laidOut, settings, parallel, observer);
    int64_t bytes = 0;
    if (out != nullptr) {
        const tp::Written written = tp::write_outputs(*out, g.inputs, encoded, parallel, observer);
        result.written = written.files;
        bytes = written.bytes;
    } else {
        observer.advance(1);
        for (const tp::OutputFile& f : encoded.files) bytes += static_cast<int64_t>(f.bytes.size());
    }
    observer.end("write", since(start),
                 format("%zu files, %.1f KiB", encoded.files.size(), static_cast<double>(bytes) / 1024));

    // The pages come first among the encoded files, then the data files.
    for (std::size_t p = 0; p < encoded.files.size(); ++p) {
        PackedFile file{std::move(encoded.files[p].name), std::move(encoded.files[p].bytes)};
        if (p < composed.pages.size())
            result.pages.push_back({std::move(file), to_rgba(composed.pages[p])});
        else
            result.data_files.push_back(std::move(file));
    }
    for (const tp::Frame& f : tp::make_frames(trimmed.set, laidOut, settings.trim))
        result.frames.push_back(
            {f.name, f.page, f.x, f.y, f.w, f.h, f.rotated, f.trimmed, f.offset_x, f.offset_y, f.source_w, f.source_h});
    return result;
}

}  // namespace

PackResult pack(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = to_settings(options);
        const Gathered g = gather(inputs, options);
        Runtime runtime = make_runtime(options);
        return run_phases(runtime, g, settings, to_observer(options.progress), nullptr);
    });
}

PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = to_settings(options);
        // The folder is taken first (a second run waits here), so that the
        // input search sees the files the last commit there wrote, and skips them.
        const std::unique_ptr<tp::StagedOutput> out =
            tp::open_pack_output(outdir, settings, [&](const std::filesystem::path& folder) {
                report({folder.string() + ": another quench run is writing to this folder; waiting for it"}, options);
            });
        tool::SearchExclusions exclusions;
        exclusions.folder = tool::file_id(out->folder());
        for (const std::string& name : out->owned_files())
            if (const std::optional<tool::FileId> id = tool::file_id(out->folder() / name))
                exclusions.files.insert(*id);
        const Gathered g = gather(inputs, options, exclusions);
        Runtime runtime = make_runtime(options);
        const tp::PackObserver observer = to_observer(options.progress);
        if (!g.only_files()) return run_phases(runtime, g, settings, observer, out.get());
        // Files only: the command's own job, which writes page by page.
        const tp::PackSummary summary = tp::run_pack(runtime, g.inputs, settings, *out, observer);
        PackResult result;
        result.sprites = summary.sprites;
        result.duplicates = summary.duplicates;
        result.empty = summary.empty;
        result.occupancy = summary.occupancy;
        result.page_count = summary.pages;
        result.written = summary.files;
        return result;
    });
}
std::vector<SpriteRect> tight_rects(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = to_settings(options);
        const Gathered g = gather(inputs, options);
        Runtime runtime = make_runtime(options);
        const ParallelFor parallel = pool_for(runtime.pool());
        const tp::Decoded decoded = decode(g, settings.limits, parallel, to_observer(options.progress));
        std::vector<ImageRef> refs;
        for (const tool::Image& image : decoded.images)
            refs.push_back({image.pixels.data(), image.width, image.height});
        const std::vector<RectInt> rects = runtime.find_tight_rects(refs);
        std::vector<SpriteRect> out;
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const RectInt& r = rects[i];
            const bool none = r.width <= 0 || r.height <= 0;
            out.push_back({g.inputs[i].name, refs[i].width, refs[i].height, none ? 0 : r.x, none ? 0 : r.y,
                           none ? 0 : r.width, none ? 0 : r.height});
        }
        return out;
    });
}

}  // namespace quench
