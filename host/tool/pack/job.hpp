// The whole packing job: its phases (pack/phases.hpp) chained, each on the
// runtime's pool, with one stats line per phase for the observer.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pack/phases.hpp"
#include "pack/settings.hpp"

namespace quench::tool::pack {

struct PackSummary {
    uint32_t sprites = 0, duplicates = 0, empty = 0, pages = 0;
    double occupancy = 0;                // packed pixel area over page area
    std::vector<std::string> files;      // written, in order
    std::vector<formats::Frame> frames;  // of the first variant, in input order
};

// Into a folder the caller has opened (and so locked and recovered): the
// command does, to keep the folder's own files out of the input search.
PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     StagedOutput& out, const PackObserver& observer = {});

// Opens `outdir` (pack_output) for the run.
PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer = {});

// The output folder for a job with these settings: created, locked (after
// `on_wait` when another run holds it) and recovered from any earlier crash;
// what it ignores of the folder's own files goes to `on_warning` (unset: stderr).
std::unique_ptr<StagedOutput> open_pack_output(
    const std::filesystem::path& outdir, const PackSettings& settings,
    std::function<void(const std::filesystem::path&)> on_wait = [](const std::filesystem::path&) {},
    std::function<void(const std::string&)> on_warning = {});

}  // namespace quench::tool::pack
