// The layout search is a pure function of the region sizes and the layout
// options, and the slowest phase of a rebuild after a small edit; its result
// is remembered under a hash of exactly those, so a rebuild whose sprites kept
// their sizes skips the search and still gives the bytes a fresh build gives.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "pack/phases.hpp"
#include "project/build_cache.hpp"

namespace quench::tool::project {

// Every layout option and the tool's version, as text for a cache key.
std::string layout_options_text(const pack::PackSettings& settings, std::string_view version);

// The LaidOut of `pages`, with the figures lay_out() derives from its search.
pack::LaidOut laid_out_from(std::vector<pack::PageLayout> pages, const pack::Trimmed& trimmed,
                            const pack::PackSettings& settings);

// lay_out(), answered from `memo` when it holds the layout for these sizes
// and options; a search's result is put into `memo`. `reused` tells which.
pack::LaidOut remembered_lay_out(std::span<const pack::PackInput> inputs, const pack::Trimmed& trimmed,
                                 const pack::PackSettings& settings, const ParallelFor& parallel, RecordStore& memo,
                                 std::string_view version, bool& reused);

}  // namespace quench::tool::project
