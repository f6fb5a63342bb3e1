// The sprite packer as a library: the same job as `quench pack`, callable from
// a host program's own build tool. Plain structs in, plain structs out; no
// type of the tool's internals appears here.
//
// Link quench::pack (CMake: find_package(quench CONFIG)) or `pkg-config quench`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quench {

// RGBA8, 4 bytes a pixel, rows back to back, row 0 first: width * height * 4 bytes.
struct RgbaImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels{};
};

// One input: a PNG file, a folder of them (searched recursively, in name
// order), or an image in memory.
struct PackInput {
    std::filesystem::path path{};  // the file or folder; empty for an image in memory
    std::string name{};            // the frame name; for a file, empty means its name as given
    RgbaImage image{};             // the pixels when `path` is empty

    static PackInput file(std::filesystem::path path, std::string name = {}) {
        return {std::move(path), std::move(name), {}};
    }
    static PackInput pixels(std::string name, RgbaImage image) { return {{}, std::move(name), std::move(image)}; }
};

// What the job reports while it runs: a phase begins with its amount of work
// (0 when it is not known ahead: the layout search counts the candidates it
// tries), advances from any thread, and ends with one stats line. The phases
// are decode, trim, pack (the layout search) and write (compose, encode,
// commit), trim and pack once per scale variant.
struct PackProgress {
    std::function<void(const char* phase, uint64_t total)> begin{};
    std::function<void(uint64_t count)> advance{};
    std::function<void(const char* phase, double seconds, const std::string& stats)> end{};
    // Something the job went on despite (a link to a folder already searched,
    // waiting for another run writing to the same folder), naming the path.
    std::function<void(const std::string& message)> warning{};
};

// The options of `quench pack`, with its defaults (`quench pack -h` explains each).
struct PackOptions {
    std::string trim = "trim";  // none, trim or crop
    int32_t max_width = 4096;   // largest page, borders included
    int32_t max_height = 4096;
    bool pot = false;
    bool square = false;
    bool rotate = false;
    int32_t padding = 0;
    int32_t border = 0;
    int32_t extrude = 0;
    std::string format = "json-hash";  // json-hash, json-array or phaser3
    std::string name = "atlas";        // file name stem of the pages and data files
    int32_t png_level = 2;             // zlib level of the pages, 0..9
    // Any other option of `quench pack -h` by its long name without dashes,
    // applied after the fields above: {"max-image-side", "8192"}; flags take
    // "true" or "false".
    std::vector<std::pair<std::string, std::string>> more{};

    unsigned threads = 0;             // 0: one per core
    std::filesystem::path library{};  // empty: beside the executable, $QUENCH_LIBRARY, the build tree
    PackProgress progress{};
};

// A failed job. Every message names the input or the option it is about;
// what() is the first. Nothing was written.
class PackError : public std::runtime_error {
public:
    explicit PackError(std::vector<std::string> messages);
    const std::vector<std::string>& messages() const noexcept { return messages_; }

private:
    std::vector<std::string> messages_;
};

// An option value that is wrong, or options that cannot work together.
class PackOptionError : public PackError {
public:
    using PackError::PackError;
};

struct PackedFrame {
    std::string name;
    uint32_t page = 0;
    int32_t x = 0, y = 0, w = 0, h = 0;  // on the page, as the sprite stands (before turning)
    bool rotated = false;                // turned 90 degrees clockwise on the page
    bool trimmed = false;
    int32_t offset_x = 0, offset_y = 0;  // of the packed pixels inside the source image
    int32_t source_w = 0, source_h = 0;
};

struct PackedFile {
    std::string name;  // a plain file name
    std::vector<uint8_t> bytes;
};

struct PackedPage {
    PackedFile png;    // the encoded page and its file name
    RgbaImage pixels;  // the same page decoded (PNG pages; empty for other formats)
};

struct PackResult {
    std::vector<PackedPage> pages;
    std::vector<PackedFrame> frames;     // in input order (of the first scale variant)
    std::vector<PackedFile> data_files;  // the data files (and the preview, if asked for)
    uint32_t sprites = 0, duplicates = 0, empty = 0;
    uint32_t page_count = 0;           // pages laid out
    double occupancy = 0;              // packed pixel area over page area
    uint64_t bytes = 0;                // in all the files of the job
    std::vector<std::string> written;  // by pack_to_folder, in order (file names in the folder)
};

// What the library does to its process: it reads the environment variable
// QUENCH_LIBRARY (where the packing library is; PackOptions::library) and no
// other, and installs no signal handler and blocks no signal unless asked
// here. With handle_interrupts(true), while pack_to_folder has its folder
// open, SIGINT and SIGTERM that would end the process first remove the job's
// temporary files there (a handler of the program's own is called instead),
// and are held during the commit so that the folder always holds one whole
// set; the program's handlers are back when no job has a folder open.
// Without it a signal ends the process as it would, and the next job into
// the folder finishes or undoes an interrupted commit and removes what was
// left. Process-wide; call it before starting jobs.
void handle_interrupts(bool on = true);

// Packs the inputs and returns every file the job writes (the pages with
// their pixels when PNG, the data files) and the frames. Everything stays in
// memory: no file or folder is created, and images in memory are never
// written anywhere. Throws PackError.
PackResult pack(std::span<const PackInput> inputs, const PackOptions& options = {});

// Packs the inputs into `outdir` (created if missing, locked while the job
// runs), all or nothing: on any error the folder keeps its old files, and the
// files an earlier run with the same name wrote there are replaced. The
// result holds the counts, the names of the files written and the frames
// (no page bytes: they are in the folder). Throws PackError.
PackResult pack_to_folder(std::span<const PackInput> inputs, const std::filesystem::path& outdir,
                          const PackOptions& options = {});

struct SpriteRect {
    std::string name;
    int32_t width = 0, height = 0;       // of the image
    int32_t x = 0, y = 0, w = 0, h = 0;  // its non-transparent pixels; all 0 when there are none
};

// The tight rectangle of every input's non-transparent pixels, as
// `quench rects` prints them. Throws PackError naming every file that failed.
std::vector<SpriteRect> tight_rects(std::span<const PackInput> inputs, const PackOptions& options = {});

}  // namespace quench
