// The library's entry for the tool itself, and how PackOptions become the
// job's settings. `quench pack` reads each option once, from its command
// line into settings, and hands those over here; a library caller's
// PackOptions go through to_settings, by the same option table. Built into
// quench_packer only, never installed.
#pragma once

#include <quench/pack.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pack/settings.hpp"

namespace quench::detail {

// Every field of `options` as its option's key and value ("max-size" for
// max_width and max_height; an unset optional as the option's word for it).
std::vector<std::pair<std::string, PackValue>> option_fields(const PackOptions& options);

// The fields, then `more`, applied through the option table and checked as
// the command checks them. Throws PackOptionError.
tool::pack::PackSettings to_settings(const PackOptions& options);

// pack_to_folder with the settings read already; `run` gives the threads,
// the library and the progress (its option fields are not read).
PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const tool::pack::PackSettings& settings, const PackOptions& run);

}  // namespace quench::detail
