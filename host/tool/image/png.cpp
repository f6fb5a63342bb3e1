// PNG decoding to RGBA8: the direct decoder where it applies, else libspng.
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "image/image.hpp"
#include "image/png_decoders.hpp"
#include "image/png_file.hpp"
#include "image/png_structure.hpp"
#include "image/sample_depth.hpp"

namespace quench::tool {

namespace {

// Ancillary chunks are never used here; these bounds only keep a crafted file
// from making the decoder cache large text or profile chunks.
constexpr std::size_t kChunkSizeLimit = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

[[noreturn]] void fail(const std::string& name, const std::string& reason) { throw ImageError(name + ": " + reason); }

// The decoder's error as one of the tool's reasons.
[[noreturn]] void fail_decode(const std::string& name, int err) {
    switch (err) {
    case SPNG_ESIGNATURE: fail(name, "not a PNG");
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_IO_ERROR:
        // A memory buffer only fails to read when it ends too soon.
        fail(name, "truncated");
    case SPNG_EMEM: fail(name, "too large: out of memory");
    default: fail(name, std::string("corrupt: ") + spng_strerror(err));
    }
}

Context new_context(int flags, const std::string& name) {
    Context ctx(spng_ctx_new(flags));
    if (!ctx) fail(name, "too large: out of memory");
    return ctx;
}

// libspng on bytes that passed check_png_structure.
Image decode_checked_with_libspng(std::span<const uint8_t> bytes, const std::string& name) {
    Context ctx = new_context(0, name);
    spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
    spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE);
    if (int err = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) fail_decode(name, err);
    spng_ihdr ihdr{};
    if (int err = spng_get_ihdr(ctx.get(), &ihdr)) fail_decode(name, err);
    const int64_t width = ihdr.width;
    const int64_t height = ihdr.height;

    std::size_t length = 0;
    if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length)) fail_decode(name, err);
    Image image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    try {
        image.pixels.resize(static_cast<std::size_t>(width * height));
    } catch (const std::bad_alloc&) {
        fail(name, "too large: out of memory for " + std::to_string(width) + "x" + std::to_string(height));
    }
    if (length != image.pixels.size() * sizeof(Color32)) fail(name, "corrupt: unexpected decoded size");
    if (ihdr.bit_depth == 16) {
        // The decoder's own 8-bit output keeps the high byte; decode every
        // sample at full depth and round it instead.
        std::vector<uint16_t> wide;
        try {
            wide.resize(image.pixels.size() * 4);
        } catch (const std::bad_alloc&) {
            fail(name, "too large: out of memory for " + std::to_string(width) + "x" + std::to_string(height));
        }
        if (int err = spng_decode_image(ctx.get(), wide.data(), wide.size() * sizeof(uint16_t), SPNG_FMT_RGBA16,
                                        SPNG_DECODE_TRNS))
            fail_decode(name, err);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const uint16_t* s = &wide[4 * i];
            image.pixels[i] = {narrow_sample(s[0]), narrow_sample(s[1]), narrow_sample(s[2]), narrow_sample(s[3])};
        }
    } else if (int err = spng_decode_image(ctx.get(), image.pixels.data(), length, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        fail_decode(name, err);
    }
    return image;
}

}  // namespace

Image decode_png_libspng(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    check_png_structure(bytes, name, limits);
    return decode_checked_with_libspng(bytes, name);
}

Image decode_png(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    // Signature, header limits and every chunk's CRC up to IEND, before either
    // decoder allocates anything; neither checks a CRC again.
    check_png_structure(bytes, name, limits);
    if (std::optional<Image> image = decode_png_direct(bytes, limits)) return std::move(*image);
    return decode_checked_with_libspng(bytes, name);
}

Image decode_png_file(const std::filesystem::path& path, const DecodeLimits& limits) {
    const PngFile file = read_png_file(path, limits);
    return decode_png(file.bytes, path.string(), limits);
}

}  // namespace quench::tool
