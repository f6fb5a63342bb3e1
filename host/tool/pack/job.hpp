// The whole packing job, the one chain of its phases (pack/phases.hpp)
// behind every front door: `quench pack`, `quench build`, quench/pack.hpp and
// the Python module. A job reads its sprites from a source (files, or images
// in memory), may have a phase cache answer the decode/trim and layout
// phases, and hands its files to a sink (the staged output folder, or memory).
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/phases.hpp"
#include "pack/prepared.hpp"
#include "pack/settings.hpp"

namespace quench::tool::pack {

// Where the job's files go. begin() comes first, with every file name in
// order, before anything is written; add() then takes each file once, from
// any thread; commit() makes them all visible at once. A sink that throws
// leaves nothing of the job behind.
class JobSink {
public:
    virtual ~JobSink() = default;
    // `read` holds every file the job read (an output must not replace one).
    // `parallel` spreads what it checks over the job's threads.
    virtual void begin(std::span<const PackInput> read, std::span<const std::string> names,
                       const ParallelFor& parallel) = 0;
    // `pixels`, for a page image, holds the page's pixels as encoded.
    virtual void add(const OutputFile& file, const Image* pixels) = 0;
    // The same file handed over in pieces; by default they are collected
    // and the whole file added once the writer is closed.
    virtual std::unique_ptr<FileWriter> open(const std::string& name, FileRole role, const Image* pixels);
    virtual void commit() = 0;
};

// Into an output folder the caller has opened (and so locked and recovered),
// replacing the files of the same set that an earlier run wrote.
class FolderSink final : public JobSink {
public:
    explicit FolderSink(StagedOutput& out) : out_(out) {}
    void begin(std::span<const PackInput> read, std::span<const std::string> names,
               const ParallelFor& parallel) override;
    void add(const OutputFile& file, const Image* pixels) override;
    // Straight into a temporary file of the output, piece by piece.
    std::unique_ptr<FileWriter> open(const std::string& name, FileRole role, const Image* pixels) override;
    void commit() override;

private:
    StagedOutput& out_;
};

// Kept in memory, in the order of the names, each page image with its pixels.
class MemorySink final : public JobSink {
public:
    struct File {
        OutputFile file;
        std::optional<Image> pixels;  // for a PNG page
    };
    void begin(std::span<const PackInput> read, std::span<const std::string> names,
               const ParallelFor& parallel) override;
    void add(const OutputFile& file, const Image* pixels) override;
    void commit() override {}
    std::vector<File>& files() noexcept { return files_; }

private:
    std::mutex mutex_;
    std::vector<File> files_;
};

// Answers the job's decode/trim and layout phases from what an earlier job
// kept. begin() tells it the job's sprites; then, for each scale variant v
// (settings.pixels.scales[v]) and sprite i, it is asked for the prepared
// sprite and told the ones made, and then asked for the variant's layout.
// `committed` comes once the sink committed, for the cache to keep what it
// learned. A cache that answers wrongly changes the output: one that cannot
// trust what it read must answer nothing.
class PhaseCache {
public:
    virtual ~PhaseCache() = default;
    // maps[m][i] is map m of sprite i; modes[i] sprite i's trim mode.
    virtual void begin(std::span<const PackInput> sprites, std::span<const std::vector<PackInput>> maps,
                       std::span<const TrimMode> modes, const PackSettings& settings) = 0;
    virtual std::optional<PreparedSprite> find_prepared(std::size_t variant, std::size_t sprite) = 0;
    virtual void keep_prepared(std::size_t variant, std::size_t sprite, const PreparedSprite& prepared) = 0;
    // The pages of variant `variant` whose regions are `trimmed`'s (items[r]
    // being region r's layout item), or nullopt; `how` then says in a few
    // words where they came from.
    virtual std::optional<std::vector<PageLayout>> find_layout(std::size_t variant, const Trimmed& trimmed,
                                                               std::span<const LayoutItem> items,
                                                               const PackSettings& settings, std::string& how) = 0;
    virtual void keep_layout(std::size_t variant, const Trimmed& trimmed, std::span<const LayoutItem> items,
                             const LaidOut& laidOut, const PackSettings& settings) = 0;
    virtual void committed() = 0;
};

struct PhaseTime {
    std::string phase;
    double seconds = 0;
};

// An animation as the data files write it: its name and its frames' names in play order.
struct AnimationSummary {
    std::string name;
    std::vector<std::string> frames;
};

struct PackSummary {
    uint32_t sprites = 0, duplicates = 0, empty = 0, pages = 0;
    uint32_t decoded = 0;                      // inputs decoded (the rest came from the cache)
    double occupancy = 0;                      // packed pixel area over page area (of the first variant)
    int64_t bytes = 0;                         // in all files written
    std::vector<std::string> files;            // written, in order
    std::vector<formats::Frame> frames;        // of the first variant, in input order
    std::vector<AnimationSummary> animations;  // of the first variant
    std::vector<PhaseTime> phases;             // in the order they ran
};

// The job: the sprites of `source` (map files among them when the settings
// name map suffixes) packed by `settings` into `sink`. Throws PackError
// naming the file and the reason; the sink then holds nothing new.
PackSummary run_job(Runtime& runtime, std::span<const PackInput> source, const PackSettings& settings,
                    PhaseCache* cache, JobSink& sink, const PackObserver& observer = {});

// The output folder for a job with these settings: created, locked (after
// `on_wait` when another run holds it) and recovered from any earlier crash;
// what it ignores of the folder's own files goes to `on_warning` (unset: stderr).
std::unique_ptr<StagedOutput> open_pack_output(
    const std::filesystem::path& outdir, const PackSettings& settings,
    std::function<void(const std::filesystem::path&)> on_wait = [](const std::filesystem::path&) {},
    std::function<void(const std::string&)> on_warning = {});

}  // namespace quench::tool::pack
