// Texture files that a GPU uploads without decoding: KTX 2.0, KTX 1.1 and DDS,
// holding one block-compressed 2D image and its mipmap levels.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "texture/gpu_format.hpp"

namespace quench::tool::texture {

// levels[0] is width x height; level i is max(1, side >> i) on each side, and
// holds exactly format->image_bytes() of that size.
struct Texture {
    const GpuFormat* format = nullptr;
    bool srgb = false;           // colour is sRGB-encoded (alpha is always linear)
    bool premultiplied = false;  // colour is scaled by alpha
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> levels;
};

// A texture that a container cannot describe: a level of the wrong size, no
// level, a chain longer than the sides allow, or a format the container lacks.
class TextureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The number of levels of a complete chain down to 1 x 1.
int full_level_count(int32_t width, int32_t height);

// KTX 2.0: the format's VkFormat, a basic data format descriptor (colour model,
// sRGB or linear transfer, the premultiplied flag), the writer's name as the
// only key, levels stored smallest first as the format requires.
std::vector<uint8_t> write_ktx2(const Texture& texture);

// KTX 1.1, little-endian: the format's GL internal format, base format RGBA;
// KTX 1 has no premultiplied flag.
std::vector<uint8_t> write_ktx(const Texture& texture);

// DDS with the DX10 header (DXGI format, sRGB and the alpha mode) for BC1-3;
// refuses ASTC, which DDS has no code for.
std::vector<uint8_t> write_dds(const Texture& texture);

}  // namespace quench::tool::texture
