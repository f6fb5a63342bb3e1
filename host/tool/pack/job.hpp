// The whole packing job: decode, trim, find duplicates, lay out, compose,
// encode and write, each phase on the runtime's pool.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "pack/data_file.hpp"
#include "pack/layout.hpp"
#include "pack/sprites.hpp"

namespace quench::tool::pack {

struct PackSettings {
    TrimMode trim = TrimMode::Trim;
    LayoutOptions layout;
    int32_t extrude = 0;
    DataFormat format = DataFormat::JsonHash;
    std::string name = "atlas";  // page and data file names start with it
    int png_level = kPngFast;
    DecodeLimits limits;  // refused before decoding: inputs larger than these
};

// One input: the file to read and the frame name it gets.
struct PackInput {
    std::filesystem::path path;
    std::string name;
};

// What the command shows while the job runs: a phase starts with the amount
// of work it has, advances from any thread, and ends with one stats line.
struct PackObserver {
    std::function<void(const char* phase, uint64_t total)> begin = [](const char*, uint64_t) {};
    std::function<void(uint64_t count)> advance = [](uint64_t) {};
    std::function<void(const char* phase, double seconds, const std::string& stats)> end =
        [](const char*, double, const std::string&) {};
};

struct PackSummary {
    uint32_t sprites = 0, duplicates = 0, empty = 0, pages = 0;
    double occupancy = 0;  // packed pixel area over page area
    std::vector<std::string> files;  // written, in order
};

// The job failed; nothing new is left in the output folder. Each message
// names a file and the reason.
class PackError : public std::runtime_error {
public:
    explicit PackError(std::vector<std::string> messages)
        : std::runtime_error(messages.empty() ? "" : messages.front()), messages_(std::move(messages)) {}
    const std::vector<std::string>& messages() const noexcept { return messages_; }

private:
    std::vector<std::string> messages_;
};

// The file names the job writes for `pages` pages.
std::vector<std::string> page_file_names(const PackSettings& settings, std::size_t pages);
std::vector<std::string> data_file_names(const PackSettings& settings, std::size_t pages);

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer = {});

}  // namespace quench::tool::pack
