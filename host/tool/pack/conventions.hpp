// The format's conventions as defaults: what its engine's users get with no
// option given. A setting the user left unset (an empty optional) takes the
// format's value; one the user set, in any order with --format, stays.
#pragma once

#include "pack/formats/names.hpp"
#include "pack/settings.hpp"

namespace quench::tool::pack {

// `settings` with every unset setting filled from its format's conventions:
// frame names' extension, animations, alpha bleed. Idempotent; the job and
// the project build run on the result.
PackSettings with_conventions(PackSettings settings);

// How the frames' numbered names form animations under `settings` (filled
// or not): None when they do not, else the format's rule.
formats::Numbering numbering(const PackSettings& settings);

}  // namespace quench::tool::pack
