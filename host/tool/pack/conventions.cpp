#include "pack/conventions.hpp"

namespace quench::tool::pack {

PackSettings with_conventions(PackSettings settings) {
    const formats::Conventions& c = settings.format.format->conventions;
    if (!settings.names.strip_extension) settings.names.strip_extension = c.strip_extension;
    if (!settings.animations) settings.animations = c.animations;
    if (!settings.pixels.alpha_bleed) {
        formats::Alpha alpha = c.alpha;
        // No engine premultiplies a compressed texture as it loads it: GPU
        // pages of straight alpha are filtered straight, and with mipmaps as
        // far as two levels reach.
        if (pixels::writes_gpu_pages(settings.pixels) && alpha == formats::Alpha::PremultipliedOnLoad)
            alpha = settings.pixels.mipmaps ? formats::Alpha::Unknown : formats::Alpha::StraightFiltered;
        settings.pixels.alpha_bleed = formats::bleed_passes_for(alpha);
    }
    return settings;
}

formats::Numbering numbering(const PackSettings& settings) {
    const formats::Conventions& c = settings.format.format->conventions;
    return settings.animations.value_or(c.animations) ? c.numbering : formats::Numbering::None;
}

}  // namespace quench::tool::pack
