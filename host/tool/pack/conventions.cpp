#include "pack/conventions.hpp"

namespace quench::tool::pack {

PackSettings with_conventions(PackSettings settings) {
    const formats::Conventions& c = settings.format.format->conventions;
    if (!settings.names.strip_extension) settings.names.strip_extension = c.strip_extension;
    if (!settings.animations) settings.animations = c.animations;
    if (!settings.pixels.alpha_bleed) settings.pixels.alpha_bleed = formats::bleed_passes_for(c.alpha);
    return settings;
}

formats::Numbering numbering(const PackSettings& settings) {
    const formats::Conventions& c = settings.format.format->conventions;
    return settings.animations.value_or(c.animations) ? c.numbering : formats::Numbering::None;
}

}  // namespace quench::tool::pack
