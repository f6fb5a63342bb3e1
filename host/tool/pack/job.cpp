#include "pack/job.hpp"

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "pack/compose.hpp"
#include "pack/pool_for.hpp"
#include "pack/staged_output.hpp"

namespace quench::tool::pack {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

std::vector<Frame> make_frames(const SpriteSet& set, const std::vector<PageLayout>& pages, TrimMode mode,
                               int32_t extrude) {
    struct Where {
        uint32_t page = 0;
        const PlacedItem* item = nullptr;
    };
    std::vector<Where> where(set.regions.size());
    for (uint32_t p = 0; p < pages.size(); ++p) {
        for (const PlacedItem& item : pages[p].items) where[item.item] = {p, &item};
    }
    std::vector<Frame> frames;
    frames.reserve(set.sprites.size());
    for (const Sprite& s : set.sprites) {
        Frame f;
        f.name = s.name;
        f.w = s.rect.width;
        f.h = s.rect.height;
        if (s.region >= 0) {
            const Where& w = where[s.region];
            f.page = w.page;
            f.x = w.item->x + extrude;
            f.y = w.item->y + extrude;
            f.rotated = w.item->rotated;
        }
        if (mode == TrimMode::Crop) {
            f.source_w = f.w, f.source_h = f.h;
        } else {
            f.source_w = s.source_w, f.source_h = s.source_h;
            f.offset_x = s.rect.x, f.offset_y = s.rect.y;
            f.trimmed = mode == TrimMode::Trim && (f.w != s.source_w || f.h != s.source_h);
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

}  // namespace

std::vector<std::string> page_file_names(const PackSettings& settings, std::size_t pages) {
    std::vector<std::string> names;
    for (std::size_t p = 0; p < pages; ++p) {
        names.push_back(pages == 1 ? settings.name + ".png" : settings.name + "-" + std::to_string(p) + ".png");
    }
    return names;
}

std::vector<std::string> data_file_names(const PackSettings& settings, std::size_t pages) {
    if (settings.format == DataFormat::Phaser3 || pages <= 1) return {settings.name + ".json"};
    std::vector<std::string> names;
    for (std::size_t p = 0; p < pages; ++p) names.push_back(settings.name + "-" + std::to_string(p) + ".json");
    return names;
}

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer) {
    const ParallelFor parallel = pool_for(runtime.pool());
    const std::size_t n = inputs.size();
    PackSummary summary;
    summary.sprites = static_cast<uint32_t>(n);

    // Frame names key the data file, so they must be unique.
    {
        std::unordered_map<std::string, std::size_t> seen;
        std::vector<std::string> clashes;
        for (std::size_t i = 0; i < n; ++i) {
            auto [it, fresh] = seen.emplace(inputs[i].name, i);
            if (!fresh) {
                clashes.push_back(inputs[i].path.string() + ": frame name '" + inputs[i].name + "' is already taken by " +
                                  inputs[it->second].path.string());
            }
        }
        if (!clashes.empty()) throw PackError(std::move(clashes));
    }

    // Decode.
    auto start = Clock::now();
    observer.begin("decode", n);
    std::vector<Image> images(n);
    std::vector<std::string> failures(n);
    parallel(n, [&](std::size_t i) {
        try {
            images[i] = decode_png_file(inputs[i].path, settings.limits);
        } catch (const std::exception& e) {
            failures[i] = e.what();
        }
        observer.advance(1);
    });
    std::erase(failures, std::string());
    if (!failures.empty()) throw PackError(std::move(failures));
    int64_t pixels = 0;
    for (const Image& image : images) pixels += int64_t{image.width} * image.height;
    observer.end("decode", since(start), format("%zu sprites, %.1f Mpixel", n, static_cast<double>(pixels) / 1e6));

    // Trim and find duplicates.
    start = Clock::now();
    observer.begin("trim", n);
    std::vector<RectInt> rects;
    if (settings.trim != TrimMode::None) {
        std::vector<ImageRef> refs(n);
        for (std::size_t i = 0; i < n; ++i) refs[i] = {images[i].pixels.data(), images[i].width, images[i].height};
        rects = runtime.find_tight_rects(refs);
    }
    std::vector<std::string> names(n);
    for (std::size_t i = 0; i < n; ++i) names[i] = inputs[i].name;
    const SpriteSet set = make_sprites(images, names, rects, settings.trim, parallel);
    observer.advance(n);
    summary.duplicates = set.duplicates;
    summary.empty = set.empty;
    observer.end("trim", since(start),
                 format("%u empty, %u duplicates, %zu regions", set.empty, set.duplicates, set.regions.size()));

    // Lay out.
    start = Clock::now();
    observer.begin("pack", set.regions.size());
    std::vector<LayoutItem> items;
    items.reserve(set.regions.size());
    for (const Region& r : set.regions) items.push_back({r.w + 2 * settings.extrude, r.h + 2 * settings.extrude});
    std::vector<PageLayout> layout;
    try {
        layout = find_layout(items, settings.layout, parallel);
    } catch (const ItemTooLarge& e) {
        const uint32_t first = set.regions[e.item()].sprite;
        const Sprite& s = set.sprites[first];
        throw PackError({inputs[first].path.string() + ": too large: " + std::to_string(s.rect.width) + "x" +
                         std::to_string(s.rect.height) + " pixels (extrusion " + std::to_string(settings.extrude) +
                         ", border " + std::to_string(settings.layout.border) + ") do not fit on a page of at most " +
                         std::to_string(settings.layout.max_width) + "x" +
                         std::to_string(settings.layout.max_height)});
    }
    observer.advance(set.regions.size());
    int64_t packedArea = 0, pageArea = 0;
    for (const Region& r : set.regions) packedArea += int64_t{r.w} * r.h;
    for (const PageLayout& p : layout) pageArea += int64_t{p.width} * p.height;
    summary.pages = static_cast<uint32_t>(layout.size());
    summary.occupancy = pageArea > 0 ? static_cast<double>(packedArea) / static_cast<double>(pageArea) : 0.0;
    std::string sizes;
    for (const PageLayout& p : layout) sizes += format("%s%dx%d", sizes.empty() ? "" : " ", p.width, p.height);
    observer.end("pack", since(start),
                 format("%zu %s (%s), occupancy %.2f%%", layout.size(), layout.size() == 1 ? "page" : "pages",
                        sizes.c_str(), 100 * summary.occupancy));

    // Compose, encode and write.
    start = Clock::now();
    observer.begin("write", layout.size() + 1);
    const std::vector<std::string> pageNames = page_file_names(settings, layout.size());
    const std::vector<std::string> dataNames = data_file_names(settings, layout.size());
    std::vector<RegionSource> sources;
    sources.reserve(set.regions.size());
    for (const Region& r : set.regions) sources.push_back({&images[r.sprite], set.sprites[r.sprite].rect});
    const BlitFn blit = [&runtime](const Color32* source, const int4& from, const int4& to, int32_t sourceStride,
                                   int32_t outputStride, Color32* output) {
        runtime.blit(source, from, to, sourceStride, outputStride, output);
    };
    int64_t bytes = 0;
    try {
        StagedOutput out(outdir);
        std::vector<Image> pages;
        for (const PageLayout& p : layout) {
            pages.push_back(compose_page(p, sources, settings.extrude, settings.layout.padding, blit, parallel));
        }
        std::vector<std::vector<uint8_t>> encoded(pages.size());
        parallel(pages.size(), [&](std::size_t p) {
            encoded[p] = encode_png(pages[p], settings.png_level);
            out.add(pageNames[p], encoded[p]);
            observer.advance(1);
        });
        std::vector<PageInfo> info;
        for (std::size_t p = 0; p < layout.size(); ++p) info.push_back({pageNames[p], layout[p].width, layout[p].height});
        const std::vector<Frame> frames = make_frames(set, layout, settings.trim, settings.extrude);
        for (const DataFile& d : write_data_files(settings.format, frames, info, dataNames)) {
            out.add(d.name, std::span(reinterpret_cast<const uint8_t*>(d.text.data()), d.text.size()));
            bytes += static_cast<int64_t>(d.text.size());
        }
        out.commit();
        observer.advance(1);
        for (const auto& e : encoded) bytes += static_cast<int64_t>(e.size());
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    } catch (const ImageError& e) {
        throw PackError({e.what()});
    }
    summary.files = pageNames;
    summary.files.insert(summary.files.end(), dataNames.begin(), dataNames.end());
    observer.end("write", since(start), format("%zu files, %.1f KiB", summary.files.size(), static_cast<double>(bytes) / 1024));
    return summary;
}

}  // namespace quench::tool::pack
