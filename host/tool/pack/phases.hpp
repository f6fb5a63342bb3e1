// The packing job's phases, each a function from plain data to plain data:
// decode, trim, lay out, compose, encode, write. run_pack chains them; a
// caller may run, cache or replace any one of them, given the results before it.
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
#include "pack/compose.hpp"
#include "pack/data_file.hpp"
#include "pack/geometry.hpp"
#include "pack/layout.hpp"
#include "pack/settings.hpp"
#include "pack/sprites.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

// What the command shows while the job runs: a phase starts with the amount
// of work it has, advances from any thread, and ends with one stats line.
struct PackObserver {
    std::function<void(const char* phase, uint64_t total)> begin = [](const char*, uint64_t) {};
    std::function<void(uint64_t count)> advance = [](uint64_t) {};
    std::function<void(const char* phase, double seconds, const std::string& stats)> end =
        [](const char*, double, const std::string&) {};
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

// Frame names key the data file: throws PackError naming every input whose
// name an earlier one already took.
void check_frame_names(std::span<const PackInput> inputs);

struct Decoded {
    // Each input's pixels inside `rects[i]` only: its tight rectangle (0x0 when
    // nothing is visible), or the whole image with TrimMode::None. The rest is
    // dropped as soon as a batch of inputs is decoded and trimmed, so the job
    // never holds more than one batch of whole images.
    std::vector<Image> images;
    std::vector<RectInt> rects;  // where images[i] lies in input i
    struct Size {
        int32_t width = 0, height = 0;
    };
    std::vector<Size> sizes;     // every input's, as decoded
    int64_t pixels = 0;          // decoded, in all inputs
};
// Every input decoded and trimmed (the tight rectangles by the library's job),
// a batch of files at a time; throws PackError with one message per file that
// failed. Advances the observer once per file.
Decoded decode_inputs(Runtime& runtime, std::span<const PackInput> inputs, const DecodeLimits& limits,
                      TrimMode mode, const ParallelFor& parallel, const PackObserver& observer = {});

struct Trimmed {
    SpriteSet set;  // sprites in input order, the regions they share
};
// The identical sprites joined; the pixels of every sprite that is not its
// region's first are dropped from `decoded`.
Trimmed trim_sprites(std::span<const PackInput> inputs, Decoded& decoded, TrimMode mode, const ParallelFor& parallel);

struct LaidOut {
    std::vector<PageLayout> pages;
    PageGaps gaps;            // the gaps the pages were laid out with
    int64_t packed_area = 0;  // of the regions, extrusion not included
    int64_t page_area = 0;
    double occupancy() const noexcept {
        return page_area > 0 ? static_cast<double>(packed_area) / static_cast<double>(page_area) : 0.0;
    }
};
// The regions placed on pages; throws PackError naming the first file whose
// sprite fits on no page.
LaidOut lay_out(std::span<const PackInput> inputs, const Trimmed& trimmed, const PackSettings& settings,
                const ParallelFor& parallel);

// The pixels of page `page`, blitted by the library and extruded.
Image compose_page_pixels(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                          std::size_t page, const ParallelFor& parallel);

// The frames of the data file, in input order.
std::vector<Frame> make_frames(const SpriteSet& set, const LaidOut& laidOut, TrimMode mode);

struct Written {
    std::vector<std::string> files;  // the pages, the data files, then the preview
    int64_t bytes = 0;
    int64_t peak_page_bytes = 0;  // the most page pixels and page files held at once
};
// Composes, encodes and stages the pages a few at a time (about 64 MiB of
// pixels in flight, every strip of them encoded at once on `parallel`), then
// the data files and the preview when asked, and puts them all in `outdir`
// all or nothing. Throws
// PackError naming the file that could not be encoded or written, leaving the
// folder as it was. Advances the observer once per page and once when
// committed.
Written write_atlas(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                    const PackSettings& settings, const std::filesystem::path& outdir, const ParallelFor& parallel,
                    const PackObserver& observer = {});

}  // namespace quench::tool::pack
