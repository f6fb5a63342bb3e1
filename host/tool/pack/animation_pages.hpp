// Animations and pages: a format that writes one data file per page lists in
// each file only that page's frames, so an animation whose frames lie on
// several pages is whole in none of them (a PixiJS sheet's `animations`).
// The layout can keep each animation on one page, and the job warns about
// the animations that are split.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "layout/layout.hpp"
#include "pack/phases.hpp"

namespace quench::tool::pack {

// A layout of `items` in which every item of a unit (unitOf[i] >= 0; -1 for
// an item of its own) shares a page with the rest of its unit, as far as the
// unit fits on one page (a larger one is split). The plain layout when it
// splits no unit; otherwise pages filled unit by unit, each found with
// O(log units) layouts. Deterministic, as find_layout is.
std::vector<PageLayout> find_layout_keeping_units(std::span<const LayoutItem> items, std::span<const int32_t> unitOf,
                                                  const LayoutOptions& options, const ParallelFor& parallel,
                                                  const LayoutProgress& progress = {});

// Each region's unit: the animation its sprites belong to under the
// settings' numbering (the first such animation), -1 for none.
std::vector<int32_t> animation_units(const Trimmed& trimmed, const PackSettings& settings);

// The warning for an atlas whose format writes a data file per page with
// animations, naming the animations whose frames lie on several pages;
// nullopt when there are none.
std::optional<std::string> split_animations_warning(const formats::Atlas& atlas, const PackSettings& settings);

}  // namespace quench::tool::pack
