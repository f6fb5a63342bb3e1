#include "pack/job.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "image/decode_files.hpp"
#include "pack/animation_pages.hpp"
#include "pack/conventions.hpp"
#include "pack/page_pixels.hpp"
#include "pixels/maps.hpp"
#include "pixels/resample.hpp"
#include "pixels/visible.hpp"

namespace quench::tool::pack {

void FolderSink::begin(std::span<const PackInput> read, std::span<const std::string> names,
                       const ParallelFor& parallel) {
    refuse_replacing_inputs(out_, read, names, parallel);
}

void FolderSink::add(const OutputFile& file, const Image*) {
    try {
        out_.add(file.name, file.bytes, file.role);
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
}

std::unique_ptr<FileWriter> JobSink::open(const std::string& name, FileRole role, const Image* pixels) {
    class Collected final : public FileWriter {
    public:
        Collected(JobSink& sink, const std::string& name, FileRole role, const Image* pixels)
            : sink_(sink), file_{name, {}, role}, pixels_(pixels) {}
        void append(std::span<const uint8_t> bytes) override {
            file_.bytes.insert(file_.bytes.end(), bytes.begin(), bytes.end());
        }
        void close() override { sink_.add(file_, pixels_); }

    private:
        JobSink& sink_;
        OutputFile file_;
        const Image* pixels_;
    };
    return std::make_unique<Collected>(*this, name, role, pixels);
}

std::unique_ptr<FileWriter> FolderSink::open(const std::string& name, FileRole role, const Image*) {
    class Staged final : public FileWriter {
    public:
        explicit Staged(std::unique_ptr<StagedOutput::File> file) : file_(std::move(file)) {}
        void append(std::span<const uint8_t> bytes) override {
            try {
                file_->append(bytes);
            } catch (const OutputError& e) {
                throw PackError({e.what()});
            }
        }
        void close() override {
            try {
                file_->close();
            } catch (const OutputError& e) {
                throw PackError({e.what()});
            }
        }

    private:
        std::unique_ptr<StagedOutput::File> file_;
    };
    try {
        return std::make_unique<Staged>(out_.open_file(name, role));
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
}

void FolderSink::commit() {
    try {
        out_.commit();
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
}

void MemorySink::begin(std::span<const PackInput>, std::span<const std::string> names, const ParallelFor&) {
    files_.clear();
    for (const std::string& name : names) files_.push_back({{name, {}}, std::nullopt});
}

void MemorySink::add(const OutputFile& file, const Image* pixels) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto at = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.file.name == file.name; });
    if (at == files_.end()) {
        files_.push_back({file, std::nullopt});
        if (pixels != nullptr) files_.back().pixels = *pixels;
        return;
    }
    at->file.bytes = file.bytes;
    if (pixels != nullptr) at->pixels = *pixels;
}

namespace {

// Gives the memory of freed images back to the system: the decoded inputs
// were freed on the worker threads, whose malloc arenas would keep it for
// the rest of the job.
void return_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

using Clock = std::chrono::steady_clock;

// Seconds on a steady clock, so a change of the system time cannot distort a phase's duration.
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Pixels held at once by the phases that go through the inputs or the pages
// a part at a time: inputs decoded and cut, page pixels composed and encoded
// (one 4096x4096 page, or several smaller ones, so that small pages still
// give every thread strips to encode).
constexpr int64_t kPixelBytesInFlight = int64_t{64} << 20;

std::string format(const char* fmt, auto... args) {
    // snprintf cuts a longer line at 255 characters, so a long list of page sizes shortens the
    // stats line instead of overrunning the buffer. Strings must be passed as c_str(), since the
    // arguments go through C varargs.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

// The sprites among the inputs, and for each map suffix the map file of each
// sprite. A map file is not a sprite; a map without its sprite, or a sprite
// without one of its maps, is an error naming the file.
struct SpritesAndMaps {
    std::vector<PackInput> sprites;
    std::vector<std::vector<PackInput>> maps;  // maps[m][i]: suffix m of sprite i
};
SpritesAndMaps split_inputs(std::span<const PackInput> inputs, const std::vector<std::string>& suffixes) {
    SpritesAndMaps out;
    if (suffixes.empty()) {
        out.sprites.assign(inputs.begin(), inputs.end());
        return out;
    }
    std::vector<std::string> errors;
    for (const PackInput& in : inputs)
        if (in.image) errors.push_back(in.path.string() + ": an image in memory has no map files (--maps needs files)");
    if (!errors.empty()) throw PackError(std::move(errors));
    std::vector<std::filesystem::path> paths;
    for (const PackInput& in : inputs) paths.push_back(in.path);
    pixels::MapSplit split = pixels::split_maps(paths, suffixes);
    out.maps.resize(suffixes.size());
    for (std::size_t i : split.sprites) {
        out.sprites.push_back(inputs[i]);
        for (std::size_t m = 0; m < suffixes.size(); ++m) {
            const std::filesystem::path map = pixels::map_path(inputs[i].path, suffixes[m]);
            std::error_code ec;
            if (!std::filesystem::exists(map, ec))
                split.errors.push_back(map.string() + ": missing: the map ('" + suffixes[m] + "') of " +
                                       inputs[i].path.string());
            out.maps[m].push_back({map, inputs[i].name});
        }
    }
    if (!split.errors.empty()) throw PackError(std::move(split.errors));
    return out;
}

// One scale variant: its sprites, their layout, kept until its pages are written.
struct Variant {
    double scale = 1;
    PackSettings settings;              // named for the variant, with its scale alone
    std::span<const PackInput> inputs;  // the job's, or `scaled` when it has nine-slice borders to scale
    std::vector<PackInput> scaled;      // nine-slice borders scaled with the sprites
    PreparedJob job;
    LaidOut laidOut;
};

Decoded resample_all(const Decoded& decoded, double scale, const ParallelFor& parallel) {
    Decoded out;
    out.images.resize(decoded.images.size());
    parallel(decoded.images.size(), [&](std::size_t i) { out.images[i] = pixels::resample(decoded.images[i], scale); });
    for (const std::vector<Image>& map : decoded.maps) {
        // This reference points into out.maps and would dangle after the next emplace_back, so the
        // parallel loop has to finish within this iteration.
        std::vector<Image>& scaled = out.maps.emplace_back(map.size());
        parallel(map.size(), [&](std::size_t i) { scaled[i] = pixels::resample(map[i], scale); });
    }
    // Summed after the parallel loop, on one thread, so no atomic is needed. Maps are not counted.
    for (const Image& image : out.images) out.pixels += int64_t{image.width} * image.height;
    return out;
}

// Whether a cache's prepared sprite can stand for the sprite: whole, and with
// one set of pixels per map.
bool whole_prepared(const PreparedSprite& p, std::size_t maps) {
    const RectInt& r = p.rect;
    if (r.width < 0 || r.height < 0 || r.x < 0 || r.y < 0 || int64_t{r.x} + r.width > p.source_w ||
        int64_t{r.y} + r.height > p.source_h || p.maps.size() != maps)
        return false;
    const std::size_t count = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height);
    if (p.pixels.size() != count) return false;
    return std::all_of(p.maps.begin(), p.maps.end(), [&](const std::vector<Color32>& m) { return m.size() == count; });
}

// The decode phase for the sprites `which` (indices into `inputs`, of modes
// `modes`) and their maps: decoded, map sizes checked, transparent colour
// cleared, and cut for every variant. The inputs are decoded and cut about
// kPixelBytesInFlight at a time, each batch's decoded pixels let go (and given
// back to the system) before the next batch is decoded, so that the decoded
// copies of all the inputs are never held together.
struct CutSprites {
    std::vector<std::vector<PreparedSprite>> made;  // made[v][k]: variant v of sprite which[k]
    int64_t pixels = 0;                             // decoded
};
CutSprites decode_and_cut(Runtime& runtime, std::span<const PackInput> inputs,
                          std::span<const std::vector<PackInput>> maps, std::span<const std::size_t> which,
                          std::span<const TrimMode> modes, std::span<const Variant> variants,
                          const PackSettings& settings, const ParallelFor& parallel, const PackObserver& observer) {
    // The budget covers every image the job holds: each sprite and map as
    // decoded and its resampled copy for each scale but 1.
    std::vector<std::filesystem::path> files;
    std::vector<std::size_t> owner;  // owner[f]: the sprite (index into `which`) of files[f]
    std::vector<int64_t> cost(which.size(), 0);
    for (std::size_t k = 0; k < which.size(); ++k) {
        const std::size_t i = which[k];
        const auto add = [&](const PackInput& in) {
            if (in.image) {
                cost[k] += static_cast<int64_t>(in.image->pixels.size());
            } else {
                files.push_back(in.path);
                owner.push_back(k);
            }
        };
        add(inputs[i]);
        for (const std::vector<PackInput>& all : maps) add(all[i]);
    }
    double copies = 1;
    for (const double scale : settings.pixels.scales)
        if (scale != 1.0) copies += scale * scale;
    // An image too large for the limits fails the job before anything is decoded.
    const std::vector<int64_t> headerPixels = check_decode_budget(files, settings.limits, parallel, copies);
    for (std::size_t f = 0; f < files.size(); ++f) cost[owner[f]] += headerPixels[f];

    const pixels::TrimRules rules{settings.pixels.alpha_threshold, settings.pixels.trim_margin};
    CutSprites out;
    out.made.resize(variants.size());
    for (std::vector<PreparedSprite>& made : out.made) made.reserve(which.size());
    // Every batch is decoded so that every failing input is reported; once
    // one has failed, nothing more is cut.
    std::vector<std::string> failures;
    const auto decode_noting = [&](std::span<const PackInput> batch) -> std::optional<Decoded> {
        try {
            return decode_inputs(batch, settings.limits, parallel, observer);
        } catch (const PackError& e) {
            failures.insert(failures.end(), e.messages().begin(), e.messages().end());
            return std::nullopt;
        }
    };
    for (std::size_t first = 0; first < which.size();) {
        std::size_t end = first;
        for (int64_t bytes = 0; end < which.size() && (end == first || bytes + 4 * cost[end] <= kPixelBytesInFlight);)
            bytes += 4 * cost[end++];
        const std::span<const std::size_t> batch = which.subspan(first, end - first);
        first = end;
        std::vector<PackInput> sprites;
        for (std::size_t i : batch) sprites.push_back(inputs[i]);
        std::optional<Decoded> read = decode_noting(sprites);
        if (!read || !failures.empty()) continue;
        Decoded& decoded = *read;
        for (const std::vector<PackInput>& all : maps) {
            std::vector<PackInput> mapInputs;
            for (std::size_t i : batch) mapInputs.push_back(all[i]);
            std::optional<Decoded> map = decode_noting(mapInputs);
            if (!map) continue;
            for (std::size_t k = 0; k < batch.size(); ++k) {
                const Image &a = decoded.images[k], &b = map->images[k];
                if (a.width != b.width || a.height != b.height)
                    failures.push_back(mapInputs[k].path.string() + ": " + std::to_string(b.width) + "x" +
                                       std::to_string(b.height) + ", but its sprite " + sprites[k].path.string() +
                                       " is " + std::to_string(a.width) + "x" + std::to_string(a.height));
            }
            decoded.maps.push_back(std::move(map->images));
        }
        if (!failures.empty()) continue;
        out.pixels += decoded.pixels;
        if (settings.pixels.clears_transparent()) {
            parallel(batch.size(), [&](std::size_t k) {
                pixels::clear_transparent(pixels::whole(decoded.images[k]));
                for (std::vector<Image>& map : decoded.maps) pixels::clear_transparent(pixels::whole(map[k]));
            });
        }
        const std::span<const TrimMode> batchModes = modes.subspan(batch.data() - which.data(), batch.size());
        for (std::size_t v = 0; v < variants.size(); ++v) {
            std::optional<Decoded> scaled;
            if (variants[v].scale != 1.0) scaled = resample_all(decoded, variants[v].scale, parallel);
            // Resampled images are this variant's alone; the decoded ones are
            // needed until the last variant has been cut from them.
            std::vector<PreparedSprite> made = prepare_sprites(runtime, scaled ? *scaled : decoded, batchModes, rules,
                                                               parallel, scaled || v + 1 == variants.size());
            for (PreparedSprite& p : made) out.made[v].push_back(std::move(p));
        }
        read.reset();
        return_freed_memory();
    }
    if (!failures.empty()) throw PackError(std::move(failures));
    return out;
}

}  // namespace

std::unique_ptr<StagedOutput> open_pack_output(const std::filesystem::path& outdir, const PackSettings& settings,
                                               std::function<void(const std::filesystem::path&)> on_wait,
                                               std::function<void(const std::string&)> on_warning) {
    try {
        StagedOutput::Options options;
        options.set = settings.name;
        options.on_wait = std::move(on_wait);
        options.on_warning = std::move(on_warning);
        return std::make_unique<StagedOutput>(outdir, std::move(options));
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
}

PackSummary run_job(Runtime& runtime, std::span<const PackInput> source, const PackSettings& given, PhaseCache* cache,
                    JobSink& sink, const PackObserver& observer) {
    const PackSettings settings = with_conventions(given);
    const ParallelFor parallel = pool_for(runtime.pool());
    const pixels::PixelSettings& px = settings.pixels;
    // A template that cannot be read fails before any work.
    const std::unique_ptr<formats::Exporter> exporter = open_exporter(settings);
    SpritesAndMaps split = split_inputs(source, px.maps);
    const std::vector<PackInput> inputs = named_inputs(split.sprites, settings);
    split.sprites = {};  // each input's path and name are held once per copy
    const std::size_t n = inputs.size();
    check_frame_names(inputs);
    std::vector<TrimMode> modes(n);
    for (std::size_t i = 0; i < n; ++i) modes[i] = inputs[i].trim.value_or(settings.trim);

    PackSummary summary;
    summary.sprites = static_cast<uint32_t>(n);
    const auto ended = [&](const char* phase, Clock::time_point start, const std::string& stats) {
        const double seconds = since(start);
        summary.phases.push_back({phase, seconds});
        observer.end(phase, seconds, stats);
    };

    // Each variant is trimmed and laid out on its own: the same frame names,
    // its own regions and pages.
    std::vector<Variant> variants(px.scales.size());
    const bool fourGrid = settings.format.format->capabilities.texture_levels_on_4x4;
    // Only nine-slice borders differ between the variants' inputs.
    const bool borders = std::any_of(inputs.begin(), inputs.end(), [](const PackInput& in) { return in.nine_slice; });
    for (std::size_t v = 0; v < variants.size(); ++v) {
        Variant& variant = variants[v];
        variant.scale = px.scales[v];
        variant.settings = settings;
        variant.settings.name += pixels::variant_suffix(variant.scale);
        variant.settings.pixels.scales = {variant.scale};
        // GPU pages end in whole blocks: the limits are rounded down to
        // multiples of the block sides, the pages laid out up to them.
        if (const pixels::SideMultiples m = pixels::page_side_multiples(px, fourGrid); !settings.layout.pot) {
            LayoutOptions& l = variant.settings.layout;
            if (l.max_width >= m.width) l.max_width -= l.max_width % m.width;
            if (l.max_height >= m.height) l.max_height -= l.max_height % m.height;
        }
        variant.inputs = inputs;
        if (variant.scale == 1.0 || !borders) continue;
        variant.scaled = inputs;
        variant.inputs = variant.scaled;
        for (PackInput& in : variant.scaled) {
            if (!in.nine_slice) continue;
            formats::Borders& b = *in.nine_slice;
            for (int32_t* side : {&b.left, &b.top, &b.right, &b.bottom})
                *side = static_cast<int32_t>(std::lround(*side * variant.scale));
        }
    }

    // What the cache knows: a sprite is decoded unless every variant of it is known.
    std::vector<std::vector<PreparedSprite>> prepared(variants.size(), std::vector<PreparedSprite>(n));
    std::vector<std::size_t> missing;
    if (cache != nullptr) cache->begin(inputs, split.maps, modes, settings);
    for (std::size_t i = 0; i < n; ++i) {
        bool known = cache != nullptr;
        for (std::size_t v = 0; known && v < variants.size(); ++v) {
            std::optional<PreparedSprite> p = cache->find_prepared(v, i);
            known = p && whole_prepared(*p, px.maps.size());
            if (known) prepared[v][i] = std::move(*p);
        }
        if (!known) missing.push_back(i);
    }
    summary.decoded = static_cast<uint32_t>(missing.size());

    auto start = Clock::now();
    observer.begin("decode", missing.size() * (1 + px.maps.size()));
    std::vector<TrimMode> missingModes;
    for (std::size_t i : missing) missingModes.push_back(modes[i]);
    CutSprites cut =
        decode_and_cut(runtime, inputs, split.maps, missing, missingModes, variants, settings, parallel, observer);
    ended("decode", start,
          missing.size() == n ? format("%zu sprites, %.1f Mpixel", n, static_cast<double>(cut.pixels) / 1e6)
                              : format("%zu of %zu sprites decoded, %.1f Mpixel", missing.size(), n,
                                       static_cast<double>(cut.pixels) / 1e6));

    std::size_t totalPages = 0;
    for (std::size_t v = 0; v < variants.size(); ++v) {
        Variant& variant = variants[v];
        const std::string label = variants.size() > 1 ? variant.settings.name + ": " : "";

        start = Clock::now();
        observer.begin("trim", n);
        for (std::size_t k = 0; k < missing.size(); ++k) {
            if (cache != nullptr) cache->keep_prepared(v, missing[k], cut.made[v][k]);
            prepared[v][missing[k]] = std::move(cut.made[v][k]);
        }
        cut.made[v] = {};
        // From here on the variant needs only the pixels it packs.
        variant.job = prepared_job(variant.inputs, std::move(prepared[v]), modes, settings.trim, parallel);
        const SpriteSet& set = variant.job.framing.set;
        observer.advance(n);
        if (v == 0) {
            summary.duplicates = set.duplicates;
            summary.empty = set.empty;
        }
        ended("trim", start,
              format("%s%u empty, %u duplicates, %zu regions", label.c_str(), set.empty, set.duplicates,
                     set.regions.size()));

        start = Clock::now();
        // The search's candidates are counted; their number is not known ahead.
        observer.begin("pack", 0);
        const std::vector<LayoutItem> items = layout_items(variant.job.framing, variant.settings);
        std::string how;
        std::optional<std::vector<PageLayout>> known;
        // A kept layout does not know the animations; one that keeps them together is made afresh.
        if (cache != nullptr && !settings.animations_on_one_page)
            known = cache->find_layout(v, variant.job.framing, items, variant.settings, how);
        variant.laidOut = known ? laid_out_from(std::move(*known), variant.job.framing, variant.settings)
                                : lay_out(variant.inputs, variant.job.framing, variant.settings, parallel, observer);
        if (!settings.layout.pot) round_page_sides(variant.laidOut, pixels::page_side_multiples(px, fourGrid));
        if (cache != nullptr) cache->keep_layout(v, variant.job.framing, items, variant.laidOut, variant.settings);
        if (settings.max_pages != 0 && variant.laidOut.pages.size() > settings.max_pages)
            throw PackError({label + format("the sprites need %zu pages of up to %dx%d, more than --max-pages %u",
                                            variant.laidOut.pages.size(), settings.layout.max_width,
                                            settings.layout.max_height, settings.max_pages)});
        const formats::Atlas atlas = make_atlas(variant.inputs, variant.job.framing, variant.laidOut, variant.settings);
        if (const std::optional<std::string> splitWarning = split_animations_warning(atlas, variant.settings))
            observer.warning(variant.settings.name + ": " + *splitWarning);
        if (v == 0) {
            for (const formats::Animation& a : atlas.animations) {
                AnimationSummary& kept = summary.animations.emplace_back(AnimationSummary{a.name, {}});
                for (uint32_t f : a.frames) kept.frames.push_back(atlas.frames[f].name);
            }
            summary.frames = make_frames(variant.inputs, set, variant.laidOut, settings.trim);
            summary.occupancy = variant.laidOut.occupancy();
        }
        totalPages += variant.laidOut.pages.size();
        std::string sizes;
        for (const PageLayout& p : variant.laidOut.pages)
            sizes += format("%s%dx%d", sizes.empty() ? "" : " ", p.width, p.height);
        ended("pack", start,
              label + (how.empty() ? "" : how + "; ") +
                  format("%zu %s (%s), occupancy %.2f%%", variant.laidOut.pages.size(),
                         variant.laidOut.pages.size() == 1 ? "page" : "pages", sizes.c_str(),
                         100 * variant.laidOut.occupancy()));
    }
    summary.pages = static_cast<uint32_t>(totalPages);

    // Composing, encoding and writing report as one phase: its progress counts
    // the pages encoded, then the commit. The pages are composed, encoded and
    // handed to the sink a few at a time, so only those in flight are ever held.
    start = Clock::now();
    // Every page format is an atlas of its own on the variant's layout.
    const std::size_t formatCount = px.image_formats.size();
    observer.begin("write", totalPages * formatCount + 1);
    std::vector<std::string> names;
    for (const Variant& v : variants)
        for (const PackSettings& f : format_settings(v.settings))
            for (std::string& name : atlas_file_names(v.laidOut, f, *exporter)) names.push_back(std::move(name));
    {
        // Maps are inputs too: no output may replace one.
        std::vector<PackInput> read(inputs.begin(), inputs.end());
        for (const std::vector<PackInput>& mapInputs : split.maps)
            read.insert(read.end(), mapInputs.begin(), mapInputs.end());
        sink.begin(read, names, parallel);
    }
    const auto hand = [&](const std::vector<OutputFile>& files) {
        parallel(files.size(), [&](std::size_t i) { sink.add(files[i], nullptr); });
        for (const OutputFile& f : files) summary.bytes += static_cast<int64_t>(f.bytes.size());
    };
    for (Variant& v : variants) {
        const std::vector<PackSettings> formatSets = format_settings(v.settings);
        const std::size_t pageCount = v.laidOut.pages.size();
        // The data files need only the layout: with more than one thread they
        // are made and handed to the sink beside the pages, on a thread of
        // their own (the pool's are encoding); their error, if any, comes
        // after the pages' as before. The commit puts them in place after the
        // pages, whenever they were staged.
        int64_t dataBytes = 0;
        std::exception_ptr dataError;
        const auto make_data = [&] {
            try {
                for (const PackSettings& f : formatSets)
                    for (const OutputFile& file : encode_data_files(v.inputs, v.job.framing, v.laidOut, f, *exporter)) {
                        sink.add(file, nullptr);
                        dataBytes += static_cast<int64_t>(file.bytes.size());
                    }
            } catch (...) {
                dataError = std::current_exception();
            }
        };
        // Joined however the pages end (a jthread joins as it goes), before anything it reads goes.
        std::jthread dataThread;
        if (runtime.pool().size() > 1)
            dataThread = std::jthread(make_data);
        else
            make_data();
        for (std::size_t first = 0; first < pageCount;) {
            std::size_t end = first;
            for (int64_t inFlight = 0; end < pageCount && (end == first || inFlight < kPixelBytesInFlight); ++end)
                inFlight += int64_t{v.laidOut.pages[end].width} * v.laidOut.pages[end].height *
                            int64_t{sizeof(Color32)} * static_cast<int64_t>(1 + px.maps.size());
            LaidOut group = v.laidOut;
            group.pages.assign(v.laidOut.pages.begin() + static_cast<std::ptrdiff_t>(first),
                               v.laidOut.pages.begin() + static_cast<std::ptrdiff_t>(end));
            Composed composed = compose_pages(runtime, v.job.pixels, v.job.composing, group, parallel);
            // Each region lies on one page: once its page is composed its pixels are let go, so the
            // trimmed pixels shrink as the pages are written.
            for (const PageLayout& page : group.pages)
                for (const PlacedItem& item : page.items) {
                    const std::size_t sprite = v.job.composing.set.regions[item.item].sprite;
                    v.job.pixels.images[sprite] = {};
                    for (std::vector<Image>& map : v.job.pixels.maps) map[sprite] = {};
                }
            return_freed_memory();
            treat_pages(composed.pages, v.job.composing, group, px, parallel);
            // Maps are bled by their own alpha but never premultiplied: their
            // channels are data (directions, masks), not colour over alpha.
            for (std::vector<Image>& pages : composed.maps)
                bleed_pages(pages, v.job.composing, group, px.alpha_bleed.value_or(0), parallel);
            for (const PackSettings& f : formatSets) {
                if (f.pixels.image_formats.front().kind == pixels::ImageFormat::Png) {
                    // PNG pages hold their images exactly: each goes to the sink with its
                    // pixels, written as its strips are encoded.
                    std::vector<const Image*> pixels;
                    for (const Image& page : composed.pages) pixels.push_back(&page);
                    for (const std::vector<Image>& map : composed.maps)
                        for (const Image& page : map) pixels.push_back(&page);
                    summary.bytes += write_png_pages(
                        composed, f, first, pageCount, parallel,
                        [&](std::size_t i, const std::string& name) {
                            return sink.open(name, FileRole::Page, pixels[i]);
                        },
                        observer);
                    continue;
                }
                hand(encode_pages(composed, f, first, pageCount, parallel, observer));
            }
            first = end;
        }
        if (dataThread.joinable()) dataThread.join();
        if (dataError) std::rethrow_exception(dataError);
        summary.bytes += dataBytes;
        v.job = {};
    }
    sink.commit();
    if (cache != nullptr) cache->committed();
    observer.advance(1);
    summary.files = names;
    ended("write", start,
          format("%zu files, %.1f KiB", summary.files.size(), static_cast<double>(summary.bytes) / 1024));
    return summary;
}

}  // namespace quench::tool::pack
