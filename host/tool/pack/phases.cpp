/*
 * Carries a packing job from its input sprites to the finished files: names and checks the inputs,
 * decodes and trims them, lays the trimmed regions out, composes the page pixels, and encodes
 * images and data. Each step is a free function that takes the results of the steps before it
 * (Decoded, Trimmed, LaidOut, Composed) together with the settings. Shared indices hold the steps
 * together: input i, decoded image i and sprite i belong together, and layout item r is region r.
 * Image files, data files and the list of outputs agree on names because they take them from the
 * same naming functions. Errors that concern the user's input leave as PackError, often with one
 * message per offending file.
 */
#include "pack/phases.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "image/decode_files.hpp"
#include "image/png_encoding.hpp"
#include "output/staged_output.hpp"
#include "pack/animation_pages.hpp"
#include "pack/conventions.hpp"
#include "pack/formats/names.hpp"
#include "pack/preview.hpp"
#include "pixels/block.hpp"
#include "pixels/png8.hpp"
#include "pixels/premultiply.hpp"
#include "pixels/webp.hpp"
#include "texture/block_encode.hpp"
#include "texture/containers.hpp"
#include "texture/mipmaps.hpp"
#include "util/inputs.hpp"
#include "util/text.hpp"

namespace quench::tool::pack {

// The page number appears only when the job has several pages: "ui" with one page gives "ui" plus
// the tail, with three pages "ui-0", "ui-1" and "ui-2" plus the tail. So `pages` must be the job's
// total, even for a caller that handles one page at a time.
std::vector<std::string> page_file_names(const PackSettings& settings, std::size_t pages,
                                         const std::string& mapSuffix) {
    // The map suffix ends up after the page number, as in "ui-1_n" plus the extension for a suffix
    // "_n". The extension follows the first image format alone.
    const std::string tail =
        mapSuffix + pixels::image_extension(settings.pixels.image_formats.front(), texture_container(settings));
    std::vector<std::string> names;
    for (std::size_t p = 0; p < pages; ++p) {
        names.push_back(pages == 1 ? settings.name + tail : settings.name + "-" + std::to_string(p) + tail);
    }
    return names;
}

// The caller owns the new exporter. A format argument that the format refuses is reported here as
// a PackError, before the exporter is used for names or data.
std::unique_ptr<formats::Exporter> open_exporter(const PackSettings& settings) {
    try {
        return settings.format.format->make(settings.format.argument);
    } catch (const formats::FormatError& e) {
        throw PackError({e.what()});
    }
}

// The minimum of one page here matches make_atlas, which adds a blank page when the layout has
// none, so names and atlas describe the same number of pages.
std::vector<std::string> data_file_names(const formats::Exporter& exporter, const PackSettings& settings,
                                         std::size_t pages) {
    // Without pages (every sprite empty) the frames are written against one page with no image.
    return exporter.file_names(settings.name, std::max<std::size_t>(pages, 1));
}

// Splits a job with several image formats into one settings copy per format. Each copy adds its
// format's tag to the name, so "ui" with tags "a" and "b" becomes "ui.a" and "ui.b" and the
// outputs stay apart. With a single format the name is left alone.
std::vector<PackSettings> format_settings(const PackSettings& settings) {
    const std::vector<pixels::PageFormat>& all = settings.pixels.image_formats;
    if (all.size() <= 1) return {settings};
    std::vector<PackSettings> out;
    for (const pixels::PageFormat& f : all) {
        PackSettings& s = out.emplace_back(settings);
        s.name.push_back('.');
        s.name.append(f.tag());
        // Naming and encoding read only the first image format, so each copy must hold exactly its
        // own.
        s.pixels.image_formats = {f};
        // The new copy is already in `out` at this point, so a size of 1 means the first format: a
        // job gets one preview, not one per format.
        s.preview = settings.preview && out.size() == 1;
    }
    return out;
}

// Grows each side to the next multiple and leaves the placed items alone. It has to run before
// pages are composed and frames are made, since both read the page sides. The multiples must not
// be zero.
void round_page_sides(LaidOut& laidOut, pixels::SideMultiples m) {
    // With a multiple of 4, a side of 130 gives 133 / 4 * 4 = 132, while 128 gives 131 / 4 * 4 =
    // 128 and so stays as it is.
    const auto up = [](int32_t side, int32_t k) { return (side + k - 1) / k * k; };
    // The area was summed from the unrounded sides in laid_out_from, so it is counted afresh.
    laidOut.page_area = 0;
    for (PageLayout& page : laidOut.pages) {
        page.width = up(page.width, m.width);
        page.height = up(page.height, m.height);
        laidOut.page_area += int64_t{page.width} * page.height;
    }
}

// Gives each input its frame name and the job's default pivot and borders, keeping the order of
// the inputs. Values set on an input itself are refused when the format cannot store them; all
// refusals are gathered before throwing.
std::vector<PackInput> named_inputs(std::span<const PackInput> inputs, const PackSettings& settings) {
    const formats::Capabilities& can = settings.format.format->capabilities;
    std::vector<PackInput> named;
    named.reserve(inputs.size());
    std::vector<std::string> refused;
    for (const PackInput& input : inputs) {
        PackInput n = input;
        n.name = formats::frame_name(input.name, settings.names);
        // This looks at `input`, before the defaults are filled in, so only a value the sprite
        // brought itself is refused here, not a job-wide default. When neither value can be
        // stored, the message mentions the pivot alone.
        if ((input.pivot && !can.pivots) || (input.nine_slice && !can.borders)) {
            refused.push_back(input.path.string() + ": --format " + std::string(settings.format.format->name) +
                              " has no place for its " + (input.pivot && !can.pivots ? "pivot" : "nine-slice borders"));
        }
        // An input's own value wins; the setting only fills a gap.
        if (!n.pivot) n.pivot = settings.pivot;
        if (!n.nine_slice) n.nine_slice = settings.nine_slice;
        named.push_back(std::move(n));
    }
    if (!refused.empty()) throw PackError(std::move(refused));
    return named;
}

// Compares names as they will be written, so it expects the inputs after named_inputs: two
// different file names can become the same frame name there.
void check_frame_names(std::span<const PackInput> inputs) {
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::string> clashes;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Frame names go into text formats and are looked up by name in game
        // code: bytes that are not UTF-8 have no faithful spelling there, so
        // the file is refused rather than renamed behind the user's back.
        if (!is_utf8(inputs[i].name)) {
            clashes.push_back(escape_invalid_utf8(inputs[i].path.string()) +
                              ": the file name is not valid UTF-8; frame names must be text (rename the file)");
            // An unreadable name is not entered in `seen`, so it brings one message and no clash
            // on top.
            continue;
        }
        // emplace keeps the first holder of a name. Three inputs called "a" therefore give two
        // messages, both pointing at the first.
        auto [it, fresh] = seen.emplace(inputs[i].name, i);
        if (!fresh) {
            clashes.push_back(escape_invalid_utf8(inputs[i].path.string()) + ": frame name '" + inputs[i].name +
                              "' is already taken by " + escape_invalid_utf8(inputs[it->second].path.string()));
        }
    }
    if (!clashes.empty()) throw PackError(std::move(clashes));
}

// The budget check can fail in two ways, by a list of refused files or by an exception; both
// become a PackError here. On success the caller gets the pixel counts that the check filled in.
std::vector<int64_t> check_decode_budget(std::span<const std::filesystem::path> files, const DecodeLimits& limits,
                                         const ParallelFor& parallel, double copies) {
    std::vector<std::string> refused;
    std::vector<int64_t> pixels;
    try {
        refused = check_pixel_budget(files, limits, parallel, copies, &pixels);
    } catch (const PixelBudgetError& e) {
        throw PackError({e.what()});
    }
    if (!refused.empty()) throw PackError(std::move(refused));
    return pixels;
}

// Fills images[i] from inputs[i] whether it came from a file or from memory. Failures of both
// kinds are collected first and thrown together, so the user sees them in one run.
Decoded decode_inputs(std::span<const PackInput> inputs, const DecodeLimits& limits, const ParallelFor& parallel,
                      const PackObserver& observer) {
    // Files are decoded together (so that their headers meet the pixel budget
    // together); images in memory are taken as they are, within the same limits.
    std::vector<std::filesystem::path> paths;
    // Maps a decoded file back to its input. If inputs 0 and 2 are files and 1 is in memory, this
    // holds {0, 2}, and files[1] goes to images[2].
    std::vector<std::size_t> fileIndex;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].image) continue;
        paths.push_back(inputs[i].path);
        fileIndex.push_back(i);
    }
    std::vector<DecodedFile> files = decode_png_files(paths, limits, parallel, [&] { observer.advance(1); });

    std::vector<std::string> failures;
    Decoded decoded;
    decoded.images.resize(inputs.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (!files[k].ok()) failures.push_back(files[k].error);
        // The image of a failed file is moved as well, which does no harm: any failure makes the
        // function throw before `decoded` is returned.
        decoded.images[fileIndex[k]] = std::move(files[k].image);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::shared_ptr<const Image>& image = inputs[i].image;
        if (!image) continue;
        // Widened to 64 bits so that the product of two large sides does not overflow in the tests
        // below.
        const int64_t w = image->width, h = image->height;
        // The sides are tested first, so that the product is positive when it is converted to an
        // unsigned size. The buffer must hold exactly w * h pixels, since later steps address it
        // by those sides.
        if (w <= 0 || h <= 0 || image->pixels.size() != static_cast<std::size_t>(w * h)) {
            // The message counts four bytes per pixel: a 10x10 image with a buffer of 90 pixels is
            // reported as 360 bytes.
            failures.push_back(inputs[i].path.string() + ": " + std::to_string(image->pixels.size() * 4) +
                               " bytes of pixels for a " + std::to_string(w) + "x" + std::to_string(h) + " RGBA image");
        } else if (w > limits.max_dimension || h > limits.max_dimension || w * h > limits.max_pixels) {
            failures.push_back(inputs[i].path.string() + ": too large: " + std::to_string(w) + "x" + std::to_string(h) +
                               " pixels (limits: " + std::to_string(limits.max_dimension) + " per side, " +
                               std::to_string(limits.max_pixels) + " in all)");
        } else {
            // Copied rather than moved, because the input only shares a const image.
            decoded.images[i] = *image;
        }
        observer.advance(1);
    }
    if (!failures.empty()) throw PackError(std::move(failures));
    for (const Image& image : decoded.images) decoded.pixels += int64_t{image.width} * image.height;
    return decoded;
}

// Returns one rectangle per image, in the same order. The runtime finds them when any alpha above
// 0 counts; a higher threshold takes the host's scan. Both paths then get the margin in the same
// way.
std::vector<RectInt> tight_rects(Runtime& runtime, std::span<const Image> images, const ParallelFor& parallel,
                                 const pixels::TrimRules& rules) {
    std::vector<RectInt> rects;
    if (rules.alpha_threshold == 0) {
        // The references point straight into the images' pixel buffers, so `images` must stay
        // unchanged until the runtime call returns.
        std::vector<ImageRef> refs(images.size());
        for (std::size_t i = 0; i < images.size(); ++i)
            refs[i] = {images[i].pixels.data(), images[i].width, images[i].height};
        rects = runtime.find_tight_rects(refs);
    } else {
        // The library counts every alpha above 0; a threshold is the
        // host's own scan (a few ms per 1,000 sprites, bench/trim_rules_bench).
        rects.resize(images.size());
        // Each task writes only its own element of a vector sized beforehand, so no lock is
        // needed.
        parallel(images.size(),
                 [&](std::size_t i) { rects[i] = pixels::threshold_rect(images[i], rules.alpha_threshold); });
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        rects[i] = pixels::with_margin(rects[i], rules.margin, images[i].width, images[i].height);
    return rects;
}

// `inputs` and `decoded` must have the same length and order, since names and images are paired by
// index.
Trimmed trim_sprites(Runtime& runtime, std::span<const PackInput> inputs, const Decoded& decoded, TrimMode mode,
                     const ParallelFor& parallel, const pixels::TrimRules& rules) {
    const std::vector<Image>& images = decoded.images;
    std::vector<RectInt> rects;
    // Without trimming the list stays empty, and make_sprites learns from `mode` that there are no
    // rectangles to use.
    if (mode != TrimMode::None) rects = tight_rects(runtime, images, parallel, rules);
    std::vector<std::string> names(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) names[i] = inputs[i].name;
    return {make_sprites(images, names, rects, mode, parallel, decoded.maps)};
}

// Wraps bare pages with what later steps need to place pixels and frames alike: the gaps, the
// direction of rotation and the areas.
LaidOut laid_out_from(std::vector<PageLayout> pages, const Trimmed& trimmed, const PackSettings& settings) {
    LaidOut out;
    out.gaps = {settings.layout.padding, settings.extrude};
    // The direction comes from the data format, because compose_pages must turn the pixels the way
    // a reader of that format will turn them back.
    out.counter_clockwise = settings.format.format->capabilities.rotation == formats::Turn::CounterClockwise;
    out.pages = std::move(pages);
    // Sums regions rather than sprites, so sprites that share a region count once. The widening to
    // 64 bits comes before the multiplication.
    for (const Region& r : trimmed.set.regions) out.packed_area += int64_t{r.w} * r.h;
    for (const PageLayout& p : out.pages) out.page_area += int64_t{p.width} * p.height;
    return out;
}

// Item i must be region i: make_frames and the error path of lay_out use the item number directly
// as a region index.
std::vector<LayoutItem> layout_items(const Trimmed& trimmed, const PackSettings& settings) {
    const PageGaps gaps{settings.layout.padding, settings.extrude};
    std::vector<LayoutItem> items;
    items.reserve(trimmed.set.regions.size());
    for (const Region& r : trimmed.set.regions) items.push_back(layout_item(r.w, r.h, gaps));
    return items;
}

// Finds the pages for the regions, keeping animation units together when the settings ask for it.
// An item that fits no page is reported under the path of the sprite its region came from.
LaidOut lay_out(std::span<const PackInput> inputs, const Trimmed& trimmed, const PackSettings& settings,
                const ParallelFor& parallel, const PackObserver& observer) {
    const SpriteSet& set = trimmed.set;
    try {
        const std::vector<LayoutItem> items = layout_items(trimmed, settings);
        const LayoutProgress progress = [&observer] { observer.advance(1); };
        return laid_out_from(settings.animations_on_one_page
                                 ? find_layout_keeping_units(items, animation_units(trimmed, settings), settings.layout,
                                                             parallel, progress)
                                 : find_layout(items, settings.layout, parallel, progress),
                             trimmed, settings);
    } catch (const ItemTooLarge& e) {
        // The failing item is a region, and the region names the sprite whose file can be shown to
        // the user. The size in the message is the trimmed one, as that is what had to fit.
        const uint32_t first = set.regions[e.item()].sprite;
        const Sprite& s = set.sprites[first];
        throw PackError({inputs[first].path.string() + ": too large: " + std::to_string(s.rect.width) + "x" +
                         std::to_string(s.rect.height) + " pixels (extrusion " + std::to_string(settings.extrude) +
                         ", border " + std::to_string(settings.layout.border) + ") do not fit on a page of at most " +
                         std::to_string(settings.layout.max_width) + "x" + std::to_string(settings.layout.max_height)});
    }
}

// Draws the main pages, then the pages of each map from the same layout, so a position on a map's
// page matches the same position on the main page.
Composed compose_pages(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                       const ParallelFor& parallel) {
    const SpriteSet& set = trimmed.set;
    // Indexed by region, like the layout items. The entries point into `decoded`, which must
    // outlive the composing.
    std::vector<RegionSource> sources;
    sources.reserve(set.regions.size());
    for (const Region& r : set.regions) {
        sources.push_back({&decoded.images[r.sprite], set.sprites[r.sprite].rect});
    }
    const BlitFn blit = [&runtime](const Color32* source, const int4& from, const int4& to, int32_t sourceStride,
                                   int32_t outputStride, Color32* output) {
        runtime.blit(source, from, to, sourceStride, outputStride, output);
    };
    Composed composed;
    for (const PageLayout& p : laidOut.pages)
        composed.pages.push_back(compose_page(p, laidOut.gaps, sources, blit, parallel, laidOut.counter_clockwise));
    // The maps' pages: the same layout, the same rectangles of the maps.
    for (const std::vector<Image>& map : decoded.maps) {
        // Only the image pointer changes; the rectangle stays that of the main sprite. A map
        // therefore needs an image at each sprite index a region refers to, covering the same
        // rectangle.
        for (std::size_t r = 0; r < set.regions.size(); ++r) sources[r].image = &map[set.regions[r].sprite];
        std::vector<Image>& pages = composed.maps.emplace_back();
        for (const PageLayout& p : laidOut.pages)
            pages.push_back(compose_page(p, laidOut.gaps, sources, blit, parallel, laidOut.counter_clockwise));
    }
    return composed;
}

// Describes each sprite as a frame, in input order, by looking up where its region landed. Sprites
// that share a region get the same place but keep their own name, offsets, pivot and borders.
std::vector<formats::Frame> make_frames(std::span<const PackInput> inputs, const SpriteSet& set, const LaidOut& laidOut,
                                        TrimMode mode) {
    struct Where {
        uint32_t page = 0;
        const PlacedItem* item = nullptr;
    };
    // The layout lists regions page by page; this turns it round, so that a sprite finds its page
    // and item by region number. The item pointers stay valid as long as `laidOut` is not
    // modified.
    std::vector<Where> where(set.regions.size());
    for (uint32_t p = 0; p < laidOut.pages.size(); ++p) {
        for (const PlacedItem& item : laidOut.pages[p].items) where[item.item] = {p, &item};
    }
    std::vector<formats::Frame> frames;
    frames.reserve(set.sprites.size());
    std::vector<std::string> misfits;
    for (std::size_t i = 0; i < set.sprites.size(); ++i) {
        const Sprite& s = set.sprites[i];
        formats::Frame f;
        f.name = s.name;
        f.w = s.rect.width;
        f.h = s.rect.height;
        // A sprite without a region has nothing on any page, so its position keeps the Frame
        // defaults.
        if (s.region >= 0) {
            const Where& w = where[s.region];
            const PageLayout& page = laidOut.pages[w.page];
            // Uses the same gaps and page sides as the composing step. The position recorded is
            // that of the sprite itself, without extrusion or padding.
            const ItemPlacement at = place_item(*w.item, f.w, f.h, laidOut.gaps, page.width, page.height);
            f.page = w.page;
            f.x = at.sprite.x;
            f.y = at.sprite.y;
            f.rotated = w.item->rotated;
        }
        // A 64x64 source cut to 40x30 at (10, 12) shows the difference: Crop forgets the original
        // and reports a 40x30 source with the default offset, while Trim reports a 64x64 source,
        // offset (10, 12) and `trimmed` set.
        if (mode == TrimMode::Crop) {
            f.source_w = f.w, f.source_h = f.h;
        } else {
            f.source_w = s.source_w, f.source_h = s.source_h;
            f.offset_x = s.rect.x, f.offset_y = s.rect.y;
            // Stays false in Trim mode when nothing was cut off, so a frame that fills its source
            // is not marked.
            f.trimmed = mode == TrimMode::Trim && (f.w != s.source_w || f.h != s.source_h);
        }
        // Taken from the inputs by sprite index, so job-wide defaults are present only if
        // named_inputs has filled them in.
        f.pivot = inputs[i].pivot;
        f.borders = inputs[i].nine_slice;
        // Opposite borders may meet but not overlap: 20 and 20 fit a width of 40, 21 and 20 do
        // not. Under Crop the cropped size counts, so borders that fit the original image can be
        // refused. The sums are 64-bit so that large values cannot wrap.
        if (f.borders && (int64_t{f.borders->left} + f.borders->right > f.source_w ||
                          int64_t{f.borders->top} + f.borders->bottom > f.source_h)) {
            misfits.push_back(inputs[i].path.string() + ": nine-slice borders " + std::to_string(f.borders->left) +
                              "," + std::to_string(f.borders->top) + "," + std::to_string(f.borders->right) + "," +
                              std::to_string(f.borders->bottom) + " do not fit its " + std::to_string(f.source_w) +
                              "x" + std::to_string(f.source_h) + " pixels");
        }
        frames.push_back(std::move(f));
    }
    if (!misfits.empty()) throw PackError(std::move(misfits));
    return frames;
}

// Gathers everything an exporter or the preview needs to know, with page names from the same
// function that names the image files.
formats::Atlas make_atlas(std::span<const PackInput> inputs, const Trimmed& trimmed, const LaidOut& laidOut,
                          const PackSettings& settings) {
    formats::Atlas atlas;
    atlas.name = settings.name;
    atlas.frames = make_frames(inputs, trimmed.set, laidOut, settings.trim);
    const std::vector<std::string> pageNames = page_file_names(settings, laidOut.pages.size());
    for (std::size_t p = 0; p < laidOut.pages.size(); ++p)
        atlas.pages.push_back({pageNames[p], laidOut.pages[p].width, laidOut.pages[p].height});
    // page_maps[p] lists the map files of page p in the order of settings.pixels.maps; it is left
    // empty when the job has no maps.
    if (!settings.pixels.maps.empty()) atlas.page_maps.resize(laidOut.pages.size());
    for (const std::string& suffix : settings.pixels.maps) {
        const std::vector<std::string> mapNames = page_file_names(settings, laidOut.pages.size(), suffix);
        for (std::size_t p = 0; p < laidOut.pages.size(); ++p) atlas.page_maps[p].push_back(mapNames[p]);
    }
    // Added after the loops over the layout's pages, as this blank page has no counterpart there.
    // It gives the frames of an all-empty job a page to be written against.
    if (atlas.pages.empty()) atlas.pages.push_back({});
    atlas.premultiplied = settings.pixels.premultiply;
    // A variant's settings hold its own scale alone (run_pack).
    atlas.scale = settings.pixels.scales.size() == 1 ? settings.pixels.scales.front() : 1.0;
    // Comes last because it may reorder the frames, while make_frames pairs them with the inputs
    // by index.
    formats::order_frames(atlas, numbering(settings));
    return atlas;
}

namespace {

// One GPU page file: the page (and its mipmaps when asked) block-compressed
// and put in the settings' container. `colour` is false for a map's page,
// whose channels are data: never premultiplied, never sRGB.
std::vector<uint8_t> encode_gpu_page(const Image& page, const std::string& name, const PackSettings& settings,
                                     bool colour, const ParallelFor& parallel) {
    const pixels::PixelSettings& px = settings.pixels;
    const pixels::PageFormat& format = px.image_formats.front();
    // An engine that blends GPU pages premultiplied gets them so even where
    // its other pages stay straight (it premultiplies those as it loads them).
    const bool engineWants = settings.format.format->capabilities.texture_alpha == formats::TextureAlpha::Premultiplied;
    // A map's page is excluded whatever the settings or the engine say. For colour, either one is
    // enough.
    const bool premultiplied = colour && (px.premultiply || engineWants);
    std::optional<Image> made;
    // When the settings premultiply, the page is expected to arrive premultiplied, and doing it
    // again would darken half-transparent pixels. Otherwise a copy is treated, because the
    // caller's page is const.
    if (premultiplied && !px.premultiply) {
        made = page;
        pixels::premultiply(pixels::whole(*made));
    }
    const Image& top = made ? *made : page;
    // Levels after the first are bled too. A colour page uses the job's usual number of passes, a
    // map only an explicitly set alpha_bleed, otherwise none.
    std::vector<Image> chain;
    if (px.mipmaps)
        chain = texture::mip_chain(top, *px.mipmaps, premultiplied,
                                   colour ? px.bleed_passes() : px.alpha_bleed.value_or(0));
    // The chain takes the place of the top image, it is not added to it. Without mipmaps the span
    // covers just `top`, which lives until the encoding is done.
    const std::span<const Image> levels = px.mipmaps ? std::span<const Image>(chain) : std::span<const Image>(&top, 1);
    // The encoder's per-thread state is sized by this; the blocks never depend on it.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    try {
        const texture::Texture t = texture::encode_texture(levels, *format.gpu,
                                                           {.srgb = colour && px.srgb,
                                                            .premultiplied = premultiplied,
                                                            .astc_effort = px.astc_effort,
                                                            .threads = threads},
                                                           parallel);
        switch (texture_container(settings)) {
        case pixels::TextureContainer::Ktx2: return texture::write_ktx2(t);
        case pixels::TextureContainer::Ktx: return texture::write_ktx(t);
        case pixels::TextureContainer::Dds: break;
        }
        return texture::write_dds(t);
    } catch (const texture::TextureError& e) {
        throw PackError({name + ": " + e.what()});
    }
}

}  // namespace

namespace {

// Every image file of pages [first, first + composed.pages.size()): the main
// pages, then each map's pages, with their names.
std::vector<std::pair<const Image*, std::string>> page_images(const Composed& composed, const PackSettings& settings,
                                                              std::size_t first, std::size_t pageCount) {
    // Names are made for the whole job and then picked from `first` on. Writing page 3 of 5 alone
    // thus still yields "ui-3", where counting only the composed pages would drop the number.
    const std::vector<std::string> pageNames = page_file_names(settings, pageCount);
    std::vector<std::pair<const Image*, std::string>> images;
    for (std::size_t p = 0; p < composed.pages.size(); ++p)
        images.emplace_back(&composed.pages[p], pageNames[first + p]);
    for (std::size_t m = 0; m < composed.maps.size(); ++m) {
        const std::vector<std::string> names = page_file_names(settings, pageCount, settings.pixels.maps[m]);
        for (std::size_t p = 0; p < composed.maps[m].size(); ++p)
            images.emplace_back(&composed.maps[m][p], names[first + p]);
    }
    // The main pages stay in front: callers tell colour pages from maps by comparing the index
    // with composed.pages.size(). The pointers refer to `composed`, which must outlive the list.
    return images;
}

}  // namespace

// Streams each PNG to its writer while other strips are still being encoded, instead of holding
// finished files in memory as encode_pages does. `open` is called on the calling thread, in list
// order, before any strip is encoded. Returns the bytes written over all files.
int64_t write_png_pages(
    const Composed& composed, const PackSettings& settings, std::size_t first, std::size_t pageCount,
    const ParallelFor& parallel,
    const std::function<std::unique_ptr<FileWriter>(std::size_t image, const std::string& name)>& open,
    const PackObserver& observer) {
    const std::vector<std::pair<const Image*, std::string>> images = page_images(composed, settings, first, pageCount);
    // One page's file: the strips encoded so far, and the next one to go out.
    // Whichever thread finishes the next strip writes it and every one after
    // it that is done; the others only mark theirs done.
    struct Page {
        PngEncoding encoding;
        std::unique_ptr<FileWriter> writer;
        std::mutex mutex;
        // One mark per strip, read and written only under the mutex once encoding has begun.
        std::vector<char> done;
        // The first strip not yet written; strips before it are already with the writer.
        std::size_t next = 0;
        // Set while one thread has the writer to itself. This is what keeps appends in order,
        // since they happen with the mutex released.
        bool writing = false;
        Page(const Image& image, int level) : encoding(image, level), done(encoding.strips(), 0) {}
    };
    // Held by pointer because a Page contains a mutex and so cannot be moved when the vector
    // grows.
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<std::pair<std::size_t, std::size_t>> strips;
    // Atomic because different pages can be written by different threads at the same time.
    std::atomic<int64_t> bytes{0};
    try {
        for (std::size_t i = 0; i < images.size(); ++i) {
            pages.push_back(std::make_unique<Page>(*images[i].first, settings.png_level));
            for (std::size_t s = 0; s < pages[i]->encoding.strips(); ++s) strips.emplace_back(i, s);
        }
    } catch (const ImageError& e) {
        throw PackError({e.what()});
    }
    for (std::size_t i = 0; i < images.size(); ++i) {
        pages[i]->writer = open(i, images[i].second);
        // The head has to be in the file before any strip, so it goes out before the parallel part
        // starts.
        const std::vector<uint8_t> head = pages[i]->encoding.head();
        pages[i]->writer->append(head);
        bytes += static_cast<int64_t>(head.size());
    }
    parallel(strips.size(), [&](std::size_t t) {
        const auto [i, s] = strips[t];
        Page& page = *pages[i];
        // Done outside the lock, so that strips of one page can be encoded side by side.
        page.encoding.encode_strip(s);
        std::unique_lock lock(page.mutex);
        page.done[s] = 1;
        // Leaving is enough: the writing thread reads the marks again under the lock after each
        // strip, so it will see this one.
        if (page.writing) return;
        page.writing = true;
        // If three strips finish in the order 2, 0, 1, the first thread finds strip 0 missing and
        // leaves, the second writes 0, and the third writes 1 and then 2.
        while (page.next < page.done.size() && page.done[page.next] != 0) {
            const std::size_t k = page.next;
            // Released during the write so that other threads can mark their strips without
            // waiting for the file.
            lock.unlock();
            page.encoding.write_chunk(k, [&](std::span<const uint8_t> piece) {
                page.writer->append(piece);
                bytes += static_cast<int64_t>(piece.size());
            });
            // Taken again before `next` moves and before the loop looks at the marks.
            lock.lock();
            ++page.next;
        }
        page.writing = false;
        // Only the thread that wrote the last strip gets past this, so the tail and the close
        // happen once per file.
        if (page.next < page.done.size()) return;
        lock.unlock();
        page.writer->append(PngEncoding::tail());
        bytes += static_cast<int64_t>(PngEncoding::tail().size());
        page.writer->close();
        // Progress counts main pages; map pages are written without a step of their own.
        if (i < composed.pages.size()) observer.advance(1);
    });
    return bytes.load();
}

// Encodes the given pages in memory and returns them in the order of page_images. The first image
// format decides the encoder for all of them, so a job with several formats must go through
// format_settings first.
std::vector<OutputFile> encode_pages(const Composed& composed, const PackSettings& settings, std::size_t first,
                                     std::size_t pageCount, const ParallelFor& parallel, const PackObserver& observer) {
    const std::vector<std::pair<const Image*, std::string>> images = page_images(composed, settings, first, pageCount);
    std::vector<OutputFile> files(images.size());
    try {
        const pixels::ImageFormat kind = settings.pixels.image_formats.front().kind;
        if (kind == pixels::ImageFormat::Webp) {
            parallel(images.size(), [&](std::size_t i) {
                files[i] = {images[i].second, pixels::encode_webp(*images[i].first, settings.pixels.webp_options())};
                if (i < composed.pages.size()) observer.advance(1);
            });
        } else if (kind == pixels::ImageFormat::Png8) {
            // One page per task: the quantiser runs single-threaded (png8.hpp).
            parallel(images.size(), [&](std::size_t i) {
                files[i] = {images[i].second,
                            pixels::encode_png8(*images[i].first, settings.pixels.png8, images[i].second)};
                if (i < composed.pages.size()) observer.advance(1);
            });
        } else if (kind == pixels::ImageFormat::Gpu) {
            // One page at a time, each spread over every thread by its encoder.
            for (std::size_t i = 0; i < images.size(); ++i) {
                const bool colour = i < composed.pages.size();
                files[i] = {images[i].second,
                            encode_gpu_page(*images[i].first, images[i].second, settings, colour, parallel)};
                if (colour) observer.advance(1);
            }
        } else {
            // Every strip of every PNG is one task, so that one large page
            // keeps every thread busy to its end.
            std::vector<PngEncoding> encodings;
            std::vector<std::pair<std::size_t, std::size_t>> strips;
            encodings.reserve(images.size());
            for (std::size_t i = 0; i < images.size(); ++i) {
                // encodings[i] belongs to images[i]; the strip tasks below rely on that index.
                encodings.emplace_back(*images[i].first, settings.png_level);
                for (std::size_t s = 0; s < encodings[i].strips(); ++s) strips.emplace_back(i, s);
            }
            parallel(strips.size(), [&](std::size_t t) { encodings[strips[t].first].encode_strip(strips[t].second); });
            // A file can be put together only when all its strips are encoded, which holds here
            // because the parallel call above returns after its last task.
            parallel(images.size(), [&](std::size_t i) {
                files[i] = {images[i].second, encodings[i].finish()};
                if (i < composed.pages.size()) observer.advance(1);
            });
        }
    } catch (const ImageError& e) {
        throw PackError({e.what()});
    } catch (const pixels::Png8QualityError& e) {
        throw PackError({e.what()});
    }
    return files;
}

// Writes the atlas description through the exporter and, when asked, the preview from the same
// atlas, so both show the same frames in the same order.
std::vector<OutputFile> encode_data_files(std::span<const PackInput> inputs, const Trimmed& trimmed,
                                          const LaidOut& laidOut, const PackSettings& settings,
                                          const formats::Exporter& exporter) {
    const std::vector<std::string> dataNames = data_file_names(exporter, settings, laidOut.pages.size());
    const formats::Atlas atlas = make_atlas(inputs, trimmed, laidOut, settings);
    std::vector<formats::DataFile> data;
    try {
        data = exporter.write(atlas, dataNames);
    } catch (const formats::FormatError& e) {
        throw PackError({e.what()});
    }
    std::vector<OutputFile> files;
    for (formats::DataFile& d : data)
        files.push_back({std::move(d.name), std::vector<uint8_t>(d.text.begin(), d.text.end()), FileRole::Data});
    if (settings.preview) {
        // A template may name its files as the preview does.
        for (const std::string& name : dataNames) {
            if (name == preview_file_name(settings.name))
                throw PackError({name + ": both the data file and the preview (--preview) would be written there"});
        }
        const std::string html = preview_html(preview_data(atlas));
        files.push_back(
            {preview_file_name(settings.name), std::vector<uint8_t>(html.begin(), html.end()), FileRole::Data});
    }
    return files;
}

// Lists what the encoding steps will write, without encoding anything: pages, map pages, data
// files, preview. It must change together with them, or a check made on these names, such as
// refuse_replacing_inputs, would miss a file.
std::vector<std::string> atlas_file_names(const LaidOut& laidOut, const PackSettings& settings,
                                          const formats::Exporter& exporter) {
    const std::size_t pages = laidOut.pages.size();
    std::vector<std::string> names = page_file_names(settings, pages);
    for (const std::string& suffix : settings.pixels.maps)
        for (std::string& name : page_file_names(settings, pages, suffix)) names.push_back(std::move(name));
    for (std::string& name : data_file_names(exporter, settings, pages)) names.push_back(std::move(name));
    if (settings.preview) names.push_back(preview_file_name(settings.name));
    return names;
}

// Has to run before the staged files are moved into place, as it compares the inputs with what is
// in the output folder now.
void refuse_replacing_inputs(const StagedOutput& out, std::span<const PackInput> inputs,
                             std::span<const std::string> names, const ParallelFor& parallel) {
    // Renaming onto an input would lose it (or, through a link, change it):
    // refused by identity, so a link or a second path to it counts too. Only
    // an output already there can be an input, so the inputs are looked at
    // (all at once) only when one is.
    std::vector<std::optional<FileId>> targets;
    for (const std::string& name : names) targets.push_back(file_id(out.folder() / name));
    if (std::none_of(targets.begin(), targets.end(), [](const auto& id) { return id.has_value(); })) return;
    std::vector<std::optional<FileId>> ids(inputs.size());
    parallel(inputs.size(), [&](std::size_t i) {
        // An image given in memory has no file that could be overwritten, so its id stays empty
        // and never matches.
        if (!inputs[i].image) ids[i] = file_id(inputs[i].path);
    });
    // When two inputs are the same file, the first one is kept and named in the message.
    std::map<FileId, std::size_t> input_ids;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (ids[i]) input_ids.emplace(*ids[i], i);
    std::vector<std::string> clashes;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (!targets[k] || !input_ids.contains(*targets[k])) continue;
        clashes.push_back(escape_invalid_utf8(inputs[input_ids.at(*targets[k])].path.string()) +
                          ": an input, which the output " + escape_invalid_utf8((out.folder() / names[k]).string()) +
                          " would replace; choose another output folder or --name");
    }
    if (!clashes.empty()) throw PackError(std::move(clashes));
}

}  // namespace quench::tool::pack
