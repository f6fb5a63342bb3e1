// The tool's PNG input on arbitrary bytes: every input gives either an image
// within the limits, whose pixels survive an encode and decode unchanged, or
// an ImageError that names the file and one of the known reasons. Nothing else
// may escape, crash or leak (the sanitizer checks leaks after every input).
// Where the direct decoder gives an image, libspng gives the same pixels.
//
// The first byte chooses whether chunk CRCs are repaired before decoding, so
// that mutations reach the inflater and the filters instead of stopping at the
// first checksum.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "image/image.hpp"
#include "image/png_decoders.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
using quench::tool::ImageError;

constexpr const char* kName = "fuzz.png";

uint32_t Load32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void RepairCrcs(std::vector<uint8_t>& bytes) {
    size_t at = 8;
    while (bytes.size() >= at + 12) {
        const uint64_t length = Load32(&bytes[at]);
        if (length > bytes.size() - at - 12) break;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, &bytes[at + 4], static_cast<uInt>(length + 4)));
        const size_t c = at + 8 + static_cast<size_t>(length);
        bytes[c] = static_cast<uint8_t>(crc >> 24), bytes[c + 1] = static_cast<uint8_t>(crc >> 16);
        bytes[c + 2] = static_cast<uint8_t>(crc >> 8), bytes[c + 3] = static_cast<uint8_t>(crc);
        at = c + 4;
    }
}

bool KnownReason(const std::string& what) {
    const std::string prefix = std::string(kName) + ": ";
    if (what.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string reason = what.substr(prefix.size());
    for (const char* known : {"not a PNG", "truncated"})
        if (reason == known) return true;
    for (const char* known : {"too large: ", "corrupt: "})
        if (reason.compare(0, std::strlen(known), known) == 0 && reason.size() > std::strlen(known)) return true;
    return false;
}

std::string TestCase(const std::vector<uint8_t>& bytes) {
    return "const std::string bytes(" + Literal(std::string(bytes.begin(), bytes.end())) + ", " +
           std::to_string(bytes.size()) + ");\n" +
           "quench::tool::decode_png(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), \"" +
           kName + "\", quench::tool::DecodeLimits{2048, 1 << 20});";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data + 1, data + size);
    if (data[0] & 1) RepairCrcs(bytes);
    // Small limits keep each input fast; the limits themselves are under test too.
    const quench::tool::DecodeLimits limits{2048, int64_t{1} << 20};
    quench::tool::Image image;
    try {
        image = quench::tool::decode_png(bytes, kName, limits);
    } catch (const ImageError& e) {
        if (!KnownReason(e.what())) Fail(std::string("unclear error: ") + e.what(), TestCase(bytes));
        return 0;
    } catch (const std::exception& e) {
        Fail(std::string("escaped exception: ") + e.what(), TestCase(bytes));
    }
    if (image.width <= 0 || image.height <= 0 || image.width > limits.max_dimension ||
        image.height > limits.max_dimension || int64_t{image.width} * image.height > limits.max_pixels ||
        image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
        Fail("decoded image of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " with " +
                 std::to_string(image.pixels.size()) + " pixels",
             TestCase(bytes));
    // It decoded, so the chunk walk passed: the direct decoder may see it.
    if (const std::optional<quench::tool::Image> direct = quench::tool::decode_png_direct(bytes, limits)) {
        quench::tool::Image reference;
        try {
            reference = quench::tool::decode_png_libspng(bytes, kName, limits);
        } catch (const ImageError& e) {
            Fail(std::string("direct decoder accepted what libspng refuses: ") + e.what(), TestCase(bytes));
        }
        if (direct->width != reference.width || direct->height != reference.height ||
            std::memcmp(direct->pixels.data(), reference.pixels.data(), reference.pixels.size() * sizeof(Color32)) != 0)
            Fail("direct decoder and libspng disagree on the pixels", TestCase(bytes));
    }
    // What decodes must come back the same through the tool's own encoder.
    if (image.pixels.size() <= (size_t{1} << 16)) {
        const std::vector<uint8_t> encoded = quench::tool::encode_png(image, quench::tool::kPngFast);
        const quench::tool::Image again = quench::tool::decode_png(encoded, kName, limits);
        if (again.width != image.width || again.height != image.height ||
            std::memcmp(again.pixels.data(), image.pixels.data(), image.pixels.size() * sizeof(Color32)) != 0)
            Fail("pixels changed through encode and decode", TestCase(bytes));
    }
    return 0;
}
