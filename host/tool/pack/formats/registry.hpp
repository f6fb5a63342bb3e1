// One entry per format file; exporter.cpp lists them for --format.
#pragma once

#include "pack/formats/exporter.hpp"

namespace quench::tool::pack::formats {

const FormatInfo& json_hash_format();
const FormatInfo& json_array_format();
const FormatInfo& phaser3_format();
const FormatInfo& spine_format();
const FormatInfo& libgdx_format();
const FormatInfo& starling_format();
const FormatInfo& godot3_format();
const FormatInfo& godot4_format();
const FormatInfo& cocos2d_format();
const FormatInfo& css_format();
const FormatInfo& template_format();

}  // namespace quench::tool::pack::formats
