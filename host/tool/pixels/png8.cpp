/*
 * Reduces an RGBA page to a palette with libimagequant and writes it as an indexed PNG with
 * libspng. The quantiser's palette is reordered before writing, and the pixel indices are
 * rewritten to match, so the two must change together. Library objects are held by unique_ptr, so
 * an exception at any step releases them.
 */
#include "pixels/png8.hpp"

#include <libimagequant.h>
#include <omp.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>

namespace quench::tool::pixels {

namespace {

// One deleter serves all four library types; overload resolution picks the matching release call.
struct Free {
    void operator()(liq_attr* p) const { liq_attr_destroy(p); }
    void operator()(liq_image* p) const { liq_image_destroy(p); }
    void operator()(liq_result* p) const { liq_result_destroy(p); }
    void operator()(spng_ctx* p) const { spng_ctx_free(p); }
};

void spng_check(int e) {
    if (e != 0) throw ImageError(std::string("PNG encoding: ") + spng_strerror(e));
}

}  // namespace

std::vector<uint8_t> encode_png8(const Image& image, const Png8Options& options, const std::string& name) {
    if (image.width <= 0 || image.height <= 0) throw ImageError(name + ": a page with a zero side");
    // The quantiser splits its work with OpenMP, and how it sums partial
    // results depends on the thread count; one thread keeps the palette the
    // same on every machine. This sets the calling thread's count only.
    omp_set_num_threads(1);
    const std::unique_ptr<liq_attr, Free> attr(liq_attr_create());
    if (!attr) throw std::bad_alloc();
    // Clamping bounds each value separately and does not order them; the --png8-quality setter
    // refuses a minimum above the maximum.
    liq_set_quality(attr.get(), std::clamp(options.min_quality, 0, 100), std::clamp(options.max_quality, 0, 100));
    const std::unique_ptr<liq_image, Free> input(
        liq_image_create_rgba(attr.get(), image.pixels.data(), image.width, image.height, 0));
    if (!input) throw std::bad_alloc();
    liq_result* raw = nullptr;
    const liq_error e = liq_image_quantize(input.get(), attr.get(), &raw);
    // Takes ownership before the error is examined, so both throws below release whatever was
    // returned.
    const std::unique_ptr<liq_result, Free> result(raw);
    if (e == LIQ_QUALITY_TOO_LOW)
        throw Png8QualityError(name + ": 256 colours cannot reach --png8-quality " +
                               std::to_string(options.min_quality));
    if (e != LIQ_OK) throw ImageError(name + ": the palette could not be made (error " + std::to_string(e) + ")");
    liq_set_dithering_level(result.get(), options.dither ? 1.0f : 0.0f);
    // One byte per pixel, enough for the 256 palette entries.
    std::vector<uint8_t> indices(static_cast<std::size_t>(image.width) * image.height);
    if (liq_write_remapped_image(result.get(), input.get(), indices.data(), indices.size()) != LIQ_OK)
        throw ImageError(name + ": the pixels could not be remapped");
    const liq_palette& palette = *liq_get_palette(result.get());

    // Entries with alpha below 255 first, so that tRNS ends at the last of them.
    std::array<uint8_t, 256> order{}, at{};
    for (unsigned i = 0; i < palette.count; ++i) order[i] = static_cast<uint8_t>(i);
    // order maps new positions to old ones, and at is its inverse. Alphas 255, 0, 255, 128 give
    // order 1, 3, 0, 2 and at 2, 0, 3, 1, with a tRNS of two entries.
    std::stable_sort(order.begin(), order.begin() + palette.count,
                     [&](uint8_t a, uint8_t b) { return palette.entries[a].a < 255 && palette.entries[b].a == 255; });
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = palette.count;
    for (unsigned i = 0; i < palette.count; ++i) {
        const liq_color c = palette.entries[order[i]];
        at[order[i]] = static_cast<uint8_t>(i);
        plte.entries[i] = {c.r, c.g, c.b, 255};
        trns.type3_alpha[i] = c.a;
        if (c.a < 255) trns.n_type3_entries = i + 1;
    }
    // Without this step the pixels would still point at the old palette positions and show wrong
    // colours.
    for (uint8_t& v : indices) v = at[v];

    const std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) throw std::bad_alloc();
    spng_check(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1));
    // Palette indices do not predict from their neighbours: no filter, the
    // strongest deflate level.
    spng_check(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING));
    spng_check(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 9));
    spng_ihdr ihdr{
        static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), 8, SPNG_COLOR_TYPE_INDEXED, 0, 0, 0};
    spng_check(spng_set_ihdr(ctx.get(), &ihdr));
    spng_check(spng_set_plte(ctx.get(), &plte));
    // A fully opaque palette has no alpha entries to store, so the chunk is left out.
    if (trns.n_type3_entries > 0) spng_check(spng_set_trns(ctx.get(), &trns));
    spng_check(spng_encode_image(ctx.get(), indices.data(), indices.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE));
    std::size_t length = 0;
    int error = 0;
    void* bytes = spng_get_png_buffer(ctx.get(), &length, &error);
    spng_check(error);
    // The encoder hands the buffer to the caller, who must free it; the returned vector is copied
    // from it before that happens.
    const std::unique_ptr<void, decltype(&std::free)> owned(bytes, &std::free);
    const auto* begin = static_cast<const uint8_t*>(bytes);
    return {begin, begin + length};
}

}  // namespace quench::tool::pixels
