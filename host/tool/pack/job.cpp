#include "pack/job.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "pack/page_pixels.hpp"
#include "pixels/maps.hpp"
#include "pixels/resample.hpp"
#include "pixels/visible.hpp"

namespace quench::tool::pack {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Page pixels composed and encoded at once: one 4096x4096 page, or several
// smaller ones, so that small pages still give every thread strips to encode.
constexpr int64_t kPageBytesInFlight = int64_t{64} << 20;

std::string format(const char* fmt, auto... args) {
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

// One scale variant's sprites and layout, kept until the pages are written.
struct Variant {
    PackSettings settings;          // named for the variant
    std::vector<PackInput> inputs;  // nine-slice borders scaled with the sprites
    std::optional<Decoded> scaled;  // the resampled images, unless the scale is 1
    Trimmed trimmed;
    LaidOut laidOut;
};

Decoded resample_all(const Decoded& decoded, double scale, const ParallelFor& parallel) {
    Decoded out;
    out.images.resize(decoded.images.size());
    parallel(decoded.images.size(), [&](std::size_t i) { out.images[i] = pixels::resample(decoded.images[i], scale); });
    for (const std::vector<Image>& map : decoded.maps) {
        std::vector<Image>& scaled = out.maps.emplace_back(map.size());
        parallel(map.size(), [&](std::size_t i) { scaled[i] = pixels::resample(map[i], scale); });
    }
    for (const Image& image : out.images) out.pixels += int64_t{image.width} * image.height;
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

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer) {
    const std::unique_ptr<StagedOutput> out = open_pack_output(outdir, settings);
    return run_pack(runtime, inputs, settings, *out, observer);
}

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> allInputs, const PackSettings& settings,
                     StagedOutput& out, const PackObserver& observer) {
    const ParallelFor parallel = pool_for(runtime.pool());
    const pixels::PixelSettings& px = settings.pixels;
    // A template that cannot be read fails before any work.
    const std::unique_ptr<formats::Exporter> exporter = open_exporter(settings);
    const SpritesAndMaps split = split_inputs(allInputs, px.maps);
    const std::vector<PackInput> inputs = named_inputs(split.sprites, settings);
    const std::size_t n = inputs.size();
    PackSummary summary;
    summary.sprites = static_cast<uint32_t>(n);
    check_frame_names(inputs);

    auto start = Clock::now();
    observer.begin("decode", n * (1 + px.maps.size()));
    Decoded decoded = decode_inputs(inputs, settings.limits, parallel, observer);
    {
        std::vector<std::string> failures;
        for (const std::vector<PackInput>& mapInputs : split.maps) {
            Decoded map = decode_inputs(mapInputs, settings.limits, parallel, observer);
            for (std::size_t i = 0; i < n; ++i) {
                const Image &a = decoded.images[i], &b = map.images[i];
                if (a.width != b.width || a.height != b.height)
                    failures.push_back(mapInputs[i].path.string() + ": " + std::to_string(b.width) + "x" +
                                       std::to_string(b.height) + ", but its sprite " + inputs[i].path.string() +
                                       " is " + std::to_string(a.width) + "x" + std::to_string(a.height));
            }
            decoded.maps.push_back(std::move(map.images));
        }
        if (!failures.empty()) throw PackError(std::move(failures));
    }
    if (px.clears_transparent()) {
        parallel(n, [&](std::size_t i) {
            pixels::clear_transparent(pixels::whole(decoded.images[i]));
            for (std::vector<Image>& map : decoded.maps) pixels::clear_transparent(pixels::whole(map[i]));
        });
    }
    observer.end("decode", since(start),
                 format("%zu sprites, %.1f Mpixel", n, static_cast<double>(decoded.pixels) / 1e6));

    // Each variant trimmed and laid out on its own: the same frame names, its
    // own regions and pages.
    std::vector<Variant> variants;
    const pixels::TrimRules rules{px.alpha_threshold, px.trim_margin};
    std::size_t totalPages = 0;
    for (const double scale : px.scales) {
        Variant& v = variants.emplace_back();
        v.settings = settings;
        v.settings.name += pixels::variant_suffix(scale);
        v.settings.pixels.scales = {scale};
        v.inputs = inputs;
        if (scale != 1.0) {
            for (PackInput& in : v.inputs) {
                if (!in.nine_slice) continue;
                formats::Borders& b = *in.nine_slice;
                for (int32_t* side : {&b.left, &b.top, &b.right, &b.bottom})
                    *side = static_cast<int32_t>(std::lround(*side * scale));
            }
        }
        const std::string label = px.scales.size() > 1 ? v.settings.name + ": " : "";

        start = Clock::now();
        observer.begin("trim", n);
        if (scale != 1.0) v.scaled = resample_all(decoded, scale, parallel);
        const Decoded& images = v.scaled ? *v.scaled : decoded;
        v.trimmed = trim_sprites(runtime, inputs, images, settings.trim, parallel, rules);
        const SpriteSet& set = v.trimmed.set;
        observer.advance(n);
        if (variants.size() == 1) {
            summary.duplicates = set.duplicates;
            summary.empty = set.empty;
        }
        observer.end("trim", since(start),
                     format("%s%u empty, %u duplicates, %zu regions", label.c_str(), set.empty, set.duplicates,
                            set.regions.size()));

        start = Clock::now();
        observer.begin("pack", set.regions.size());
        v.laidOut = lay_out(inputs, v.trimmed, v.settings, parallel);
        if (variants.size() == 1) summary.frames = make_frames(v.inputs, v.trimmed.set, v.laidOut, settings.trim);
        observer.advance(set.regions.size());
        totalPages += v.laidOut.pages.size();
        if (variants.size() == 1) summary.occupancy = v.laidOut.occupancy();
        std::string sizes;
        for (const PageLayout& p : v.laidOut.pages)
            sizes += format("%s%dx%d", sizes.empty() ? "" : " ", p.width, p.height);
        observer.end(
            "pack", since(start),
            format("%s%zu %s (%s), occupancy %.2f%%", label.c_str(), v.laidOut.pages.size(),
                   v.laidOut.pages.size() == 1 ? "page" : "pages", sizes.c_str(), 100 * v.laidOut.occupancy()));
    }
    summary.pages = static_cast<uint32_t>(totalPages);

    // From here on each variant needs only the pixels it packs.
    const auto onDecoded =
        std::count_if(variants.begin(), variants.end(), [](const Variant& v) { return !v.scaled.has_value(); });
    for (Variant& v : variants) {
        if (v.scaled) {
            keep_sprite_pixels(*v.scaled, v.trimmed, parallel);
        } else if (onDecoded == 1) {
            keep_sprite_pixels(decoded, v.trimmed, parallel);
        }
    }
    if (onDecoded == 0) decoded = {};

    // Composing, encoding and writing report as one phase: its progress counts
    // the pages encoded, then the commit. The pages are composed, encoded and
    // staged a few at a time, so only those in flight are ever held.
    start = Clock::now();
    observer.begin("write", totalPages + 1);
    // Maps are inputs too: no output may replace one.
    std::vector<PackInput> read(inputs.begin(), inputs.end());
    for (const std::vector<PackInput>& mapInputs : split.maps)
        read.insert(read.end(), mapInputs.begin(), mapInputs.end());
    std::vector<std::string> names;
    for (const Variant& v : variants)
        for (std::string& name : atlas_file_names(v.laidOut, v.settings, *exporter)) names.push_back(std::move(name));
    refuse_replacing_inputs(out, read, names);
    int64_t bytes = 0;
    const auto stage = [&](const std::vector<OutputFile>& files) {
        try {
            parallel(files.size(), [&](std::size_t i) { out.add(files[i].name, files[i].bytes, files[i].role); });
        } catch (const OutputError& e) {
            throw PackError({e.what()});
        }
        for (const OutputFile& f : files) bytes += static_cast<int64_t>(f.bytes.size());
    };
    for (Variant& v : variants) {
        const Decoded& images = v.scaled ? *v.scaled : decoded;
        const std::size_t pageCount = v.laidOut.pages.size();
        for (std::size_t first = 0; first < pageCount;) {
            std::size_t end = first;
            for (int64_t inFlight = 0; end < pageCount && (end == first || inFlight < kPageBytesInFlight); ++end)
                inFlight += int64_t{v.laidOut.pages[end].width} * v.laidOut.pages[end].height *
                            int64_t{sizeof(Color32)} * static_cast<int64_t>(1 + px.maps.size());
            LaidOut group = v.laidOut;
            group.pages.assign(v.laidOut.pages.begin() + static_cast<std::ptrdiff_t>(first),
                               v.laidOut.pages.begin() + static_cast<std::ptrdiff_t>(end));
            Composed composed = compose_pages(runtime, images, v.trimmed, group, parallel);
            treat_pages(composed.pages, v.trimmed, group, px, parallel);
            // Maps are bled by their own alpha but never premultiplied: their
            // channels are data (directions, masks), not colour over alpha.
            for (std::vector<Image>& pages : composed.maps)
                bleed_pages(pages, v.trimmed, group, px.alpha_bleed, parallel);
            const std::vector<OutputFile> files =
                encode_pages(composed, v.settings, first, pageCount, parallel, observer);
            composed = {};
            stage(files);
            first = end;
        }
        stage(encode_data_files(v.inputs, v.trimmed, v.laidOut, v.settings, *exporter));
        v.scaled.reset();
    }
    try {
        out.commit();
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
    observer.advance(1);
    summary.files = names;
    observer.end("write", since(start),
                 format("%zu files, %.1f KiB", summary.files.size(), static_cast<double>(bytes) / 1024));
    return summary;
}

}  // namespace quench::tool::pack
