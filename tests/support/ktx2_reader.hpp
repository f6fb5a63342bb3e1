// A KTX 2.0 reader written from the container's specification, independent of
// the tool's writer: it parses every field and checks the layout rules (index
// offsets and alignment, level order and padding, a complete chain) that a
// loader relies on. Used to validate the files the tool writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quench_test {

struct Ktx2Sample {
    uint32_t bit_offset = 0, bit_length = 0, channel_type = 0, lower = 0, upper = 0;
};

struct Ktx2Level {
    uint64_t offset = 0, length = 0, uncompressed_length = 0;
    std::vector<uint8_t> bytes;
};

struct Ktx2File {
    uint32_t vk_format = 0, type_size = 0, width = 0, height = 0, depth = 0, layers = 0, faces = 0, level_count = 0,
             supercompression = 0;
    // The basic descriptor block.
    uint32_t color_model = 0, primaries = 0, transfer = 0, flags = 0;
    uint32_t block_width = 0, block_height = 0, bytes_plane0 = 0;
    std::vector<Ktx2Sample> samples;
    std::vector<std::pair<std::string, std::string>> key_values;
    std::vector<Ktx2Level> levels;  // level 0 (the largest) first
};

// Parses `bytes`; on a violation returns nullopt and says which in `why`.
// `block_bytes` is the size of one compressed block of the file's format,
// which the level sizes are checked against.
inline std::optional<Ktx2File> read_ktx2(const std::vector<uint8_t>& b, uint32_t block_bytes, std::string& why) {
    auto u8 = [&](std::size_t at) -> uint32_t { return b[at]; };
    auto u16 = [&](std::size_t at) -> uint32_t { return b[at] | b[at + 1] << 8; };
    auto u32 = [&](std::size_t at) -> uint32_t { return u16(at) | u16(at + 2) << 16; };
    auto u64 = [&](std::size_t at) -> uint64_t { return u32(at) | uint64_t{u32(at + 4)} << 32; };
    auto fail = [&](std::string s) -> std::optional<Ktx2File> {
        why = std::move(s);
        return std::nullopt;
    };
    static const uint8_t kId[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 80 || std::memcmp(b.data(), kId, 12) != 0) return fail("no KTX 2.0 identifier");
    Ktx2File f;
    f.vk_format = u32(12);
    f.type_size = u32(16);
    f.width = u32(20);
    f.height = u32(24);
    f.depth = u32(28);
    f.layers = u32(32);
    f.faces = u32(36);
    f.level_count = u32(40);
    f.supercompression = u32(44);
    const uint32_t dfdOffset = u32(48), dfdLength = u32(52), kvdOffset = u32(56), kvdLength = u32(60);
    const uint64_t sgdOffset = u64(64), sgdLength = u64(72);
    const uint32_t levels = std::max(1u, f.level_count);
    const std::size_t indexEnd = 80 + std::size_t{levels} * 24;
    if (b.size() < indexEnd) return fail("level index runs past the end");
    if (sgdLength != 0 || sgdOffset != 0) return fail("global data without supercompression");
    // The descriptor follows the level index directly, then the key/value data.
    if (dfdOffset != indexEnd) return fail("descriptor is not right after the level index");
    if (dfdOffset % 4 != 0 || dfdOffset + dfdLength > b.size()) return fail("descriptor misplaced");
    if (u32(dfdOffset) != dfdLength) return fail("dfdTotalSize differs from dfdByteLength");
    const std::size_t d = dfdOffset + 4;
    if (u32(d) != 0) return fail("not a Khronos basic descriptor block");
    if (u16(d + 4) != 2) return fail("descriptor version is not 2");
    const uint32_t blockSize = u16(d + 6);
    if (blockSize < 24 || (blockSize - 24) % 16 != 0 || 4 + blockSize != dfdLength) return fail("descriptor size");
    f.color_model = u8(d + 8);
    f.primaries = u8(d + 9);
    f.transfer = u8(d + 10);
    f.flags = u8(d + 11);
    f.block_width = u8(d + 12) + 1;
    f.block_height = u8(d + 13) + 1;
    if (u8(d + 14) != 0 || u8(d + 15) != 0) return fail("a 2D format has no third or fourth block dimension");
    f.bytes_plane0 = u8(d + 16);
    for (std::size_t s = d + 24; s < d + blockSize; s += 16)
        f.samples.push_back({u16(s), u8(s + 2) + 1, u8(s + 3), u32(s + 8), u32(s + 12)});
    if (kvdLength != 0) {
        if (kvdOffset != dfdOffset + dfdLength || kvdOffset + kvdLength > b.size()) return fail("key/value misplaced");
        for (std::size_t at = kvdOffset; at < kvdOffset + kvdLength;) {
            const uint32_t n = u32(at);
            const std::size_t start = at + 4;
            if (start + n > kvdOffset + kvdLength || n == 0 || b[start + n - 1] != 0)
                return fail("key/value entry not NUL-terminated inside the data");
            const std::string entry(b.begin() + start, b.begin() + start + n - 1);
            const std::size_t nul = entry.find('\0');
            if (nul == std::string::npos) return fail("key without its NUL");
            f.key_values.emplace_back(entry.substr(0, nul), entry.substr(nul + 1));
            at = start + n;
            at = (at + 3) & ~std::size_t{3};
        }
        for (std::size_t i = 1; i < f.key_values.size(); ++i)
            if (!(f.key_values[i - 1].first < f.key_values[i].first)) return fail("keys not sorted");
    }
    // Levels: the smallest stored first, each at a multiple of lcm(block, 4),
    // no gap but that padding, the largest ending the file.
    const uint64_t align = block_bytes % 4 == 0 ? block_bytes : block_bytes * 4;
    uint64_t expectNext = 0;
    for (uint32_t i = levels; i-- > 0;) {
        const std::size_t at = 80 + std::size_t{i} * 24;
        Ktx2Level l{u64(at), u64(at + 8), u64(at + 16), {}};
        if (l.offset % align != 0) return fail("level " + std::to_string(i) + " misaligned");
        if (l.length != l.uncompressed_length) return fail("level lengths differ without supercompression");
        if (expectNext != 0 && (l.offset < expectNext || l.offset - expectNext >= align))
            return fail("level " + std::to_string(i) + " is not right after the smaller one");
        const uint64_t w = std::max(1u, f.width >> i), h = std::max(1u, f.height >> i);
        const uint64_t want =
            ((w + f.block_width - 1) / f.block_width) * ((h + f.block_height - 1) / f.block_height) * block_bytes;
        if (l.length != want) return fail("level " + std::to_string(i) + " size");
        if (l.offset + l.length > b.size()) return fail("level " + std::to_string(i) + " runs past the end");
        l.bytes.assign(b.begin() + l.offset, b.begin() + l.offset + l.length);
        expectNext = l.offset + l.length;
        f.levels.insert(f.levels.begin(), std::move(l));
    }
    if (expectNext != b.size()) return fail("bytes after the largest level");
    const uint64_t firstData = f.levels.back().offset;
    if (firstData < (kvdLength ? kvdOffset + kvdLength : dfdOffset + dfdLength)) return fail("levels overlap metadata");
    return f;
}

// Whether `f` holds every level down to 1 x 1.
inline bool complete_chain(const Ktx2File& f) {
    uint32_t n = 1;
    for (uint32_t side = std::max(f.width, f.height); side > 1; side >>= 1) ++n;
    return f.level_count == n;
}

}  // namespace quench_test
