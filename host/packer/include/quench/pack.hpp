// The sprite packer as a library: the same job as `quench pack`, callable from
// a host program's own build tool. Plain structs in, plain structs out; no
// type of the tool's internals appears here.
//
// Link quench::pack (CMake: find_package(quench CONFIG)) or `pkg-config quench`.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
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

// An option's value given by its key (PackOptions::more): text exactly as
// the command line takes it ("1024x512", "0.5,1", "true"), or typed: a
// switch, a number, or a list of numbers and texts for an option that takes
// a pair or a list ({1024, 512}, {1.0, 0.5}, {"_n", "_e"}).
struct PackValue {
    enum class Kind : uint8_t { Text, Flag, Integer, Number, List };
    Kind kind = Kind::Text;
    std::string text{};
    bool flag = false;
    int64_t integer = 0;
    double number = 0;
    std::vector<PackValue> items{};  // Kind::List

    PackValue() = default;
    PackValue(std::string t) : text(std::move(t)) {}
    PackValue(const char* t) : text(t) {}
    PackValue(bool on) : kind(Kind::Flag), flag(on) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) PackValue(T v) : kind(Kind::Integer), integer(static_cast<int64_t>(v)) {}
    template <std::floating_point T>
    PackValue(T v) : kind(Kind::Number), number(static_cast<double>(v)) {}
    PackValue(std::initializer_list<PackValue> list) : kind(Kind::List), items(list) {}
    static PackValue list(std::vector<PackValue> elements) {
        PackValue v;
        v.kind = Kind::List;
        v.items = std::move(elements);
        return v;
    }
};

// The options of `quench pack`, each field with the command's default
// (`quench pack -h` explains each; a field is the option of the same name,
// '-' for '_'). Every field is applied, and checked as the command checks
// it. An unset optional is the option's "auto": what the format's engine
// expects.
struct PackOptions {
    // Output.
    std::string name = "atlas";  // file name stem of the pages and data files
    // json-hash, json-array, phaser3, spine, libgdx, starling, godot3, godot4,
    // cocos2d, css, or template:FILE (a Mustache template)
    std::string format = "json-hash";
    int32_t png_level = 1;              // 0..12 on libdeflate's scale: 0 stores, 1 is the fastest, 12 the smallest
    bool preview = false;               // also NAME.html showing the pages
    std::vector<double> scale = {1.0};  // one atlas set per factor, in (0, 16]
    // png, webp, png8 or a GPU format (astc4x4 .. astc12x12, bc1 .. bc3), one atlas each
    std::vector<std::string> image_format = {"png"};
    std::string texture_container = "auto";          // auto, ktx2, ktx or dds: the file of GPU pages
    std::string mipmaps = "none";                    // none, box or mitchell: mipmaps of GPU pages
    bool srgb = false;                               // GPU pages encoded and flagged as sRGB
    std::string astc_effort = "medium";              // fast, medium, thorough, or 0..100
    std::array<int32_t, 2> png8_quality = {0, 100};  // png8 pages: MIN, MAX in 0..100
    bool png8_dither = true;                         // png8 pages: error-diffusion dithering
    std::optional<int32_t> webp_quality{};           // WebP pages: lossy 0..100; unset: lossless

    // Sprites.
    std::string trim = "trim";        // none, trim or crop
    int32_t alpha_threshold = 0;      // alpha <= this is transparent for trimming, 0..254
    int32_t trim_margin = 0;          // pixels kept around the trimmed rectangle, 0..1024
    std::vector<std::string> maps{};  // suffixes of maps beside each sprite (hero_n.png for "_n")

    // Frame data.
    std::optional<bool> strip_extension{};  // frame names without ".png"; unset: as the format expects
    std::string prefix{};                   // before every frame name
    std::optional<bool> animations{};       // numbered frames form animations; unset: as the format expects
    // Each frame's pivot (x, y as fractions of its source size) and nine-slice
    // borders (left, top, right, bottom in pixels); unset: none written.
    std::optional<std::array<double, 2>> pivot{};
    std::optional<std::array<int32_t, 4>> nine_slice{};

    // Pages.
    int32_t max_width = 4096;  // largest page, borders included, 1..65536
    int32_t max_height = 4096;
    uint32_t max_pages = 0;  // fail when more pages are needed; 0: no limit
    bool pot = false;        // page sides are powers of two
    bool square = false;
    int32_t padding = 0;  // between sprites, 0..1024
    int32_t border = 0;   // between the page edge and the sprites, 0..1024
    int32_t extrude = 0;  // edge pixels repeated outward, 0..64
    // Sprites may be turned a quarter, in the direction the format's readers
    // undo: counter-clockwise for spine and libgdx, clockwise for the others.
    bool rotate = false;
    std::string effort = "default";       // the layout search: fast, default or max
    bool animations_on_one_page = false;  // each animation's frames on one page

    // Pixels.
    std::optional<int32_t> alpha_bleed{};     // passes of colour bled under alpha 0, 0..64; unset: as the format needs
    std::optional<bool> clear_transparent{};  // colour under alpha 0 written as zero; unset: on
    bool premultiply = false;

    // Input limits, checked on the headers before anything is decoded.
    int64_t max_image_side = 16384;
    int64_t max_image_pixels = int64_t{1} << 27;
    int64_t max_total_pixels = int64_t{1} << 30;

    // Any option of `quench pack -h` by its long name without dashes, applied
    // after the fields above: {"max-image-side", "8192"}, {"pivot", {0.5, 1.0}}.
    std::vector<std::pair<std::string, PackValue>> more{};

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
    // Turned a quarter on the page, in the direction the format's readers
    // undo: counter-clockwise for spine and libgdx, clockwise for the others.
    bool rotated = false;
    bool trimmed = false;
    int32_t offset_x = 0, offset_y = 0;  // of the packed pixels inside the source image
    int32_t source_w = 0, source_h = 0;
    std::optional<std::array<double, 2>> pivot{};     // x, y as fractions of the source size
    std::optional<std::array<int32_t, 4>> borders{};  // nine-slice: left, top, right, bottom
};

// Frames whose names end in a number, in play order.
struct PackedAnimation {
    std::string name;                 // the names' stem: "walk" for walk_01, walk_02
    std::vector<std::string> frames;  // frame names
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
    std::vector<PackedFrame> frames;          // in input order (of the first scale variant)
    std::vector<PackedAnimation> animations;  // numbered frames grouped (none when animations are off)
    std::vector<PackedFile> data_files;       // the data files (and the preview, if asked for)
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
