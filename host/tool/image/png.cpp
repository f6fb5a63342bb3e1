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
#include "image/sample_depth.hpp"

namespace quench::tool {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Ancillary chunks are never used here; these bounds only keep a crafted file
// from making the decoder cache large text or profile chunks.
constexpr std::size_t kChunkSizeLimit = std::size_t{16} << 20;
constexpr std::size_t kChunkCacheLimit = std::size_t{64} << 20;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

[[noreturn]] void fail(const std::string& name, const std::string& reason) {
    throw ImageError(name + ": " + reason);
}

// The decoder's error as one of the tool's reasons.
[[noreturn]] void fail_decode(const std::string& name, int err) {
    switch (err) {
    case SPNG_ESIGNATURE:
        fail(name, "not a PNG");
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_IO_ERROR:
        // A memory buffer only fails to read when it ends too soon.
        fail(name, "truncated");
    case SPNG_EMEM:
        fail(name, "too large: out of memory");
    default:
        fail(name, std::string("corrupt: ") + spng_strerror(err));
    }
}

uint32_t load_be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Whether the chunk sequence runs whole up to IEND. The decoder stops once it
// has the pixels, so a file cut in its last chunks would otherwise pass.
bool reaches_iend(std::span<const uint8_t> bytes) {
    std::size_t at = sizeof kSignature;
    while (bytes.size() - at >= 12) {
        const uint64_t length = load_be32(&bytes[at]);
        if (std::memcmp(&bytes[at + 4], "IEND", 4) == 0) return true;
        if (length > bytes.size() - at - 12) return false;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

Context new_context(int flags, const std::string& name) {
    Context ctx(spng_ctx_new(flags));
    if (!ctx) fail(name, "too large: out of memory");
    return ctx;
}

}  // namespace

Image decode_png_libspng(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    // The decoder reports a short file as a bad signature; tell the two apart.
    const std::size_t head = std::min(bytes.size(), sizeof kSignature);
    if (head == 0 || std::memcmp(bytes.data(), kSignature, head) != 0) fail(name, "not a PNG");
    if (bytes.size() < sizeof kSignature) fail(name, "truncated");

    // Refuse oversized images on the header's own numbers, before the decoder
    // sees them (it rejects some sizes with a less telling overflow error) and
    // before anything proportional to their size is allocated.
    if (bytes.size() >= 24 && std::memcmp(&bytes[12], "IHDR", 4) == 0) {
        const int64_t width = load_be32(&bytes[16]);
        const int64_t height = load_be32(&bytes[20]);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const int64_t max_dimension = std::min<int64_t>(limits.max_dimension, INT32_MAX);
        if (width > max_dimension || height > max_dimension)
            fail(name, "too large: " + size + " exceeds " + std::to_string(max_dimension) + " pixels per side");
        if (width * height > limits.max_pixels)
            fail(name, "too large: " + size + " exceeds " + std::to_string(limits.max_pixels) + " pixels");
    }

    Context ctx = new_context(0, name);
    spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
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
    } else if (int err = spng_decode_image(ctx.get(), image.pixels.data(), length, SPNG_FMT_RGBA8,
                                           SPNG_DECODE_TRNS)) {
        fail_decode(name, err);
    }
    if (!reaches_iend(bytes)) fail(name, "truncated");
    return image;
}

Image decode_png(std::span<const uint8_t> bytes, const std::string& name, const DecodeLimits& limits) {
    if (std::optional<Image> image = decode_png_direct(bytes, limits)) return std::move(*image);
    return decode_png_libspng(bytes, name, limits);
}

Image decode_png_file(const std::filesystem::path& path, const DecodeLimits& limits) {
    const std::string name = path.string();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(name.c_str(), "rb"), &std::fclose);
    if (!file) fail(name, std::string("unreadable: ") + std::strerror(errno));

    // Read to the end rather than trusting the size taken beforehand: the file
    // may be a pipe or change while it is read. The size only sizes the buffer.
    std::error_code ec;
    const std::uintmax_t hint = std::filesystem::file_size(path, ec);
    std::size_t capacity = ec ? std::size_t{64} << 10 : static_cast<std::size_t>(hint) + 1;
    std::vector<uint8_t> bytes;
    std::size_t used = 0;
    for (;;) {
        bytes.resize(capacity);
        used += std::fread(bytes.data() + used, 1, capacity - used, file.get());
        if (used < capacity) break;
        capacity *= 2;
    }
    if (std::ferror(file.get())) fail(name, std::string("unreadable: ") + std::strerror(errno));
    bytes.resize(used);
    return decode_png(bytes, name, limits);
}

}  // namespace quench::tool
