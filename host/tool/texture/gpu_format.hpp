// The block-compressed texture formats pages can be written in, with the
// numbers each container and graphics API knows them by.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quench::tool::texture {

enum class BlockCodec : uint8_t { Astc, Bc1, Bc2, Bc3 };

struct GpuFormat {
    std::string_view name;  // as --image-format spells it: "astc6x6", "bc3"
    BlockCodec codec;
    uint8_t block_width, block_height;  // texels per block
    uint8_t block_bytes;                // bytes per block: 8 (BC1) or 16
    uint32_t vk_unorm, vk_srgb;         // VkFormat, for KTX2
    uint32_t gl_unorm, gl_srgb;         // OpenGL / WebGL internal format, for KTX
    uint32_t dxgi_unorm, dxgi_srgb;     // DXGI_FORMAT for DDS; 0 where DDS has none
    char four_cc[5];                    // DDS pixel format code, "" where there is none

    uint32_t vk_format(bool srgb) const { return srgb ? vk_srgb : vk_unorm; }
    uint32_t gl_format(bool srgb) const { return srgb ? gl_srgb : gl_unorm; }
    uint32_t dxgi_format(bool srgb) const { return srgb ? dxgi_srgb : dxgi_unorm; }
    // Bytes of a width x height image, partial blocks counted whole.
    uint64_t image_bytes(int64_t width, int64_t height) const {
        return uint64_t((width + block_width - 1) / block_width) *
               uint64_t((height + block_height - 1) / block_height) * block_bytes;
    }
    double bits_per_pixel() const { return 8.0 * block_bytes / (block_width * block_height); }
};

// Every format, the ASTC footprints first in the order the APIs number them.
std::span<const GpuFormat> gpu_formats();

// The format called `name`, or nullptr.
const GpuFormat* find_gpu_format(std::string_view name);

}  // namespace quench::tool::texture
