// quench/pack.hpp over the packing job (pack/job.hpp): the same job the
// command runs, so a library caller gets the command's files byte for byte,
// into a folder or into memory. The public structs are translated at the
// edges; the tool's types stay inside.
#include "quench/pack.hpp"

#include "settings_entry.hpp"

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

// The base class is initialised before messages_, so front() is read while the vector is still
// whole and only then is the vector moved. An empty list still gives what() a text.
PackError::PackError(std::vector<std::string> messages)
    : std::runtime_error(messages.empty() ? "packing failed" : messages.front()), messages_(std::move(messages)) {}

namespace {

namespace tp = tool::pack;
using tool::DecodeLimits;
using tool::ParallelFor;
using tool::pool_for;

// Only callbacks that are set are copied, so for an empty one the observer keeps whatever its own
// member holds by default instead of being overwritten.
tp::PackObserver to_observer(const PackProgress& progress) {
    tp::PackObserver observer;
    if (progress.begin) observer.begin = progress.begin;
    if (progress.advance) observer.advance = progress.advance;
    if (progress.end) observer.end = progress.end;
    if (progress.warning) observer.warning = progress.warning;
    return observer;
}

// The index is the position among all the inputs, files included, counted from 0: an unnamed image
// after one file is called "<image 1>".
std::string frame_name_of_image(const PackInput& input, std::size_t index) {
    return input.name.empty() ? "<image " + std::to_string(index) + ">" : input.name;
}

// An image in memory as the job's input, named in messages by its frame
// name; nullopt (and a message in `errors`) when its buffer does not hold
// width * height pixels.
std::optional<tp::PackInput> from_memory(const PackInput& input, std::size_t index, std::vector<std::string>& errors) {
    const RgbaImage& rgba = input.image;
    // The signs are tested first because a negative side cast to size_t would become a huge
    // number. The size must match exactly, so a 2x3 image needs 24 bytes, and with a 64-bit size_t
    // the product cannot wrap even for two sides of 2^31 - 1.
    if (rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() !=
            std::size_t{4} * static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height)) {
        // The message is collected rather than thrown, so that gather can go on and name every bad
        // input in one error.
        errors.push_back(frame_name_of_image(input, index) + ": " + std::to_string(rgba.pixels.size()) +
                         " bytes of pixels for a " + std::to_string(rgba.width) + "x" + std::to_string(rgba.height) +
                         " RGBA image");
        return std::nullopt;
    }
    auto image = std::make_shared<tool::Image>();
    image->width = rgba.width;
    image->height = rgba.height;
    // One element per pixel, four bytes each; the size check above makes the division exact and
    // keeps the copy below inside both buffers. The caller's image is left untouched.
    image->pixels.resize(rgba.pixels.size() / 4);
    std::memcpy(image->pixels.data(), rgba.pixels.data(), rgba.pixels.size());
    tp::PackInput in;
    in.name = frame_name_of_image(input, index);
    // This path is only a label, not a file on disk. Code that needs real files must test `image`
    // first, as tight_rects does before its budget check.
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
    // Shared by all the runs of files, so a file is also kept once when an image in memory stands
    // between its two mentions.
    std::set<std::filesystem::path> taken;
    bool anyFile = false;
    // Files between two images in memory are searched together, in order.
    for (std::size_t at = 0; at < inputs.size();) {
        // An empty path is what marks an image in memory. When an input has both a path and
        // pixels, the path wins and the pixels are not looked at.
        if (inputs[at].path.empty()) {
            if (std::optional<tp::PackInput> in = from_memory(inputs[at], at, errors))
                sprites.push_back(std::move(*in));
            ++at;
            continue;
        }
        std::vector<std::string> arguments;
        std::map<std::filesystem::path, std::string> givenNames;
        // Takes the whole run of files up to the next image in memory. The test above has already
        // seen a path at `at`, so at least one input is consumed and the outer loop moves on.
        for (; at < inputs.size() && !inputs[at].path.empty(); ++at) {
            arguments.push_back(inputs[at].path.string());
            // Keyed by the path as the caller wrote it, so the name applies only to a listed file
            // whose path compares equal to that. Within one run, the last name given for a path is
            // the one kept.
            if (!inputs[at].name.empty()) givenNames[inputs[at].path] = inputs[at].name;
        }
        anyFile = true;
        allArguments.insert(allArguments.end(), arguments.begin(), arguments.end());
        tool::InputList list = tool::collect_png_inputs(arguments, exclusions);
        report(list.warnings, options);
        errors.insert(errors.end(), list.errors.begin(), list.errors.end());
        for (const tool::InputFile& f : list.files) {
            // The first mention keeps its place and its name. With a.png, an image, then a.png
            // again under the name "b", the last is dropped together with "b".
            if (!taken.insert(f.path).second) continue;
            const auto given = givenNames.find(f.path);
            tp::PackInput in;
            in.path = f.path;
            in.name = given != givenNames.end() ? given->second : f.name;
            sprites.push_back(std::move(in));
        }
    }
    // Thrown only after every input has been looked at, and before the test for an empty list, so
    // the specific messages win over the general one.
    if (!errors.empty()) throw PackError(std::move(errors));
    // Without any file the list cannot be empty here: each image in memory has either added a
    // sprite or left an error, and errors were thrown above.
    if (anyFile && sprites.empty()) throw PackError({tool::no_png_files_message(allArguments)});
    return sprites;
}

// The jobs call this after gather, so bad inputs are reported before a Runtime is built. Only the
// library path and the thread count come from the options.
Runtime make_runtime(const PackOptions& options) {
    Runtime::Options o;
    o.library = options.library;
    o.threads = options.threads;
    return Runtime(o);
}

// The tool's own errors as the library's, keeping every message.
template <typename Body>
auto translating(Body&& body) {
    // The first handler that matches wins, so the specific types must stay above std::exception;
    // moved below it, they would lose their extra messages or their type. An exception not derived
    // from std::exception passes through unchanged.
    try {
        return body();
    } catch (const PackError&) {
        // A bare throw keeps the dynamic type, so a PackOptionError from to_settings still reaches
        // the caller as one.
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
    // The values are matched to PackedFrame's members by position. Many neighbours are int32_t, so
    // reordering the struct's fields would mix up values without a compile error. The pivot and
    // borders stay unset unless filled below.
    PackedFrame frame{f.name,    f.page,    f.x,        f.y,        f.w,        f.h,
                      f.rotated, f.trimmed, f.offset_x, f.offset_y, f.source_w, f.source_h};
    if (f.pivot) frame.pivot = std::array<double, 2>{f.pivot->x, f.pivot->y};
    if (f.borders)
        frame.borders = std::array<int32_t, 4>{f.borders->left, f.borders->top, f.borders->right, f.borders->bottom};
    return frame;
}

bool is_page_image(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        // The length test comes first because size() - n would wrap for a name shorter than the
        // suffix. The comparison is case-sensitive.
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return ends(".png") || ends(".webp");
}

// Takes the summary by value so that its strings can be moved out. The pages and data_files stay
// empty here; only run_in_memory fills them.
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
    for (tp::AnimationSummary& a : summary.animations)
        result.animations.push_back({std::move(a.name), std::move(a.frames)});
    return result;
}

// The job into `outdir`, through the command's own path: the folder is taken
// first (a second run waits here), so that the input search sees the files
// the last commit there wrote, and skips them.
PackResult run_into_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                           const tp::PackSettings& settings, const PackOptions& options) {
    // Held until the function returns: the sink below keeps working on *out, and as locals are
    // destroyed in reverse order, the sink and the runtime go before it.
    const std::unique_ptr<tp::StagedOutput> out = tp::open_pack_output(
        outdir, settings,
        [&](const std::filesystem::path& folder) {
            report({folder.string() + ": another quench run is writing to this folder; waiting for it"}, options);
        },
        [&](const std::string& warning) { report({warning}, options); });
    tool::SearchExclusions exclusions;
    exclusions.folder = tool::file_id(out->folder());
    // Files are matched by identity rather than by name, so an old page is skipped however the
    // inputs spell its path. A listed file for which no id can be had is left out of the set.
    for (const std::string& name : out->owned_files())
        if (const std::optional<tool::FileId> id = tool::file_id(out->folder() / name)) exclusions.files.insert(*id);
    const std::vector<tp::PackInput> sprites = gather(inputs, options, exclusions);
    Runtime runtime = make_runtime(options);
    tp::FolderSink sink(*out);
    return to_result(tp::run_job(runtime, sprites, settings, nullptr, sink, to_observer(options.progress)));
}

// The job into memory: nothing is written, and images in memory are never files.
PackResult run_in_memory(std::span<const PackInput> inputs, const PackOptions& options) {
    // Options are translated first, so a wrong one is reported before any input is searched or
    // decoded.
    const tp::PackSettings settings = detail::to_settings(options);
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
        // Without decoded pixels the page keeps an RgbaImage of 0x0 and an empty buffer.
        if (f.pixels) {
            page.pixels.width = f.pixels->width;
            page.pixels.height = f.pixels->height;
            // From pixels back to bytes, the reverse of from_memory: a 2x2 page has 4 elements and
            // becomes 16 bytes.
            page.pixels.pixels.resize(f.pixels->pixels.size() * 4);
            std::memcpy(page.pixels.pixels.data(), f.pixels->pixels.data(), page.pixels.pixels.size());
        }
        page.png = std::move(file);
        result.pages.push_back(std::move(page));
    }
    // to_result filled this with the summary's file names, but a job in memory has put nothing in
    // a folder.
    result.written.clear();
    return result;
}

// A value as the option table reads it.
tool::GivenValue given(const PackValue& v) {
    // Text leaves the switch and is handled by the return at the end, which also covers a kind
    // outside the enum. Lists recurse, so each element keeps its own kind.
    switch (v.kind) {
    case PackValue::Kind::Flag: return tool::GivenValue::of_flag(v.flag);
    case PackValue::Kind::Integer: return tool::GivenValue::of_integer(v.integer);
    case PackValue::Kind::Number: return tool::GivenValue::of_number(v.number);
    case PackValue::Kind::Text: break;
    case PackValue::Kind::List: {
        std::vector<tool::GivenValue> items;
        for (const PackValue& item : v.items) items.push_back(given(item));
        return tool::GivenValue::of_list(std::move(items));
    }
    }
    return tool::GivenValue::of_text(v.text);
}

template <typename T>
PackValue list_of(const std::vector<T>& items) {
    // Each element goes through PackValue's converting constructors, so doubles become Number,
    // int32_t becomes Integer and strings become Text.
    std::vector<PackValue> values(items.begin(), items.end());
    return PackValue::list(std::move(values));
}

template <typename T, std::size_t N>
PackValue list_of(const std::array<T, N>& items) {
    return list_of(std::vector<T>(items.begin(), items.end()));
}

// Keeps a set value typed and turns an unset one into the option's word: a webp_quality of 80
// becomes the Integer 80, an unset one the Text "lossless".
template <typename T>
PackValue or_word(const std::optional<T>& v, const char* word) {
    return v ? PackValue(*v) : PackValue(word);
}

}  // namespace

namespace detail {

// Turns each plain field into a key and value for the same option table that `more` goes through.
// A new field of PackOptions that is an option needs a row here, or it has no effect on the
// settings. The limits are rows too, while threads, library and progress are read straight from
// the options by the job functions.
std::vector<std::pair<std::string, PackValue>> option_fields(const PackOptions& o) {
    // Empty or unset fields are written as words such as "none" or "auto" rather than as empty
    // lists. The braces of max-size select the initializer_list constructor, so the default
    // becomes a List of the Integers 4096 and 4096.
    return {
        {"name", o.name},
        {"format", o.format},
        {"png-level", o.png_level},
        {"preview", o.preview},
        {"scale", list_of(o.scale)},
        {"image-format", list_of(o.image_format)},
        {"texture-container", o.texture_container},
        {"mipmaps", o.mipmaps},
        {"srgb", o.srgb},
        {"astc-effort", o.astc_effort},
        {"png8-quality", list_of(o.png8_quality)},
        {"png8-dither", o.png8_dither ? "on" : "off"},
        {"webp-quality", or_word(o.webp_quality, "lossless")},
        {"trim", o.trim},
        {"alpha-threshold", o.alpha_threshold},
        {"trim-margin", o.trim_margin},
        {"maps", o.maps.empty() ? PackValue("none") : list_of(o.maps)},
        {"strip-extension", or_word(o.strip_extension, "auto")},
        {"prefix", o.prefix},
        {"animations", or_word(o.animations, "auto")},
        {"pivot", o.pivot ? list_of(*o.pivot) : PackValue("none")},
        {"nine-slice", o.nine_slice ? list_of(*o.nine_slice) : PackValue("none")},
        {"max-size", PackValue{o.max_width, o.max_height}},
        {"max-pages", o.max_pages},
        {"pot", o.pot},
        {"square", o.square},
        {"padding", o.padding},
        {"border", o.border},
        {"extrude", o.extrude},
        {"rotate", o.rotate},
        {"effort", o.effort},
        {"animations-on-one-page", o.animations_on_one_page},
        {"alpha-bleed", or_word(o.alpha_bleed, "auto")},
        {"clear-transparent", o.clear_transparent ? PackValue(*o.clear_transparent ? "on" : "off") : PackValue("auto")},
        {"premultiply", o.premultiply},
        {"max-image-side", o.max_image_side},
        {"max-image-pixels", o.max_image_pixels},
        {"max-total-pixels", o.max_total_pixels},
    };
}

tp::PackSettings to_settings(const PackOptions& options) {
    tp::PackSettings settings;
    try {
        for (const auto& [key, value] : option_fields(options)) tp::apply_pack_option(settings, key, given(value));
        for (const auto& [key, value] : options.more) tp::apply_pack_option(settings, key, given(value));
        // Runs once everything is applied, because a check across several options must see the
        // final values and not a state halfway through the table.
        tp::check_pack_settings(settings);
    } catch (const tool::UsageError& e) {
        // Converted here and not left to translating, so that code calling to_settings directly
        // also gets a PackOptionError.
        throw PackOptionError({e.what()});
    }
    return settings;
}

// For a caller that already has its settings. From `run` only the library, threads and progress
// are used; its option fields and `more` are not read, so they must already be reflected in
// `settings`.
PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const tp::PackSettings& settings, const PackOptions& run) {
    return translating([&] { return run_into_folder(inputs, outdir, settings, run); });
}

}  // namespace detail

void handle_interrupts(bool on) { tp::set_signal_cleanup(on); }

PackResult pack(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] { return run_in_memory(inputs, options); });
}

PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const PackOptions& options) {
    // to_settings is evaluated as an argument, before run_into_folder starts, so a wrong option
    // fails without opening or waiting for the folder. It sits inside the lambda so that its
    // errors are translated too.
    return translating([&] { return run_into_folder(inputs, outdir, detail::to_settings(options), options); });
}

std::vector<SpriteRect> tight_rects(std::span<const PackInput> inputs, const PackOptions& options) {
    return translating([&] {
        const tp::PackSettings settings = detail::to_settings(options);
        const std::vector<tp::PackInput> sprites = gather(inputs, options);
        Runtime runtime = make_runtime(options);
        std::vector<std::filesystem::path> files;
        // Images in memory have no file to check, and their path is only a label, so they are left
        // out of the budget check.
        for (const tp::PackInput& sprite : sprites)
            if (!sprite.image) files.push_back(sprite.path);
        tp::check_decode_budget(files, settings.limits, pool_for(runtime.pool()));
        const tp::Decoded decoded = tp::decode_inputs(sprites, settings.limits, pool_for(runtime.pool()));
        // The refs point into decoded.images and own nothing, so `decoded` must stay alive and
        // unchanged until the rectangles have been found.
        std::vector<ImageRef> refs;
        for (const tool::Image& image : decoded.images)
            refs.push_back({image.pixels.data(), image.width, image.height});
        const std::vector<RectInt> rects = runtime.find_tight_rects(refs);
        std::vector<SpriteRect> out;
        // Sprites, refs and rects are read by the same index, which relies on the decoded images
        // being in the order of the sprites, one for each.
        for (std::size_t i = 0; i < refs.size(); ++i) {
            const RectInt& r = rects[i];
            // An image without opaque pixels comes back from the tight-rect job as its own size
            // with an empty extent: 64x32 gives {64, 32, 0, 0}. The x and y are therefore zeroed
            // as well, or 64 and 32 would pass for a position.
            const bool none = r.width <= 0 || r.height <= 0;
            out.push_back({sprites[i].name, refs[i].width, refs[i].height, none ? 0 : r.x, none ? 0 : r.y,
                           none ? 0 : r.width, none ? 0 : r.height});
        }
        return out;
    });
}

}  // namespace quench
