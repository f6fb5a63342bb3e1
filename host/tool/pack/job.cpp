#include "pack/job.hpp"

#include <chrono>
#include <cstdio>

namespace quench::tool::pack {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string format(const char* fmt, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

}  // namespace

PackSummary run_pack(Runtime& runtime, std::span<const PackInput> inputs, const PackSettings& settings,
                     const std::filesystem::path& outdir, const PackObserver& observer) {
    const ParallelFor parallel = pool_for(runtime.pool());
    const std::size_t n = inputs.size();
    PackSummary summary;
    summary.sprites = static_cast<uint32_t>(n);
    check_frame_names(inputs);

    auto start = Clock::now();
    observer.begin("decode", n);
    Decoded decoded = decode_inputs(runtime, inputs, settings.limits, settings.trim, parallel, observer);
    observer.end("decode", since(start),
                 format("%zu sprites, %.1f Mpixel", n, static_cast<double>(decoded.pixels) / 1e6));

    start = Clock::now();
    observer.begin("trim", n);
    const Trimmed trimmed = trim_sprites(inputs, decoded, settings.trim, parallel);
    const SpriteSet& set = trimmed.set;
    observer.advance(n);
    summary.duplicates = set.duplicates;
    summary.empty = set.empty;
    observer.end("trim", since(start),
                 format("%u empty, %u duplicates, %zu regions", set.empty, set.duplicates, set.regions.size()));

    start = Clock::now();
    observer.begin("pack", set.regions.size());
    const LaidOut laidOut = lay_out(inputs, trimmed, settings, parallel);
    observer.advance(set.regions.size());
    summary.pages = static_cast<uint32_t>(laidOut.pages.size());
    summary.occupancy = laidOut.occupancy();
    std::string sizes;
    for (const PageLayout& p : laidOut.pages) sizes += format("%s%dx%d", sizes.empty() ? "" : " ", p.width, p.height);
    observer.end("pack", since(start),
                 format("%zu %s (%s), occupancy %.2f%%", laidOut.pages.size(),
                        laidOut.pages.size() == 1 ? "page" : "pages", sizes.c_str(), 100 * summary.occupancy));

    // Composing, encoding and writing report as one phase: its progress counts
    // the pages encoded, then the commit.
    start = Clock::now();
    observer.begin("write", laidOut.pages.size() + 1);
    const Written written = write_atlas(runtime, decoded, trimmed, laidOut, settings, outdir, parallel, observer);
    summary.files = written.files;
    observer.end("write", since(start),
                 format("%zu files, %.1f KiB", summary.files.size(), static_cast<double>(written.bytes) / 1024));
    return summary;
}

}  // namespace quench::tool::pack
