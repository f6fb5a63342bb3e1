// The layout search is a pure function of the layout items and the layout
// options, and the slowest phase of a rebuild after a small edit; its result
// is remembered under a hash of exactly those, so a rebuild whose sprites kept
// their sizes skips the search and still gives the bytes a fresh build gives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/phases.hpp"
#include "project/file_state.hpp"

namespace quench::tool::project {

// Every layout option and the tool's version, as text for a cache key.
std::string layout_options_text(const pack::PackSettings& settings, std::string_view version);

// The key of the layout of `items` by the settings' layout options.
Hash128 layout_key(std::span<const pack::LayoutItem> items, const pack::PackSettings& settings,
                   std::string_view version);

// True when `pages` is a layout the search could have made for `items`: every
// item placed once, inside its page's borders, apart from every other by the
// padding, turned only when the options allow, on pages within the size
// limits (square, powers of two, when asked). A layout read back from a cache
// record is checked by this before it is used.
bool layout_fits(std::span<const pack::PageLayout> pages, std::span<const pack::LayoutItem> items,
                 const pack::LayoutOptions& options);

std::vector<uint8_t> encode_pages(std::span<const pack::PageLayout> pages);
// nullopt unless the record places every one of `count` items exactly once,
// with a heuristic and a sort order that exist.
std::optional<std::vector<pack::PageLayout>> decode_pages(std::span<const uint8_t> bytes, std::size_t count);

}  // namespace quench::tool::project
