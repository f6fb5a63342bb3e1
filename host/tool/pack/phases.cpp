#include "pack/phases.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <memory>
#include <unordered_map>

#include "image/decode_files.hpp"
#include "image/png_encoding.hpp"
#include "pack/preview.hpp"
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

namespace {

// Whole images held at once while decoding, before the tight-rect job of
// their batch lets the job keep only their trimmed pixels. Batches start at
// kMinFilesPerThread files per thread and grow (to kMaxFilesPerThread) while
// their images stay under this, so small sprites come in few batches, each
// batch's end being a moment where threads wait.
constexpr int64_t kBatchImageBytes = int64_t{32} << 20;
constexpr std::size_t kMinFilesPerThread = 4;
constexpr std::size_t kMaxFilesPerThread = 64;

// Page pixels composed and encoded at once: one 4096x4096 page, or several
// smaller pages, so that small pages still give every thread strips to encode.
constexpr int64_t kPageBytesInFlight = int64_t{64} << 20;

// The pixels of `image` inside `r` (which lies inside it).
Image crop(const Image& image, const RectInt& r) {
    Image out;
    out.width = r.width;
    out.height = r.height;
    out.pixels.resize(static_cast<std::size_t>(r.width) * r.height);
    for (int32_t y = 0; y < r.height; ++y)
        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * r.width],
                    &image.pixels[static_cast<std::size_t>(r.y + y) * image.width + r.x],
                    sizeof(Color32) * static_cast<std::size_t>(r.width));
    return out;
}

}  // namespace

Decoded decode_inputs(Runtime& runtime, std::span<const PackInput> inputs, const DecodeLimits& limits,
                      TrimMode mode, const ParallelFor& parallel, const PackObserver& observer) {
    const std::size_t n = inputs.size();
    Decoded decoded;
    decoded.images.resize(n);
    decoded.rects.resize(n);
    decoded.sizes.resize(n);
    std::vector<std::string> failures;
    const std::size_t threads = std::max<std::size_t>(1, runtime.pool().size());
    std::size_t batch = kMinFilesPerThread * threads;
    for (std::size_t first = 0, count = 0; first < n; first += count) {
        count = std::min(batch, n - first);
        std::vector<std::filesystem::path> paths;
        paths.reserve(count);
        for (std::size_t i = first; i < first + count; ++i) paths.push_back(inputs[i].path);
        std::vector<DecodedFile> files = decode_png_files(paths, limits, parallel, [&] { observer.advance(1); });
        int64_t imageBytes = 0;
        for (const DecodedFile& f : files) {
            if (!f.ok()) failures.push_back(f.error);
            imageBytes += static_cast<int64_t>(f.image.pixels.size() * sizeof(Color32));
        }
        const double room = static_cast<double>(kBatchImageBytes) / static_cast<double>(std::max<int64_t>(imageBytes, 1));
        batch = std::clamp<std::size_t>(static_cast<std::size_t>(static_cast<double>(count) * room),
                                        kMinFilesPerThread * threads, kMaxFilesPerThread * threads);
        // After a failure only the messages of the remaining files matter.
        if (!failures.empty()) continue;

        std::vector<RectInt> rects(count);
        if (mode != TrimMode::None) {
            std::vector<ImageRef> refs(count);
            for (std::size_t k = 0; k < count; ++k)
                refs[k] = {files[k].image.pixels.data(), files[k].image.width, files[k].image.height};
            rects = runtime.find_tight_rects(refs);
        }
        parallel(count, [&](std::size_t k) {
            Image& image = files[k].image;
            const std::size_t i = first + k;
            decoded.sizes[i] = {image.width, image.height};
            RectInt r = mode == TrimMode::None ? RectInt{0, 0, image.width, image.height} : rects[k];
            if (r.width <= 0 || r.height <= 0) r = {0, 0, 0, 0};
            decoded.rects[i] = r;
            const bool whole = r.x == 0 && r.y == 0 && r.width == image.width && r.height == image.height;
            decoded.images[i] = whole ? std::move(image) : crop(image, r);
            image = {};
        });
    }
    if (!failures.empty()) throw PackError(std::move(failures));
    for (const Decoded::Size& s : decoded.sizes) decoded.pixels += int64_t{s.width} * s.height;
    return decoded;
}

Trimmed trim_sprites(std::span<const PackInput> inputs, Decoded& decoded, TrimMode mode, const ParallelFor& parallel) {
    // The sprites are found on the kept pixels, then placed back in their inputs.
    std::vector<RectInt> kept(decoded.images.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = {0, 0, decoded.images[i].width, decoded.images[i].height};
    std::vector<std::string> names(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) names[i] = inputs[i].name;
    Trimmed trimmed{make_sprites(decoded.images, names, kept, mode, parallel)};
    for (std::size_t i = 0; i < trimmed.set.sprites.size(); ++i) {
        Sprite& s = trimmed.set.sprites[i];
        s.source_w = decoded.sizes[i].width;
        s.source_h = decoded.sizes[i].height;
        if (s.region >= 0) s.rect.x += decoded.rects[i].x, s.rect.y += decoded.rects[i].y;
    }
    std::vector<bool> first(decoded.images.size());
    for (const Region& r : trimmed.set.regions) first[r.sprite] = true;
    for (std::size_t i = 0; i < first.size(); ++i)
        if (!first[i]) decoded.images[i] = {};
    return trimmed;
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

Image compose_page_pixels(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                          std::size_t page, const ParallelFor& parallel) {
    const SpriteSet& set = trimmed.set;
    std::vector<RegionSource> sources;
    sources.reserve(set.regions.size());
    for (const Region& r : set.regions) {
        // The sprite's rectangle in the pixels kept of its input.
        RectInt rect = set.sprites[r.sprite].rect;
        rect.x -= decoded.rects[r.sprite].x;
        rect.y -= decoded.rects[r.sprite].y;
        sources.push_back({&decoded.images[r.sprite], rect});
    }
    const BlitFn blit = [&runtime](const Color32* source, const int4& from, const int4& to, int32_t sourceStride,
                                   int32_t outputStride, Color32* output) {
        runtime.blit(source, from, to, sourceStride, outputStride, output);
    };
    return compose_page(laidOut.pages.at(page), laidOut.gaps, sources, blit, parallel);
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

Written write_atlas(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                    const PackSettings& settings, const std::filesystem::path& outdir, const ParallelFor& parallel,
                    const PackObserver& observer) {
    const std::size_t pageCount = laidOut.pages.size();
    const std::vector<std::string> pageNames = page_file_names(settings, pageCount);
    const std::vector<std::string> dataNames = data_file_names(settings, pageCount);
    Written written;
    try {
        StagedOutput out(outdir);
        // Writing one group's files overlaps composing and encoding the next.
        std::future<void> staging;
        int64_t stagingBytes = 0;
        for (std::size_t first = 0; first < pageCount;) {
            // The pages in flight: at least one, then while they stay small.
            std::size_t end = first;
            int64_t bytes = 0;
            while (end < pageCount && (end == first || bytes < kPageBytesInFlight)) {
                bytes += int64_t{laidOut.pages[end].width} * laidOut.pages[end].height * int64_t{sizeof(Color32)};
                ++end;
            }
            std::vector<Image> pages;
            for (std::size_t p = first; p < end; ++p)
                pages.push_back(compose_page_pixels(runtime, decoded, trimmed, laidOut, p, parallel));
            // Every strip of every page in flight is one task.
            std::vector<PngEncoding> encodings;
            std::vector<std::pair<std::size_t, std::size_t>> strips;
            encodings.reserve(pages.size());
            for (std::size_t k = 0; k < pages.size(); ++k) {
                encodings.emplace_back(pages[k], settings.png_level);
                for (std::size_t s = 0; s < encodings[k].strips(); ++s) strips.emplace_back(k, s);
            }
            parallel(strips.size(), [&](std::size_t t) { encodings[strips[t].first].encode_strip(strips[t].second); });
            auto files = std::make_shared<std::vector<std::vector<uint8_t>>>(pages.size());
            parallel(pages.size(), [&](std::size_t k) { (*files)[k] = encodings[k].finish(); });
            encodings.clear();
            int64_t fileBytes = 0;
            for (const auto& f : *files) fileBytes += static_cast<int64_t>(f.size());
            written.bytes += fileBytes;
            written.peak_page_bytes = std::max(written.peak_page_bytes, bytes + fileBytes + stagingBytes);
            pages.clear();
            if (staging.valid()) staging.get();
            staging = std::async(std::launch::async, [&out, &observer, &pageNames, files, first] {
                for (std::size_t k = 0; k < files->size(); ++k) {
                    out.add(pageNames[first + k], (*files)[k]);
                    observer.advance(1);
                }
            });
            stagingBytes = fileBytes;
            first = end;
        }
        if (staging.valid()) staging.get();

        std::vector<PageInfo> info;
        for (std::size_t p = 0; p < pageCount; ++p)
            info.push_back({pageNames[p], laidOut.pages[p].width, laidOut.pages[p].height});
        const std::vector<Frame> frames = make_frames(trimmed.set, laidOut, settings.trim);
        const auto addText = [&](const std::string& name, const std::string& text) {
            out.add(name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
            written.bytes += static_cast<int64_t>(text.size());
            written.files.push_back(name);
        };
        written.files = pageNames;
        for (const DataFile& d : write_data_files(settings.format, frames, info, dataNames)) addText(d.name, d.text);
        if (settings.preview)
            addText(preview_file_name(settings.name), preview_html(preview_data(settings.name, frames, info)));
        out.commit();
    } catch (const OutputError& e) {
        throw PackError({e.what()});
    } catch (const ImageError& e) {
        throw PackError({e.what()});
    }
    observer.advance(1);
    return written;
}

}  // namespace quench::tool::pack
