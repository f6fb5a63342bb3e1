// The whole packing job: its phases (pack/phases.hpp) chained, each on the
// runtime's pool, with one stats line per phase for the observer.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pack/phases.hpp"
#include "pack/settings.hpp"

namespace quench::tool::pack {

struct PackSummary {
    uint32_t sprites = 0, duplicates = 0, empty = 0, pages = 0;
    double occupancy = 0;  // packed pixel area over page area
    std::vector<std::string> files;  // written, in order
};

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer = {});

}  // namespace quench::tool::pack
