// Every option of a packing job as one table: the command line, its -h and a
// project file all set PackSettings through these rows. Adding an option is
// adding a row (and a check in check_pack_settings when it constrains others).
#pragma once

#include <span>
#include <string_view>

#include "pack/settings.hpp"
#include "util/options.hpp"

namespace quench::tool::pack {

using PackOption = Option<PackSettings>;

// The rows, in help order.
std::span<const PackOption> pack_options();

// The help sections the rows use, in order, for format_options_help.
std::span<const HelpGroup> pack_option_groups();

// Sets the option `name` (a spelling such as "--padding", or its key
// "padding") from `value`: text as on the command line (a flag takes "true"
// or "false"), or typed elements. Throws UsageError naming the option when
// the value is wrong, or when no option has that name.
void apply_pack_option(PackSettings& settings, std::string_view name, const GivenValue& value);
void apply_pack_option(PackSettings& settings, std::string_view name, std::string_view value);

// Refuses settings that are each valid but cannot work together, naming the
// options involved.
void check_pack_settings(const PackSettings& settings);

}  // namespace quench::tool::pack
