// An atlas of a project file turned into the settings of a packing job: every
// option key goes through the pack command's option table, so an option added
// there is a project key too, with the same checks.
#pragma once

#include <string>
#include <string_view>

#include "pack/settings.hpp"
#include "project/file_state.hpp"
#include "project/project_file.hpp"

namespace quench::tool::project {

struct AtlasPlan {
    const AtlasEntry* atlas = nullptr;
    pack::PackSettings settings;
    // Everything about the atlas that can change its output bytes, the tool's
    // version included: its options, name, output folder and sprite rules.
    Hash128 options_hash;
};

// The settings of the sprite at `path` (its path below its input folder, as
// frame names start): its folders' rules from the outermost in, then its own.
SpriteSettings sprite_settings(const AtlasEntry& atlas, std::string_view path);

// The trim mode a sprite is prepared with and framed by.
pack::TrimMode sprite_trim(const AtlasPlan& plan, std::string_view path);

// Throws ProjectError naming the file, line and key of each option that is
// unknown, has the wrong type or a wrong value, and the atlas when options
// conflict.
AtlasPlan plan_atlas(const Project& project, const AtlasEntry& atlas, std::string_view version);

}  // namespace quench::tool::project
