/*
 * Serialises one block-compressed texture into the bytes of a KTX 2.0, KTX 1.1 or DDS file, built
 * in memory. Each writer first runs the same validation, so the code after it can rely on a
 * format, positive sides and level data of the exact size. Headers are then appended field by
 * field in little-endian order, followed by the levels. The KTX 2.0 header holds offsets to later
 * sections, so space is reserved for them and patched once those sections have been placed.
 */
#include "texture/containers.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace quench::tool::texture {

namespace {

// Little-endian appends.
void put8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void put16(std::vector<uint8_t>& out, uint32_t v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v);
    put16(out, v >> 16);
}
// Alignment counts from the start of the buffer, which is the start of the file: a size of 45
// padded to 4 gets three zero bytes, and 48 gets none.
void pad_to(std::vector<uint8_t>& out, std::size_t alignment) {
    while (out.size() % alignment != 0) out.push_back(0);
}
// Overwrites four bytes that must already exist, since operator[] neither grows the vector nor
// checks `at`.
void set32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void set64(std::vector<uint8_t>& out, std::size_t at, uint64_t v) {
    set32(out, at, static_cast<uint32_t>(v));
    set32(out, at + 4, static_cast<uint32_t>(v >> 32));
}

// A side of 5 gives 5, 2, 1 and then stays at 1 while the other side is still shrinking. The shift
// must stay below 32, which check() ensures by refusing overlong chains first.
int32_t level_side(int32_t side, std::size_t level) { return std::max(1, side >> level); }

// The order matters: the format is dereferenced and the sides are measured further down, so a null
// format and sides below 1 have to be refused first.
void check(const Texture& t) {
    if (!t.format) throw TextureError("texture has no format");
    if (t.width <= 0 || t.height <= 0) throw TextureError("texture has a zero side");
    if (t.levels.empty()) throw TextureError("texture has no level");
    if (static_cast<int>(t.levels.size()) > full_level_count(t.width, t.height))
        throw TextureError("texture has more levels than its sides allow");
    for (std::size_t i = 0; i < t.levels.size(); ++i) {
        // Partial blocks count whole: a 10 x 10 level in 6 x 6 blocks of 16 bytes needs 2 x 2
        // blocks, so 64 bytes, and the 5 x 5 level below it 16.
        const uint64_t want = t.format->image_bytes(level_side(t.width, i), level_side(t.height, i));
        if (t.levels[i].size() != want)
            throw TextureError("level " + std::to_string(i) + " holds " + std::to_string(t.levels[i].size()) +
                               " bytes, not " + std::to_string(want));
    }
}

// Data format descriptor values (Khronos basic descriptor block, version 2).
constexpr uint32_t kModelBc1a = 128, kModelBc2 = 129, kModelBc3 = 130, kModelAstc = 162;
constexpr uint32_t kPrimariesBt709 = 1;
constexpr uint32_t kTransferLinear = 1, kTransferSrgb = 2;
constexpr uint32_t kFlagPremultiplied = 1;
constexpr uint32_t kChannelColor = 0, kChannelBc1AlphaPresent = 1, kChannelAlpha = 15;
constexpr uint32_t kQualifierLinear = 0x80;  // this sample is linear whatever the transfer

struct Sample {
    uint32_t bit_offset, bit_length, channel;
    bool alpha;
};

// The codec picks the colour model and the samples, then the fixed header and one 16-byte record
// per sample are written. The samples have to be chosen first because their number sets the sizes
// at the front.
std::vector<uint8_t> descriptor(const Texture& t) {
    const GpuFormat& f = *t.format;
    uint32_t model = kModelAstc;
    std::vector<Sample> samples;
    switch (f.codec) {
    case BlockCodec::Astc:
        samples = {{0, 128, kChannelColor, false}};
        model = kModelAstc;
        break;
    case BlockCodec::Bc1:
        samples = {{0, 64, kChannelBc1AlphaPresent, false}};
        model = kModelBc1a;
        break;
    case BlockCodec::Bc2:
        samples = {{0, 64, kChannelAlpha, true}, {64, 64, kChannelColor, false}};
        model = kModelBc2;
        break;
    case BlockCodec::Bc3:
        samples = {{0, 64, kChannelAlpha, true}, {64, 64, kChannelColor, false}};
        model = kModelBc3;
        break;
    }
    // One sample gives 24 + 16 = 40 bytes and two give 56; the total size ahead of the block also
    // counts its own four bytes, so it is 44 or 60.
    const uint32_t blockSize = 24 + 16 * static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> d;
    put32(d, 4 + blockSize);  // dfdTotalSize
    put32(d, 0);              // vendor Khronos, descriptor type basic
    put16(d, 2);              // version
    put16(d, blockSize);
    put8(d, model);
    put8(d, kPrimariesBt709);
    put8(d, t.srgb ? kTransferSrgb : kTransferLinear);
    put8(d, t.premultiplied ? kFlagPremultiplied : 0);
    // Block sides are stored minus one, so a 4 x 4 block is written as 3, 3; the sample lengths
    // below follow the same rule.
    put8(d, f.block_width - 1u);
    put8(d, f.block_height - 1u);
    put8(d, 0);
    put8(d, 0);
    put8(d, f.block_bytes);  // bytesPlane0; planes 1..7 unused
    for (int i = 0; i < 7; ++i) put8(d, 0);
    for (const Sample& s : samples) {
        put16(d, s.bit_offset);
        put8(d, s.bit_length - 1);
        // Alpha is never sRGB-encoded, so under an sRGB transfer its sample is marked linear: 15 |
        // 0x80 = 0x8F.
        put8(d, s.channel | (s.alpha && t.srgb ? kQualifierLinear : 0));
        put32(d, 0);  // sample position 0,0,0,0
        put32(d, 0);  // sampleLower
        put32(d, 0xFFFFFFFFu);
    }
    return d;
}

constexpr std::string_view kWriter = "quench " QUENCH_VERSION;

}  // namespace

// The longer side decides: 300 x 200 halves through 150, 75, 37, 18, 9, 4 and 2 to 1, which makes
// 9 levels.
int full_level_count(int32_t width, int32_t height) {
    int n = 1;
    for (int32_t side = std::max(width, height); side > 1; side >>= 1) ++n;
    return n;
}

std::vector<uint8_t> write_ktx2(const Texture& t) {
    check(t);
    const GpuFormat& f = *t.format;
    const std::size_t levels = t.levels.size();
    std::vector<uint8_t> out = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    put32(out, f.vk_format(t.srgb));
    put32(out, 1);  // typeSize: 1 for block-compressed formats
    put32(out, static_cast<uint32_t>(t.width));
    put32(out, static_cast<uint32_t>(t.height));
    put32(out, 0);  // pixelDepth: 2D
    put32(out, 0);  // layerCount: not an array
    put32(out, 1);  // faceCount
    put32(out, static_cast<uint32_t>(levels));
    put32(out, 0);  // no supercompression
    const std::size_t indexAt = out.size();
    // Reserves four 32-bit and two 64-bit fields, then three 64-bit fields per level. The header
    // so far is 48 bytes, so with one level the descriptor starts at 48 + 32 + 24 = 104; the sum
    // is a multiple of 8 for any level count, so no padding is needed before it.
    out.resize(out.size() + 4 * 4 + 2 * 8 + levels * 3 * 8);  // filled in below
    const std::size_t levelIndexAt = indexAt + 32;

    const std::vector<uint8_t> dfd = descriptor(t);
    const auto dfdOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), dfd.begin(), dfd.end());

    // Key/value data: one entry, a NUL-terminated key and value, padded to 4.
    const auto kvdOffset = static_cast<uint32_t>(out.size());
    const std::string_view key = "KTXwriter";
    // This length covers the key, the value and both NULs but not the padding, while kvdLength
    // below is taken after pad_to and includes it.
    put32(out, static_cast<uint32_t>(key.size() + 1 + kWriter.size() + 1));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(0);
    out.insert(out.end(), kWriter.begin(), kWriter.end());
    out.push_back(0);
    pad_to(out, 4);
    const auto kvdLength = static_cast<uint32_t>(out.size() - kvdOffset);

    set32(out, indexAt, dfdOffset);
    set32(out, indexAt + 4, static_cast<uint32_t>(dfd.size()));
    set32(out, indexAt + 8, kvdOffset);
    set32(out, indexAt + 12, kvdLength);
    set64(out, indexAt + 16, 0);  // no supercompression global data
    set64(out, indexAt + 24, 0);

    // Levels smallest first, each aligned to lcm(block bytes, 4), which is
    // the block size for every format here.
    for (std::size_t i = levels; i-- > 0;) {
        // Padding must come before the offset is recorded, or the index would point at the
        // padding. The index slot follows i, so the index runs from level 0 even though the data
        // starts with the smallest level.
        pad_to(out, f.block_bytes);
        const std::size_t at = levelIndexAt + i * 24;
        set64(out, at, out.size());
        set64(out, at + 8, t.levels[i].size());
        set64(out, at + 16, t.levels[i].size());
        out.insert(out.end(), t.levels[i].begin(), t.levels[i].end());
    }
    return out;
}

// Levels go out largest first, each preceded by its byte size, so unlike KTX 2.0 there is no
// offset table to patch.
std::vector<uint8_t> write_ktx(const Texture& t) {
    check(t);
    std::vector<uint8_t> out = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    constexpr uint32_t kGlRgba = 0x1908;
    put32(out, 0x04030201);  // endianness: written little-endian
    put32(out, 0);           // glType: compressed
    put32(out, 1);           // glTypeSize
    put32(out, 0);           // glFormat: compressed
    put32(out, t.format->gl_format(t.srgb));
    put32(out, kGlRgba);  // glBaseInternalFormat
    put32(out, static_cast<uint32_t>(t.width));
    put32(out, static_cast<uint32_t>(t.height));
    put32(out, 0);  // pixelDepth: 2D
    put32(out, 0);  // numberOfArrayElements: not an array
    put32(out, 1);  // numberOfFaces
    put32(out, static_cast<uint32_t>(t.levels.size()));
    put32(out, 0);  // bytesOfKeyValueData
    for (const std::vector<uint8_t>& level : t.levels) {
        put32(out, static_cast<uint32_t>(level.size()));
        out.insert(out.end(), level.begin(), level.end());
        pad_to(out, 4);  // mipPadding; block sizes are multiples of 4 already
    }
    return out;
}

std::vector<uint8_t> write_dds(const Texture& t) {
    check(t);
    const GpuFormat& f = *t.format;
    if (f.dxgi_unorm == 0) throw TextureError("DDS cannot hold " + std::string(f.name) + " textures");
    const bool mipmapped = t.levels.size() > 1;
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    constexpr uint32_t kCaps = 0x1, kHeight = 0x2, kWidth = 0x4, kPixelFormat = 0x1000, kMipMapCount = 0x20000,
                       kLinearSize = 0x80000;
    constexpr uint32_t kFourCc = 0x4;
    constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
    put32(out, 124);  // header size
    put32(out, kCaps | kHeight | kWidth | kPixelFormat | kLinearSize | (mipmapped ? kMipMapCount : 0));
    put32(out, static_cast<uint32_t>(t.height));
    put32(out, static_cast<uint32_t>(t.width));
    put32(out, static_cast<uint32_t>(t.levels[0].size()));  // linear size of the top level
    put32(out, 0);                                          // depth
    put32(out, static_cast<uint32_t>(t.levels.size()));
    for (int i = 0; i < 11; ++i) put32(out, 0);  // reserved
    // Pixel format: the four-character code "DX10" announces the DXGI header.
    put32(out, 32);
    put32(out, kFourCc);
    out.insert(out.end(), {'D', 'X', '1', '0'});
    for (int i = 0; i < 5; ++i) put32(out, 0);  // bit counts and masks: unused with a code
    put32(out, kCapsTexture | (mipmapped ? kCapsComplex | kCapsMipMap : 0));
    for (int i = 0; i < 4; ++i) put32(out, 0);  // caps2..4, reserved
    // DX10 header: format, a 2D texture, no flags, one element, the alpha mode.
    constexpr uint32_t kTexture2d = 3, kAlphaStraight = 1, kAlphaPremultiplied = 2;
    put32(out, f.dxgi_format(t.srgb));
    put32(out, kTexture2d);
    put32(out, 0);
    put32(out, 1);
    put32(out, t.premultiplied ? kAlphaPremultiplied : kAlphaStraight);
    // Levels follow each other without sizes or padding, so a reader has to work out each one from
    // the sides and the format; the exact sizes enforced by check() keep that sum right.
    for (const std::vector<uint8_t>& level : t.levels) out.insert(out.end(), level.begin(), level.end());
    return out;
}

}  // namespace quench::tool::texture
