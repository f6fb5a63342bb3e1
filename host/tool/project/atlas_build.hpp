// Building one atlas of a project incrementally: an atlas whose inputs,
// options and outputs are as the last build left them is not rebuilt; when
// some inputs changed, only those are decoded and trimmed again and the rest
// come from the cache, then the job's later phases run as `quench pack` runs
// them, so the files are the same bytes either way.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/job.hpp"
#include "project/atlas_settings.hpp"

namespace quench::tool::project {

struct BuildOptions {
    bool use_cache = true;             // false: read no cache and write none
    std::filesystem::path cache_base;  // holds .quench-cache/; empty: the project's folder
    bool stable_layout = false;        // keep unchanged regions where the last build put them
    std::string version = QUENCH_VERSION;
};

struct AtlasResult {
    enum class State : uint8_t { UpToDate, Built, Failed };
    State state = State::Failed;
    std::vector<std::string> errors;  // each names a file, for Failed
    pack::PackSummary summary;        // of the job, for Built
    uint32_t sprites = 0;
    uint32_t decoded = 0;  // inputs decoded and trimmed this time
    uint32_t pages = 0;
    double occupancy = 0;
    double seconds = 0;
    // For a depfile and a watcher: what the outputs depend on, and where new
    // inputs could appear.
    std::vector<std::filesystem::path> outputs;
    std::vector<std::filesystem::path> inputs;
    std::vector<std::filesystem::path> folders;
};

AtlasResult build_atlas(Runtime& runtime, const Project& project, const AtlasPlan& plan, const BuildOptions& options,
                        const pack::PackObserver& observer = {});

}  // namespace quench::tool::project
