// The values a frame may take for itself, shared by the pack options that
// set them for every frame (--pivot, --nine-slice, --trim, --extrude) and by
// a project's folder and sprite keys (pivot, borders, trim, extrude): one
// syntax and one range for both. Depends on nothing but util/options, so
// that the project file's reader stays small.
#pragma once

#include <string_view>

#include "util/options.hpp"

namespace quench::tool::pack {

ValueShape pivot_value();    // X,Y as fractions of the source size, or none
ValueShape borders_value();  // LEFT,TOP,RIGHT,BOTTOM in pixels (one for all four), or none
ValueShape trim_value();     // none, trim or crop
ValueShape extrude_value();  // 0..64

// A folder's or a sprite's key in a project file and the pack option it
// stands for.
struct SpriteKey {
    std::string_view key;
    std::string_view option;
    ValueShape (*shape)();
};
inline constexpr SpriteKey kSpriteKeys[] = {{"pivot", "--pivot", pivot_value},
                                            {"borders", "--nine-slice", borders_value},
                                            {"trim", "--trim", trim_value},
                                            {"extrude", "--extrude", extrude_value}};

}  // namespace quench::tool::pack
