// quench/pack.hpp: the packer as a library, against the command that uses it
// and against pixels whose rectangles are known.
#include <gtest/gtest.h>
#include <quench/pack.hpp>

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "image/png_encoding.hpp"
#include "pack/formats/exporter.hpp"
#include "pack/options.hpp"
#include "settings_entry.hpp"
#include "support/temp_folder.hpp"
#include "support/tool_process.hpp"

namespace {

using quench::PackInput;
using quench::RgbaImage;
using quench::test::read_file;
using quench::test::run_tool;
using quench::test::TempFolder;

// The command and the library are both given this folder, so their outputs can be compared.
// QUENCH_SOURCE_DIR has to be defined by the build.
const std::filesystem::path kSprites = std::filesystem::path(QUENCH_SOURCE_DIR) / "samples" / "sprites";

// A w x h image, transparent but for an opaque rectangle at (x, y) of size rw x rh, of one colour.
RgbaImage with_rect(int32_t w, int32_t h, int32_t x, int32_t y, int32_t rw, int32_t rh, uint8_t red) {
    // Four bytes a pixel, all zero, so alpha starts at 0 and whatever the loops below leave alone
    // stays transparent.
    RgbaImage image{w, h, std::vector<uint8_t>(std::size_t(w) * h * 4, 0)};
    for (int32_t r = y; r < y + rh; ++r)
        for (int32_t c = x; c < x + rw; ++c) {
            // Rows follow each other without gaps: in a 16 wide image, pixel (3, 4) starts at byte
            // (4 * 16 + 3) * 4 = 268.
            uint8_t* p = &image.pixels[(std::size_t(r) * w + c) * 4];
            // The red value tells the images of a test apart; alpha 255 is what makes the
            // rectangle opaque.
            p[0] = red, p[1] = 7, p[3] = 255;
        }
    return image;
}

// The defaults of PackOptions are the command line's: the same files, byte for byte.
TEST(PackLibrary, DefaultsGiveTheCommandsFiles) {
    TempFolder out("pack-library");
    ASSERT_EQ(run_tool({"pack", kSprites.string(), "-o", out.path.string()}).exit_code, 0);
    const std::vector<PackInput> inputs = {PackInput::file(kSprites)};
    const quench::PackResult result = quench::pack(inputs);
    // An ASSERT, because the lines below index the first page.
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].png.name, "atlas.png");
    const std::string png = read_file(out.path / "atlas.png");
    // The bytes go into a string by iterator pair, so zero bytes in the PNG do not cut the
    // comparison short.
    EXPECT_EQ(std::string(result.pages[0].png.bytes.begin(), result.pages[0].png.bytes.end()), png);
    ASSERT_EQ(result.data_files.size(), 1u);
    EXPECT_EQ(result.data_files[0].name, "atlas.json");
    EXPECT_EQ(std::string(result.data_files[0].bytes.begin(), result.data_files[0].bytes.end()),
              read_file(out.path / "atlas.json"));
    EXPECT_EQ(result.written.size(), 0u);  // pack() writes nothing
}

// Options set by field and by key reach the job as the command's flags do.
TEST(PackLibrary, OptionsByFieldAndByKeyMatchTheCommand) {
    TempFolder out("pack-library");
    ASSERT_EQ(run_tool({"pack", kSprites.string(), "-o", out.path.string(), "--padding", "3", "--rotate", "--format",
                        "json-array", "--max-image-side", "4000", "--png-level", "2", "--max-size", "512x4096",
                        "--pivot", "0.5,1", "--scale", "1,0.5"})
                  .exit_code,
              0);
    quench::PackOptions options;
    options.padding = 3;
    options.rotate = true;
    options.more = {{"format", "json-array"}, {"max-image-side", "4000"}};
    // png_level = 2 is level 2, though it differs from the default by one.
    options.png_level = 2;
    options.max_width = 512;
    options.more.push_back({"pivot", {0.5, 1.0}});  // a pair, typed
    options.more.push_back({"scale", {1, 0.5}});
    TempFolder libraryOut("pack-library");
    const std::vector<PackInput> inputs = {PackInput::file(kSprites)};
    const quench::PackResult result = quench::pack_to_folder(inputs, libraryOut.path, options);
    EXPECT_EQ(result.written,
              (std::vector<std::string>{"atlas.png", "atlas.json", "atlas@0.5x.png", "atlas@0.5x.json"}));
    for (const std::string& file : result.written)
        EXPECT_EQ(read_file(libraryOut.path / file), read_file(out.path / file)) << file;
}

// Every field of PackOptions is an option of the table, with the option's
// default; every option but the inverse switches is a field.
TEST(PackLibrary, EveryFieldHasItsOptionsDefault) {
    namespace tp = quench::tool::pack;
    std::set<std::string> fields;
    for (const auto& [key, value] : quench::detail::option_fields(quench::PackOptions{})) {
        EXPECT_TRUE(fields.insert(key).second) << key;
        EXPECT_NE(quench::tool::find_option(tp::pack_options(), key), nullptr) << key;
    }
    const tp::PackSettings defaults;
    const tp::PackSettings fromFields = quench::detail::to_settings(quench::PackOptions{});
    for (const tp::PackOption& row : tp::pack_options()) {
        const std::string key(quench::tool::option_key(row.text));
        EXPECT_EQ(row.get(fromFields), row.get(defaults)) << key;
        if (key != "keep-extension" && key != "no-animations") {
            EXPECT_TRUE(fields.contains(key)) << key;
        }
    }
}

// The header says what the table says: every format, the compression scale,
// the direction of a turned frame.
TEST(PackLibrary, HeaderCommentsAgreeWithTheOptions) {
    const std::string header =
        read_file(std::filesystem::path(QUENCH_SOURCE_DIR) / "host/packer/include/quench/pack.hpp");
    const std::size_t options = header.find("struct PackOptions {");
    const std::size_t format = header.find("std::string format =", options);
    ASSERT_NE(format, std::string::npos);
    const std::string formatComment = header.substr(header.rfind(";", format), format - header.rfind(";", format));
    for (const quench::tool::pack::formats::FormatInfo* f : quench::tool::pack::formats::all_formats())
        EXPECT_NE(formatComment.find(f->name), std::string::npos) << f->name;
    const std::size_t level = header.find("int32_t png_level =", options);
    const std::string levelLine = header.substr(level, header.find('\n', level) - level);
    EXPECT_NE(levelLine.find("= 1;"), std::string::npos) << levelLine;
    EXPECT_NE(levelLine.find("0..12"), std::string::npos) << levelLine;
    const std::size_t rotated = header.find("bool rotated = false;");
    ASSERT_NE(rotated, std::string::npos);
    EXPECT_NE(header.substr(rotated - 200, 200).find("counter-clockwise for spine and libgdx"), std::string::npos);
}

// Images in memory: each frame is the opaque rectangle, and the page holds its pixels there.
TEST(PackLibrary, ImagesInMemoryAreTrimmedAndPlaced) {
    struct Case {
        // The image size, then the place and size of the opaque rectangle in it.
        int32_t w, h, x, y, rw, rh;
    };
    // In turn: a rectangle with space on all sides, one that fills its image so nothing is
    // trimmed, a single pixel in the last column and row, and a strip that touches only the bottom
    // edge. An off-by-one at an image edge would show in the last three.
    const Case cases[] = {{16, 16, 3, 4, 5, 6}, {9, 31, 0, 0, 9, 31}, {40, 8, 39, 7, 1, 1}, {33, 17, 1, 15, 31, 2}};
    std::vector<PackInput> inputs;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Red runs from 10 to 13, one value for each image, and the names from s0 to s3.
        inputs.push_back(PackInput::pixels("s" + std::to_string(i),
                                           with_rect(c.w, c.h, c.x, c.y, c.rw, c.rh, static_cast<uint8_t>(10 + i))));
    }
    const quench::PackResult result = quench::pack(inputs);
    ASSERT_EQ(result.frames.size(), std::size(cases));
    ASSERT_EQ(result.pages.size(), 1u);
    const RgbaImage& page = result.pages[0].pixels;
    // Checked before any pixel is read, since the offsets below rely on rows of exactly width * 4
    // bytes.
    ASSERT_EQ(page.pixels.size(), std::size_t(page.width) * page.height * 4);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Frames are expected in the order of the inputs, which lets the index pair each one with
        // its case.
        const quench::PackedFrame& f = result.frames[i];
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.name, "s" + std::to_string(i));
        // The offset is where the rectangle lay in its source image, while f.x and f.y are its
        // place on the page.
        EXPECT_EQ(f.offset_x, c.x);
        EXPECT_EQ(f.offset_y, c.y);
        EXPECT_EQ(f.w, c.rw);
        EXPECT_EQ(f.h, c.rh);
        EXPECT_EQ(f.source_w, c.w);
        EXPECT_EQ(f.source_h, c.h);
        for (int32_t r = 0; r < f.h; ++r)
            for (int32_t col = 0; col < f.w; ++col) {
                const uint8_t* p = &page.pixels[(std::size_t(f.y + r) * page.width + f.x + col) * 4];
                // The red value shows that the pixel came from image i and not from a neighbour on
                // the page.
                ASSERT_EQ(p[0], 10 + i);
                ASSERT_EQ(p[3], 255);
            }
    }
    // The same rectangles without a layout, in source coordinates and input order.
    const std::vector<quench::SpriteRect> rects = quench::tight_rects(inputs);
    ASSERT_EQ(rects.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ((std::vector<int32_t>{rects[i].x, rects[i].y, rects[i].w, rects[i].h}),
                  (std::vector<int32_t>{cases[i].x, cases[i].y, cases[i].rw, cases[i].rh}));
}

// Images in memory are packed in memory: the process (every thread of it)
// creates, writes, renames and removes no file, as strace sees it; and the
// pages and data are the bytes the same job writes into a folder.
TEST(PackLibrary, ImagesInMemoryArePackedWithoutAFile) {
    std::vector<PackInput> inputs;
    for (int i = 0; i < 6; ++i)
        inputs.push_back(PackInput::pixels("m" + std::to_string(i), with_rect(20 + i, 12, i, 1, 9 + i, 7, uint8_t(i))));
    inputs.push_back(PackInput::pixels("same", with_rect(20, 12, 0, 1, 9, 7, 0)));  // a duplicate of m0
    quench::PackOptions options;
    options.max_width = options.max_height = 16;  // several pages
    options.png_level = 1;
    if (std::getenv("QUENCH_TEST_TRACED_CHILD") != nullptr) {
        const quench::PackResult result = quench::pack(inputs, options);
        EXPECT_GT(result.pages.size(), 1u);
        EXPECT_EQ(result.duplicates, 1u);
        return;
    }
    TempFolder tmp("pack-library");
    const quench::PackResult result = quench::pack(inputs, options);
    quench::pack_to_folder(inputs, tmp.path / "out", options);
    ASSERT_GT(result.pages.size(), 1u);
    for (const quench::PackedPage& page : result.pages) {
        EXPECT_EQ(std::string(page.png.bytes.begin(), page.png.bytes.end()),
                  read_file(tmp.path / "out" / page.png.name))
            << page.png.name;
        // The pixels are the page's, as its PNG decodes.
        const quench::tool::Image decoded = quench::tool::decode_png(page.png.bytes, page.png.name);
        ASSERT_EQ(page.pixels.width, decoded.width);
        ASSERT_EQ(page.pixels.height, decoded.height);
        EXPECT_EQ(std::memcmp(page.pixels.pixels.data(), decoded.pixels.data(), page.pixels.pixels.size()), 0);
    }
    ASSERT_EQ(result.data_files.size(), result.pages.size());  // json-hash: one data file per page
    for (const quench::PackedFile& data : result.data_files)
        EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), read_file(tmp.path / "out" / data.name))
            << data.name;

    if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is not installed";
    const std::filesystem::path log = tmp.path / "trace";
    // LeakSanitizer cannot run under ptrace; in a sanitizer build the child goes without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0";
    const quench::test::ToolRun run = quench::test::run_program(
        {"/usr/bin/strace", "-f", "-qq", "-o", log.string(), "-e",
         "trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,"
         "unlink,unlinkat,rmdir,truncate",
         "/usr/bin/env", "QUENCH_TEST_TRACED_CHILD=1", asanOptions,
         std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_filter=PackLibrary.ImagesInMemoryArePackedWithoutAFile"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string trace = read_file(log);
    ASSERT_NE(trace.find("openat("), std::string::npos) << "strace saw no call: " << trace;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const bool opens = line.find("open") != std::string::npos;
        const bool changes =
            opens ? line.find("O_CREAT") != std::string::npos || line.find("O_WRONLY") != std::string::npos ||
                        line.find("O_RDWR") != std::string::npos
                  : line.find("execve") == std::string::npos && line.find("exited") == std::string::npos;
        EXPECT_FALSE(changes) << line;
    }
}

// The library leaves its process's signals and environment to the program
// unless asked: during a job into a folder SIGINT and SIGTERM keep the
// program's dispositions and QUENCH_FAULT_INJECT (which would fail the first
// file operation) is not read; asked, the job's handler is in place while the
// folder is open, and the program's is back after.
TEST(PackLibrary, SignalsAndEnvironmentStayTheProgramsUnlessAsked) {
    TempFolder out("pack-library");
    ::setenv("QUENCH_FAULT_INJECT", "fail@1,fail@2,fail@3", 1);
    std::atomic<int> theirs{0}, ours{0};
    quench::PackOptions options;
    options.progress.advance = [&](uint64_t) {
        for (const int sig : {SIGINT, SIGTERM}) {
            struct sigaction now {};
            ::sigaction(sig, nullptr, &now);
            (now.sa_handler == SIG_DFL && !(now.sa_flags & SA_SIGINFO) ? theirs : ours)++;
        }
    };
    const std::vector<PackInput> inputs = {PackInput::file(kSprites)};
    EXPECT_NO_THROW(quench::pack_to_folder(inputs, out.path / "a", options));
    EXPECT_GT(theirs.load(), 0);
    EXPECT_EQ(ours.load(), 0);
    ::unsetenv("QUENCH_FAULT_INJECT");

    quench::handle_interrupts(true);
    theirs = ours = 0;
    EXPECT_NO_THROW(quench::pack_to_folder(inputs, out.path / "b", options));
    quench::handle_interrupts(false);
    EXPECT_GT(ours.load(), 0) << "the write phase runs with the folder open";
    struct sigaction after {};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_TRUE(after.sa_handler == SIG_DFL && !(after.sa_flags & SA_SIGINFO));
}

// Every phase reports progress, the layout search included: it begins with
// no total (its candidates are not known ahead) and counts each one it tries.
TEST(PackLibrary, EveryPhaseReportsProgressTheLayoutSearchByCandidates) {
    std::mutex mutex;
    std::string phase;
    std::map<std::string, uint64_t> totals, advances, ended;
    quench::PackOptions options;
    options.progress.begin = [&](const char* p, uint64_t total) {
        const std::lock_guard lock(mutex);
        phase = p;
        totals[p] = total;
    };
    options.progress.advance = [&](uint64_t count) {
        const std::lock_guard lock(mutex);
        advances[phase] += count;
    };
    options.progress.end = [&](const char* p, double, const std::string&) {
        const std::lock_guard lock(mutex);
        ++ended[p];
    };
    const std::vector<PackInput> inputs = {PackInput::file(kSprites)};
    const quench::PackResult result = quench::pack(inputs, options);
    EXPECT_EQ((std::map<std::string, uint64_t>{{"decode", 1}, {"trim", 1}, {"pack", 1}, {"write", 1}}), ended);
    EXPECT_EQ(totals["decode"], result.sprites);
    EXPECT_EQ(advances["decode"], result.sprites);
    EXPECT_EQ(totals["pack"], 0u);
    EXPECT_GT(advances["pack"], 10u) << "one advance per candidate layout";
    EXPECT_EQ(totals["write"], result.page_count + 1u);
    EXPECT_EQ(advances["write"], totals["write"]);
}

// Errors name the input or the option, and the folder is left as it was.
TEST(PackLibrary, ErrorsNameTheInputOrTheOption) {
    TempFolder out("pack-library");
    // Inside the fresh folder, where nothing creates it.
    const std::filesystem::path missing = out.path / "missing.png";
    {
        // The readable file comes first, so the check further down also shows that one good input
        // does not lead to a partly written atlas.
        const std::vector<PackInput> inputs = {PackInput::file(kSprites / "coin.png"), PackInput::file(missing)};
        try {
            quench::pack_to_folder(inputs, out.path / "atlas");
            FAIL() << "no error";
        } catch (const quench::PackError& e) {
            // One message, for the missing file alone; the count also guards the index below.
            ASSERT_EQ(e.messages().size(), 1u);
            EXPECT_NE(e.messages()[0].find(missing.string()), std::string::npos) << e.messages()[0];
        }
        EXPECT_FALSE(std::filesystem::exists(out.path / "atlas" / "atlas.png"));
    }
    {
        RgbaImage shortImage = with_rect(4, 4, 0, 0, 1, 1, 1);
        // A 4x4 image needs 64 bytes, so dropping one gives the 63 that the message must state.
        shortImage.pixels.pop_back();
        const std::vector<PackInput> inputs = {PackInput::pixels("short", shortImage)};
        try {
            quench::pack(inputs);
            FAIL() << "no error";
        } catch (const quench::PackError& e) {
            EXPECT_NE(std::string(e.what()).find("short: 63 bytes of pixels for a 4x4"), std::string::npos) << e.what();
        }
    }
    // These inputs are valid, which leaves the options as the only cause of the errors below.
    const std::vector<PackInput> inputs = {PackInput::file(kSprites)};
    quench::PackOptions badValue;
    // Setting the field raises nothing; the value is refused once pack() is called.
    badValue.trim = "some";
    EXPECT_THROW(quench::pack(inputs, badValue), quench::PackOptionError);
    quench::PackOptions badKey;
    // An unknown key must be an error that names it, so that a misspelt option is not silently
    // ignored.
    badKey.more = {{"no-such-option", "1"}};
    try {
        quench::pack(inputs, badKey);
        FAIL() << "no error";
    } catch (const quench::PackOptionError& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-option"), std::string::npos) << e.what();
    }
}

// Inputs whose pixels exceed what the job decodes at once (here 6 of 2048x2048,
// 96 MiB) are decoded and cut in several batches: every sprite keeps its own
// rectangle and pixels, with a scale variant cut from the same batches, and a
// failing file in each batch is reported with the others.
TEST(PackLibrary, InputsDecodedInSeveralBatchesKeepTheirPixels) {
    TempFolder in("pack-library");
    constexpr int kFiles = 6, kSide = 2048;
    const auto rect_of = [](int i) {
        return std::array<int32_t, 4>{100 + 300 * i, 1900 - 250 * i, 40 + i, 30 + 2 * i};
    };
    const auto file_of = [&](int i) {
        const std::array<int32_t, 4> r = rect_of(i);
        const RgbaImage image = with_rect(kSide, kSide, r[0], r[1], r[2], r[3], static_cast<uint8_t>(10 + 40 * i));
        quench::tool::Image tool{image.width, image.height, std::vector<Color32>(image.pixels.size() / 4)};
        std::memcpy(tool.pixels.data(), image.pixels.data(), image.pixels.size());
        const std::vector<uint8_t> png = quench::tool::encode_png(tool);
        return std::string(png.begin(), png.end());
    };
    for (int i = 0; i < kFiles; ++i) quench::test::write_file(in.path / ("s" + std::to_string(i) + ".png"), file_of(i));
    quench::PackOptions options;
    options.more = {{"scale", {1, 0.5}}};
    const std::vector<PackInput> folder = {PackInput::file(in.path)};
    const quench::PackResult result = quench::pack(folder, options);
    ASSERT_EQ(result.frames.size(), std::size_t{kFiles});
    for (int i = 0; i < kFiles; ++i) {
        const quench::PackedFrame& f = result.frames[i];
        const std::array<int32_t, 4> r = rect_of(i);
        EXPECT_EQ((std::array<int32_t, 4>{f.offset_x, f.offset_y, f.rotated ? f.h : f.w, f.rotated ? f.w : f.h}), r)
            << f.name;
        EXPECT_EQ(f.source_w, kSide);
        const RgbaImage& page = result.pages.at(f.page).pixels;
        for (const auto& [x, y] : {std::pair{f.x, f.y}, std::pair{f.x + f.w - 1, f.y + f.h - 1}}) {
            const uint8_t* p = &page.pixels[(std::size_t(y) * page.width + x) * 4];
            EXPECT_EQ(p[0], 10 + 40 * i) << f.name << " at " << x << "," << y;
            EXPECT_EQ(p[3], 255) << f.name;
        }
    }
    // Both scales were laid out: the half-size atlas has its own pages.
    EXPECT_EQ(result.page_count, result.pages.size());
    EXPECT_GE(result.page_count, 2u);

    // A corrupt file first and last: each lands in another batch, both are named.
    for (const char* name : {"a_bad.png", "z_bad.png"}) {
        std::string bytes = file_of(0);
        bytes[45] = static_cast<char>(bytes[45] ^ 0x55);  // inside the first IDAT chunk's data
        quench::test::write_file(in.path / name, bytes);
    }
    try {
        quench::pack(folder);
        FAIL() << "no error";
    } catch (const quench::PackError& e) {
        ASSERT_EQ(e.messages().size(), 2u) << e.what();
        EXPECT_NE(e.messages()[0].find("a_bad.png"), std::string::npos) << e.messages()[0];
        EXPECT_NE(e.messages()[1].find("z_bad.png"), std::string::npos) << e.messages()[1];
    }
}

}  // namespace
