// --report FILE.json of `quench pack` and `quench build`: what each atlas's
// job did, for CI to read (and to chart over time) rather than parse -v lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quench::tool {

struct JobReport {
    struct Phase {
        std::string phase;  // decode, trim, pack, write (trim and pack once per scale variant)
        double seconds = 0;
    };
    std::string atlas;
    std::string state;  // "built", "up to date" or "failed"
    uint32_t sprites = 0, duplicates = 0, empty = 0, decoded = 0, pages = 0;
    double occupancy = 0;  // packed pixel area over page area
    int64_t bytes = 0;     // in all files written
    double seconds = 0;
    std::vector<Phase> phases;       // in the order they ran
    std::vector<std::string> files;  // written, in order
    std::vector<std::string> errors;
};

// {"version": ..., "atlases": [...]}: one object per atlas with every field
// above (counts as numbers, phases as [{"phase", "seconds"}]).
std::string report_json(std::span<const JobReport> atlases);

// Written under a temporary name beside `file` and renamed into place, so a
// reader sees a whole report or none; throws std::runtime_error naming the file.
void write_report(const std::filesystem::path& file, std::span<const JobReport> atlases);

}  // namespace quench::tool
