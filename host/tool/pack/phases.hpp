// The packing job's phases, each a function from plain data to plain data:
// decode, trim, lay out, compose, encode, write. run_job chains them; a
// caller may run, cache or replace any one of them, given the results before it.
#pragma once

#include <quench/runtime.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "layout/geometry.hpp"
#include "layout/layout.hpp"
#include "output/staged_output.hpp"
#include "pack/compose.hpp"
#include "pack/formats/atlas.hpp"
#include "pack/formats/exporter.hpp"
#include "pack/settings.hpp"
#include "pack/sprites.hpp"
#include "pixels/trim_rules.hpp"
#include "util/parallel.hpp"

namespace quench::tool::pack {

// What the command shows while the job runs: a phase starts with the amount
// of work it has (0: not known ahead, the advances are a count), advances
// from any thread, and ends with one stats line.
struct PackObserver {
    std::function<void(const char* phase, uint64_t total)> begin = [](const char*, uint64_t) {};
    std::function<void(uint64_t count)> advance = [](uint64_t) {};
    std::function<void(const char* phase, double seconds, const std::string& stats)> end = [](const char*, double,
                                                                                              const std::string&) {};
    // Something the user should know about output that is written all the same.
    std::function<void(const std::string& message)> warning = [](const std::string&) {};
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

// The exporter of the settings' format; throws PackError when it cannot be
// made (a template that cannot be read or parsed).
std::unique_ptr<formats::Exporter> open_exporter(const PackSettings& settings);

// The file names the job writes for `pages` pages; with a map suffix, the
// names of that map's pages (NAME_n.png beside NAME.png).
std::vector<std::string> page_file_names(const PackSettings& settings, std::size_t pages,
                                         const std::string& mapSuffix = "");
std::vector<std::string> data_file_names(const formats::Exporter& exporter, const PackSettings& settings,
                                         std::size_t pages);

// The settings of each page format's atlas (settings.pixels.image_formats, in
// order), each with that one format: with one format, `settings` itself;
// with several, each named NAME.TAG (pixels::PageFormat::tag) and only the
// first writing the preview.
std::vector<PackSettings> format_settings(const PackSettings& settings);

// The inputs with the name options applied and the settings' pivot and
// nine-slice borders given to those that set none of their own. Throws
// PackError naming an input whose own pivot or borders the format has no
// place for.
std::vector<PackInput> named_inputs(std::span<const PackInput> inputs, const PackSettings& settings);

// Frame names key the data file and are text: throws PackError naming every
// input whose name is not valid UTF-8 or an earlier one already took.
void check_frame_names(std::span<const PackInput> inputs);

struct Decoded {
    std::vector<Image> images;  // one per input, in input order
    int64_t pixels = 0;         // in all images
    // maps[m][i]: map m (settings.pixels.maps[m]) of input i, of its size.
    std::vector<std::vector<Image>> maps;
};
// Throws PackError, before anything is decoded, naming each of `files` too
// large for the limits, or giving the total when their headers, times
// `copies` (1 plus the images made from each), exceed limits.max_total_pixels.
// Returns each file's pixels by its header.
std::vector<int64_t> check_decode_budget(std::span<const std::filesystem::path> files, const DecodeLimits& limits,
                                         const ParallelFor& parallel, double copies = 1.0);

// Every input decoded (an image in memory copied), once check_decode_budget
// has passed over the files; throws PackError with one message per input that
// failed. Advances the observer once per input.
Decoded decode_inputs(std::span<const PackInput> inputs, const DecodeLimits& limits, const ParallelFor& parallel,
                      const PackObserver& observer = {});

// Each image's tight rectangle (by the library's job, or by a host scan when
// `rules` sets an alpha threshold), grown by the rules' margin; width or
// height 0 when nothing is visible.
std::vector<RectInt> tight_rects(Runtime& runtime, std::span<const Image> images, const ParallelFor& parallel,
                                 const pixels::TrimRules& rules = {});

struct Trimmed {
    SpriteSet set;  // sprites in input order, the regions they share
};
// Each image's tight rectangle (by the library's job, or by a host scan when
// `rules` sets an alpha threshold; grown by the rules' margin) unless `mode`
// is None, and the sprites that look identical, maps included, joined.
Trimmed trim_sprites(Runtime& runtime, std::span<const PackInput> inputs, const Decoded& decoded, TrimMode mode,
                     const ParallelFor& parallel, const pixels::TrimRules& rules = {});

struct LaidOut {
    std::vector<PageLayout> pages;
    bool counter_clockwise = false;  // rotated items turn counter-clockwise (else clockwise)
    PageGaps gaps;                   // the gaps the pages were laid out with
    int64_t packed_area = 0;         // of the regions, extrusion not included
    int64_t page_area = 0;
    double occupancy() const noexcept {
        return page_area > 0 ? static_cast<double>(packed_area) / static_cast<double>(page_area) : 0.0;
    }
};

// Grows each page to whole multiples of `m` on either side (GPU blocks); the
// layout's limits were rounded down to multiples first, so none grows past
// them; the occupancy counts the grown pages.
void round_page_sides(LaidOut& laidOut, pixels::SideMultiples m);
// The layout items of the regions, one per region, in order.
std::vector<LayoutItem> layout_items(const Trimmed& trimmed, const PackSettings& settings);
// The LaidOut of `pages` (a layout of `trimmed`'s regions), with the figures
// lay_out derives from it.
LaidOut laid_out_from(std::vector<PageLayout> pages, const Trimmed& trimmed, const PackSettings& settings);
// The regions placed on pages; throws PackError naming the first file whose
// sprite fits on no page. Advances the observer once per candidate layout tried.
LaidOut lay_out(std::span<const PackInput> inputs, const Trimmed& trimmed, const PackSettings& settings,
                const ParallelFor& parallel, const PackObserver& observer = {});

struct Composed {
    std::vector<Image> pages;              // one per laid-out page
    std::vector<std::vector<Image>> maps;  // maps[m]: map m's pages, laid out alike
};
// Every page's pixels (and every map's), blitted by the library and extruded.
Composed compose_pages(Runtime& runtime, const Decoded& decoded, const Trimmed& trimmed, const LaidOut& laidOut,
                       const ParallelFor& parallel);

// The frames of the data file, in input order, with each input's pivot and
// nine-slice borders; throws PackError naming the file whose borders do not
// fit its sprite.
std::vector<formats::Frame> make_frames(std::span<const PackInput> inputs, const SpriteSet& set, const LaidOut& laidOut,
                                        TrimMode mode);

// Everything the exporter writes: the frames in natural order, the pages,
// the animations.
formats::Atlas make_atlas(std::span<const PackInput> inputs, const Trimmed& trimmed, const LaidOut& laidOut,
                          const PackSettings& settings);

struct OutputFile {
    std::string name;  // a plain file name in the output folder
    std::vector<uint8_t> bytes;
    FileRole role = FileRole::Page;  // Data for a file that names pages (the commit puts those last)
};
// The image files of pages [first, first + composed.pages.size()) of an
// atlas of `pageCount` pages (PNG or WebP, the main pages, then each map's),
// every PNG strip of them encoded at once; throws PackError when a page
// cannot be encoded. Advances the observer once per main page.
std::vector<OutputFile> encode_pages(const Composed& composed, const PackSettings& settings, std::size_t first,
                                     std::size_t pageCount, const ParallelFor& parallel,
                                     const PackObserver& observer = {});
// Where one file goes piece by piece: append() in order, one piece at a time
// (from any thread), then close() once.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual void append(std::span<const uint8_t> bytes) = 0;
    virtual void close() = 0;
};
// The PNG files encode_pages gives for PNG settings, each handed to its writer
// as it is encoded: every strip of every page is one task, and a strip's
// chunk goes out as soon as the strips before it have, so no file is ever
// held whole. open(i, name) gives the writer of image i (the main pages, then
// each map's); each is opened, in order, before any strip is encoded. Returns
// the bytes written; throws PackError when a page cannot be encoded, and
// whatever a writer throws. Advances the observer once per main page.
int64_t write_png_pages(
    const Composed& composed, const PackSettings& settings, std::size_t first, std::size_t pageCount,
    const ParallelFor& parallel,
    const std::function<std::unique_ptr<FileWriter>(std::size_t image, const std::string& name)>& open,
    const PackObserver& observer = {});
// The data files, and the preview when asked; throws PackError when the
// exporter cannot write them.
std::vector<OutputFile> encode_data_files(std::span<const PackInput> inputs, const Trimmed& trimmed,
                                          const LaidOut& laidOut, const PackSettings& settings,
                                          const formats::Exporter& exporter);
// The page and map image names of an atlas, in the order encode_pages gives
// them, then the data files' and the preview's.
std::vector<std::string> atlas_file_names(const LaidOut& laidOut, const PackSettings& settings,
                                          const formats::Exporter& exporter);

// Throws PackError naming every input (a file; images in memory are none)
// that an output of one of `names` would replace, before anything is written.
void refuse_replacing_inputs(const StagedOutput& out, std::span<const PackInput> inputs,
                             std::span<const std::string> names, const ParallelFor& parallel = serial_for());

}  // namespace quench::tool::pack
