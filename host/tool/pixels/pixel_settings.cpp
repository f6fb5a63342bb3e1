/*
 * Derives file names and page-size rules from PixelSettings. A format's name identifies it
 * exactly, while its tag merges the ASTC block sizes, and the extension depends on the container
 * only for GPU pages. The size rule combines the blocks of the GPU formats, because all formats
 * share one layout.
 */
#include "pixels/pixel_settings.hpp"

#include <charconv>
#include <numeric>

namespace quench::tool::pixels {

std::string PageFormat::name() const {
    switch (kind) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Webp: return "webp";
    case ImageFormat::Png8: return "png8";
    case ImageFormat::Gpu: break;
    }
    // Only Gpu gets here, and its `gpu` pointer must be set.
    return std::string(gpu->name);
}

std::string PageFormat::tag() const {
    if (kind == ImageFormat::Gpu && gpu->codec == texture::BlockCodec::Astc) return "astc";
    return name();
}

const char* container_extension(TextureContainer container) {
    switch (container) {
    case TextureContainer::Ktx2: return ".ktx2";
    case TextureContainer::Ktx: return ".ktx";
    case TextureContainer::Dds: break;
    }
    return ".dds";
}

const char* image_extension(const PageFormat& format, TextureContainer container) {
    switch (format.kind) {
    case ImageFormat::Webp: return ".webp";
    case ImageFormat::Gpu: return container_extension(container);
    case ImageFormat::Png:
    case ImageFormat::Png8: break;
    }
    return ".png";
}

bool writes_gpu_pages(const PixelSettings& settings) {
    for (const PageFormat& f : settings.image_formats)
        if (f.kind == ImageFormat::Gpu) return true;
    return false;
}

// Each least common multiple builds on the previous one: astc10x8 with bc1 (4x4 blocks) gives
// width 20 and height 8. Without GPU formats both stay 1, even with fourGrid.
SideMultiples page_side_multiples(const PixelSettings& settings, bool fourGrid) {
    SideMultiples m;
    if (fourGrid && writes_gpu_pages(settings)) m = {4, 4};
    for (const PageFormat& f : settings.image_formats) {
        if (f.kind != ImageFormat::Gpu) continue;
        m.width = std::lcm(m.width, int32_t{f.gpu->block_width});
        m.height = std::lcm(m.height, int32_t{f.gpu->block_height});
    }
    return m;
}

std::string variant_suffix(double scale) {
    if (scale == 1.0) return "";
    // The shortest decimal that reads back as the same scale, never in
    // exponent form (a file name): 0.5, 0.25, 0.3, 10.
    char text[400];
    // Fixed notation can take over 300 characters for extreme doubles, hence the large buffer.
    const auto end = std::to_chars(text, text + sizeof text, scale, std::chars_format::fixed).ptr;
    std::string suffix(1, '@');
    suffix.append(text, end);
    suffix += 'x';
    return suffix;
}

}  // namespace quench::tool::pixels
