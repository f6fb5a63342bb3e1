#include "pack/phases.hpp"

#include <unordered_map>

#include "image/decode_files.hpp"
#include "pack/staged_output.hpp"

namespace quench::tool::pack {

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

void check_frame_names(std::span<const PackInput> inputs) {
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::string> clashes;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        auto [it, fresh] = seen.emplace(inputs[i].name, i);
        if (!fresh) {
            clashes.push_back(inputs[i].path.string() + ": frame name '" + inputs[i].name + "' is already taken by " +
                              inputs[it->second].path.string());
        }
    }
    if (!clashes.empty()) throw PackError(std::move(clashes));
}

Decoded decode_inputs(std::span<const PackInput> inputs, const DecodeLimits& limits, const ParallelFor& parallel,
                      const PackObserver& observer) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(inputs.size());
    for (const PackInput& input : inputs) paths.push_back(input.path);
    std::vector<DecodedFile> files = decode_png_files(paths, limits, parallel, [&] { observer.advance(1); });

    std::vector<std::string> failures;
    for (const DecodedFile& f : files)
        if (!f.ok()) failures.push_back(f.error);
    if (!failures.empty()) throw PackError(std::move(failures));
    Decoded decoded;
    decoded.images.reserve(files.size());
    for (DecodedFile& f : files) {
        decoded.pixels += int64_t{f.image.width} * f.image.height;
        decoded.images.push_back(std::move(f.image));
    }
    return decoded;
}

Trimmed trim_sprites(Runtime& runtime, std::span<const PackInput> inputs, const Decoded& decoded, TrimMode mode,
                     const ParallelFor& parallel) {
    const std::vector<Image>& images = decoded.images;
    std::vector<RectInt> rects;
    if (mode != TrimMode::None) {
        std::vector<ImageRef> refs(images.size());
        for (std::size_t i = 0; i < images.size(); ++i)
            refs[i] = {images[i].pixels.data(), images[i].width, images[i].height};
        rects = runtime.find_tight_rects(refs);
    }
    std::vector<std::string> names(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) names[i] = inputs[i].name;
    return {make_sprites(images, names, rects, mode, parallel)};
}

LaidOut lay_out(std::span<const PackInput> inputs, const Trimmed& trimmed, const PackSettings& settings,
                const ParallelFor& parallel) {
    const SpriteSet& set = trimmed.set;
    LaidOut out;
    out.gaps = {settings.layout.padding, settings.extrude};
    std::vector<LayoutItem> items;
    items.reserve(set.regions.size());
    for (const Region& r : set.regions) items.push_back(layout_item(r.w, r.h, out.gaps));
    try {
        out.pages = find_layout(items, settings.layout, parallel);
    } catch (const ItemTooLarge& e) {
        const uint32_t first = set.regions[e.item()].sprite;
        const Sprite& s = set.sprites[first];
        throw PackError({inputs[first].path.string() + ": too large: " + std::to_string(s.rect.width) + "x" +
                         std::to_string(s.rect.height) + " pixels (extrusion " + std::to_string(settings.extrude) +
                         ", border " + std::to_string(settings.layout.border) + ") do not fit on a page of at most " +
                         std::to_string(settings.layout.max_width) + "x" +
                         std::to_string(settings.layout.max_height)});
    }
    for (const Region& r : set.regions) out.packed_area += int64_t{r.w} * r.h;
    for (const PageLayout& p : out.pages) out.page_area += int64_t{p.width} * p.height;
    return out;
}

Composed compose_pages(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                       const ParallelFor& parallel) {
    const SpriteSet& set = trimmed.set;
    std::vector<RegionSource> sources;
    sources.reserve(set.regions.size());
    for (const Region& r : set.regions) sources.push_back({&decoded.images[r.sprite], set.sprites[r.sprite].rect});
    const BlitFn blit = [&runtime](const Color32* source, const int4& from, const int4& to, int32_t sourceStride,
                                   int32_t outputStride, Color32* output) {
        runtime.blit(source, from, to, sourceStride, outputStride, output);
    };
    Composed composed;
    for (const PageLayout& p : laidOut.pages)
        composed.pages.push_back(compose_page(p, laidOut.gaps, sources, blit, parallel));
    return composed;
}

std::vector<Frame> make_frames(const SpriteSet& set, const LaidOut& laidOut, TrimMode mode) {
    struct Where {
        uint32_t page = 0;
        const PlacedItem* item = nullptr;
    };
    std::vector<Where> where(set.regions.size());
    for (uint32_t p = 0; p < laidOut.pages.size(); ++p) {
        for (const PlacedItem& item : laidOut.pages[p].items) where[item.item] = {p, &item};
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
            const PageLayout& page = laidOut.pages[w.page];
            const ItemPlacement at = place_item(*w.item, f.w, f.h, laidOut.gaps, page.width, page.height);
            f.page = w.page;
            f.x = at.sprite.x;
            f.y = at.sprite.y;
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

Encoded encode_outputs(const Composed& composed, const Trimmed& trimmed, const LaidOut& laidOut,
                       const PackSettings& settings, const ParallelFor& parallel, const PackObserver& observer) {
    const std::vector<std::string> pageNames = page_file_names(settings, laidOut.pages.size());
    const std::vector<std::string> dataNames = data_file_names(settings, laidOut.pages.size());
    Encoded encoded;
    encoded.files.resize(composed.pages.size());
    try {
        parallel(composed.pages.size(), [&](std::size_t p) {
            encoded.files[p] = {pageNames[p], encode_png(composed.pages[p], settings.png_level)};
            observer.advance(1);
        });
    } catch (const ImageError& e) {
        throw PackError({e.what()});
    }
    std::vector<PageInfo> info;
    for (std::size_t p = 0; p < laidOut.pages.size(); ++p)
        info.push_back({pageNames[p], laidOut.pages[p].width, laidOut.pages[p].height});
    const std::vector<Frame> frames = make_frames(trimmed.set, laidOut, settings.trim);
    for (const DataFile& d : write_data_files(settings.format, frames, info, dataNames))
        encoded.files.push_back({d.name, std::vector<uint8_t>(d.text.begin(), d.text.end())});
    return encoded;
}

Written write_outputs(const std::filesystem::path& outdir, const Encoded& encoded, const ParallelFor& parallel,
                      const PackObserver& observer) {
    Written written;
    try {
        StagedOutput out(outdir);
        parallel(encoded.files.size(), [&](std::size_t i) { out.add(encoded.files[i].name, encoded.files[i].bytes); });
        out.commit();
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    }
    observer.advance(1);
    for (const OutputFile& f : encoded.files) {
        written.files.push_back(f.name);
        written.bytes += static_cast<int64_t>(f.bytes.size());
    }
    return written;
}

}  // namespace quench::tool::pack
