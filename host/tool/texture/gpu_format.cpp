#include "texture/gpu_format.hpp"

#include <array>

namespace quench::tool::texture {

namespace {

// ASTC footprint n (0 = 4x4 ... 13 = 12x12): VkFormat 157 + 2n (sRGB one
// more), GL 0x93B0 + n (sRGB 0x93D0 + n); DXGI and DDS have no ASTC codes.
constexpr GpuFormat astc(std::string_view name, uint8_t w, uint8_t h, uint32_t n) {
    return {name, BlockCodec::Astc, w, h, 16, 157 + 2 * n, 158 + 2 * n, 0x93B0 + n, 0x93D0 + n, 0, 0, ""};
}

constexpr std::array kFormats = {
    astc("astc4x4", 4, 4, 0),
    astc("astc5x4", 5, 4, 1),
    astc("astc5x5", 5, 5, 2),
    astc("astc6x5", 6, 5, 3),
    astc("astc6x6", 6, 6, 4),
    astc("astc8x5", 8, 5, 5),
    astc("astc8x6", 8, 6, 6),
    astc("astc8x8", 8, 8, 7),
    astc("astc10x5", 10, 5, 8),
    astc("astc10x6", 10, 6, 9),
    astc("astc10x8", 10, 8, 10),
    astc("astc10x10", 10, 10, 11),
    astc("astc12x10", 12, 10, 12),
    astc("astc12x12", 12, 12, 13),
    // BC1 with 1-bit alpha (RGBA), BC2 (explicit 4-bit alpha), BC3 (interpolated alpha).
    GpuFormat{"bc1", BlockCodec::Bc1, 4, 4, 8, 133, 134, 0x83F1, 0x8C4D, 71, 72, "DXT1"},
    GpuFormat{"bc2", BlockCodec::Bc2, 4, 4, 16, 135, 136, 0x83F2, 0x8C4E, 74, 75, "DXT3"},
    GpuFormat{"bc3", BlockCodec::Bc3, 4, 4, 16, 137, 138, 0x83F3, 0x8C4F, 77, 78, "DXT5"},
};
static_assert(kFormats[13].vk_srgb == 184 && kFormats[13].gl_unorm == 0x93BD, "ASTC 12x12 is the last footprint");

}  // namespace

std::span<const GpuFormat> gpu_formats() { return kFormats; }

const GpuFormat* find_gpu_format(std::string_view name) {
    for (const GpuFormat& f : kFormats)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace quench::tool::texture
