// `quench build` and `quench init` as a user runs them: a project of several
// atlases gives exactly the files `quench pack` gives; a rebuild with nothing
// changed touches no file and decodes nothing; a changed, added or removed
// sprite decodes only what changed; a damaged or foreign cache is ignored;
// the depfile lists what the outputs depend on; project mistakes name the
// file, line and key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "project/build_cache.hpp"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::read_file;
using quench::test::run_tool;
using quench::test::RunOptions;
using quench::test::TempFolder;
using quench::test::ToolProcess;
using quench::test::ToolRun;
using quench::test::write_file;

// A sprite with a transparent margin and random content; `seed` decides it.
std::string sprite_png(uint32_t seed, int w = 12, int h = 9) {
    // The standard fixes the numbers std::mt19937 gives for a seed, so the same seed and size give
    // the same pixels on each call. The tests rely on this in both directions: repeating a seed
    // makes a duplicate sprite, and a new seed with the old size changes the content but not the
    // dimensions.
    std::mt19937 rng(seed);
    quench::tool::Image image{w, h, std::vector<Color32>(std::size_t(w) * h, Color32{0, 0, 0, 0})};
    // The bounds leave one clear row above and below, two clear columns on the left and one on the
    // right. At the default 12x9 the opaque part covers x 2 to 10 and y 1 to 7, which is 9x7 at
    // offset (2, 1). The trim expectations further down use exactly these numbers, so changing the
    // margin changes them too.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 2; x < w - 1; ++x) {
            // One draw per pixel supplies red, green and blue from its three low bytes. Alpha is
            // fixed at 255, so the trimmed size follows from the loop bounds alone and never from
            // the random content.
            const auto v = static_cast<uint32_t>(rng());
            image.pixels[std::size_t(y) * w + x] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
        }
    const auto bytes = quench::tool::encode_png(image);
    return {bytes.begin(), bytes.end()};
}

// Modification time in nanoseconds since the epoch, or -1 when stat fails. The seconds are widened
// to 64 bits before the multiplication: 1,700,000,000 s becomes 1.7e18, which still fits below the
// int64_t limit of about 9.2e18.
int64_t mtime_ns(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return -1;
    return int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Several tests edit this text by searching for exact pieces such as "rotate = true", "padding =
// 1", "\"art/ui\"" and the blank line before the fx atlas. If a piece is reworded here, find
// returns npos and the following replace or insert throws std::out_of_range, so change both
// together.
constexpr const char* kProject = R"([defaults]
output = "out"
padding = 1

[[atlas]]
name = "ui"
inputs = ["art/ui"]
rotate = true

[[atlas]]
name = "fx"
inputs = ["art/fx/*.png"]
exclude = ["*_wip.png"]
format = "json-array"
trim = "crop"
)";

// Fixture with a two-atlas project in a folder of its own. GoogleTest constructs a new fixture
// object for each test, so a test may edit sprites, the project file or the cache without
// affecting another one. Within a test the state carries over from build to build, and most tests
// depend on that: a cold build comes first, then a change, then a build whose decode count shows
// what was reused.
class Build : public testing::Test {
protected:
    // The counts in the expected messages come from this tree. The ui atlas has 8 sprites: six
    // icons, buttons/ok.png and copy.png, with 7 distinct contents among them. The fx atlas has 4.
    // Adding a file here shifts the "built N sprites" texts throughout the fixture's tests.
    void SetUp() override {
        fs::create_directories(root() / "art/ui/buttons");
        fs::create_directories(root() / "art/fx");
        for (uint32_t i = 0; i < 6; ++i)
            write_file(root() / ("art/ui/icon" + std::to_string(i) + ".png"), sprite_png(i));
        // The one sprite in a subfolder, and the one of another size. Its frame is named
        // "buttons/ok.png", relative to the input folder, which is the key that the folder and
        // sprite rules below are matched against.
        write_file(root() / "art/ui/buttons/ok.png", sprite_png(100, 20, 10));
        write_file(root() / "art/ui/copy.png", sprite_png(3));  // a duplicate of icon3
        for (uint32_t i = 0; i < 4; ++i)
            write_file(root() / ("art/fx/spark" + std::to_string(i) + ".png"), sprite_png(50 + i));
        // Matches the fx input glob but also its exclude pattern. If exclusion stopped working, fx
        // would report 5 sprites instead of 4.
        write_file(root() / "art/fx/draft_wip.png", sprite_png(99));
        write_file(root() / "quench.toml", kProject);
    }

    fs::path root() const { return folder_.path; }
    // Runs the tool with the project folder as its working directory, so quench.toml is found
    // without being named and relative arguments such as a depfile path land under root(). The
    // arguments are taken by value because "build" is inserted in front of them.
    ToolRun build(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "build");
        return run_tool(args, root());
    }
    // The files of the unedited kProject. Tests that choose another image format, add a preview or
    // use another atlas name their files themselves. The order is fixed, so that vectors built
    // from this list before and after a step can be compared element by element.
    std::vector<fs::path> outputs() const {
        return {root() / "out/ui.png", root() / "out/ui.json", root() / "out/fx.png", root() / "out/fx.json"};
    }
    std::vector<std::string> output_bytes() const {
        std::vector<std::string> bytes;
        for (const fs::path& p : outputs()) bytes.push_back(read_file(p));
        return bytes;
    }

private:
    TempFolder folder_{"build"};
};

// Runs a cold build, then packs the same sprites with the project's settings spelled out as flags.
// Padding comes from [defaults] in the project and must be given explicitly to both pack commands.
TEST_F(Build, GivesTheFilesPackGives) {
    const ToolRun run = build();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // On a cold build the decode count goes by sprite and not by distinct content: copy.png has
    // the same bytes as icon3.png and is still among the 8.
    EXPECT_NE(run.out.find("ui: built 8 sprites (8 decoded), 1 page"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("fx: built 4 sprites (4 decoded), 1 page"), std::string::npos) << run.out;

    ASSERT_EQ(
        run_tool({"pack", "art/ui", "-o", "packed", "--name", "ui", "--padding", "1", "--rotate"}, root()).exit_code,
        0);
    // The four files are listed one by one, which leaves out draft_wip.png just as the project's
    // exclude pattern does.
    ASSERT_EQ(run_tool({"pack", "art/fx/spark0.png", "art/fx/spark1.png", "art/fx/spark2.png", "art/fx/spark3.png",
                        "-o", "packed", "--name", "fx", "--padding", "1", "--format", "json-array", "--trim", "crop"},
                       root())
                  .exit_code,
              0);
    EXPECT_EQ(read_file(root() / "out/ui.png"), read_file(root() / "packed/ui.png"));
    EXPECT_EQ(read_file(root() / "out/ui.json"), read_file(root() / "packed/ui.json"));
    EXPECT_EQ(read_file(root() / "out/fx.png"), read_file(root() / "packed/fx.png"));
    // The frames are named below the glob's folder, where pack names them by
    // the file as given; everything else is the same.
    std::string fx = read_file(root() / "packed/fx.json");
    // Removes the 7 characters of "art/fx/" wherever they occur, so "art/fx/spark0.png" becomes
    // "spark0.png". Each pass deletes one occurrence, so the loop ends once find returns npos.
    for (std::size_t at; (at = fx.find("art/fx/")) != std::string::npos;) fx.erase(at, 7);
    EXPECT_EQ(read_file(root() / "out/fx.json"), fx);
}

// Two projects are built one after the other in the same folder. The second build therefore starts
// with the cache of the first, which was prepared with another threshold and margin, and must
// still match a fresh pack that uses neither.
TEST_F(Build, PixelOptionsGiveThePagesPackGives) {
    // Bleeding and premultiplying work on the composed pages, threshold and
    // margin on the prepared sprites: the build must agree with pack on both.
    write_file(root() / "quench.toml",
               "[defaults]\noutput = \"out\"\npadding = 2\n[[atlas]]\nname = \"ui\"\n"
               "inputs = [\"art/ui\"]\nalpha-threshold = 10\ntrim-margin = 1\n"
               "image-format = \"webp\"\n");
    ASSERT_EQ(build().exit_code, 0);
    ASSERT_EQ(run_tool({"pack", "art/ui", "-o", "packed", "--name", "ui", "--padding", "2", "--alpha-threshold", "10",
                        "--trim-margin", "1", "--image-format", "webp"},
                       root())
                  .exit_code,
              0);
    EXPECT_EQ(read_file(root() / "out/ui.webp"), read_file(root() / "packed/ui.webp"));
    EXPECT_EQ(read_file(root() / "out/ui.json"), read_file(root() / "packed/ui.json"));
    // This project drops padding, threshold, margin and the image format together, and the pack
    // command below omits the same flags. Both sides must run on the same defaults for the bytes
    // to agree.
    write_file(root() / "quench.toml",
               "[defaults]\noutput = \"out\"\n[[atlas]]\nname = \"ui\"\n"
               "inputs = [\"art/ui\"]\npremultiply = true\n");
    ASSERT_EQ(build().exit_code, 0);
    ASSERT_EQ(run_tool({"pack", "art/ui", "-o", "packed", "--name", "ui", "--premultiply"}, root()).exit_code, 0);
    EXPECT_EQ(read_file(root() / "out/ui.png"), read_file(root() / "packed/ui.png"));
}

// Scale variants and maps: the build gives pack's bytes cold, warm, and
// after a sprite or only its map changed (each variant and map is its own
// cache record, so a warm build can never hand one variant another's pixels).
TEST_F(Build, ScaleVariantsAndMapsGiveTheFilesPackGives) {
    fs::create_directories(root() / "art/hero");
    for (uint32_t i = 0; i < 5; ++i) {
        const std::string stem = "art/hero/h" + std::to_string(i);
        // Each sprite and its "_n" map are written in the same size but with different seeds, so a
        // mix-up between the two changes bytes rather than dimensions. Widths run from 14 for h0
        // to 18 for h4.
        write_file(root() / (stem + ".png"), sprite_png(200 + i, 14 + int(i), 11));
        write_file(root() / (stem + "_n.png"), sprite_png(300 + i, 14 + int(i), 11));
    }
    // The small page limit forces paging. At scale 2 the opaque part of h0 is about 22x18, so two
    // such sprites cannot stand side by side on a 40 pixel page and five of them need more than
    // one page.
    write_file(root() / "quench.toml", R"([[atlas]]
name = "hero"
inputs = ["art/hero"]
output = "out"
scale = [1, 0.5, 2]
maps = ["_n"]
format = "phaser3"
padding = 1
max-size = "40"
)");
    // Compares the build's current output folder with a fresh pack of the current sprites. It
    // reads the files as they are when it is called, so it has to follow the build it judges.
    const auto same_as_pack = [&](const std::string& what) {
        // Without this, pages from an earlier call could remain when the new pack needs fewer of
        // them, and they would be compared and counted as if they belonged to it.
        fs::remove_all(root() / "packed");
        const ToolRun pack = run_tool({"pack", "art/hero", "-o", "packed", "--name", "hero", "--scale", "1,0.5,2",
                                       "--maps", "_n", "--format", "phaser3", "--padding", "1", "--max-size", "40"},
                                      root());
        ASSERT_EQ(pack.exit_code, 0) << pack.err;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(root() / "packed")) {
            ++files;
            EXPECT_EQ(read_file(root() / "out" / entry.path().filename()), read_file(entry.path()))
                << what << ": " << entry.path().filename();
        }
        // The loop above walks pack's files only, so it cannot notice an extra file in the build's
        // folder. Equal counts close that gap: a page left over from an earlier, larger layout
        // would make built exceed files.
        std::size_t built = 0;
        for (const auto& entry : fs::directory_iterator(root() / "out")) built += entry.is_regular_file();
        EXPECT_EQ(built, files) << what;
        // Three scales with one sprite page, one map page and one data file each would make 9
        // files. More than 9 shows that paging really took place, so the comparison covers
        // multi-page output.
        EXPECT_GT(files, 9u) << what << ": several pages of each variant and map";
    };
    ToolRun run = build({"hero"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("hero: built 5 sprites (5 decoded)"), std::string::npos) << run.out;
    same_as_pack("cold");

    // Sprite and map change together, and to a new size, so the layout has to change as well. The
    // expected count is still 1, because decoding is counted by sprite and not by file read.
    write_file(root() / "art/hero/h1.png", sprite_png(401, 9, 17));
    write_file(root() / "art/hero/h1_n.png", sprite_png(402, 9, 17));
    run = build({"hero"});
    EXPECT_NE(run.out.find("hero: built 5 sprites (1 decoded)"), std::string::npos) << run.out;
    same_as_pack("a sprite changed");

    // Only the map's content changes. The size stays 17x11, which is what h3 was given above (14 +
    // 3), so the map still matches its sprite. The sprite counts as decoded even though its own
    // file is untouched.
    write_file(root() / "art/hero/h3_n.png", sprite_png(403, 17, 11));
    run = build({"hero"});
    EXPECT_NE(run.out.find("hero: built 5 sprites (1 decoded)"), std::string::npos) << run.out;
    same_as_pack("only a map changed");

    // One missing page is enough to make the atlas out of date. It is reported as built with all 5
    // sprites, and 0 decoded shows that the pixels for the other scales and maps came from the
    // cache too.
    fs::remove(root() / "out/hero@2x-0.png");
    run = build({"hero"});
    EXPECT_NE(run.out.find("hero: built 5 sprites (0 decoded)"), std::string::npos) << run.out;
    same_as_pack("all from the cache");

    ASSERT_EQ(build({"hero", "--no-cache"}).exit_code, 0);
    same_as_pack("no cache");
}

// --report gives CI one entry per atlas: built ones with their phases and
// bytes, up-to-date ones as such.
TEST_F(Build, ReportNamesEachAtlasWithItsPhasesAndBytes) {
    // The first build brings both atlases up to date. Changing one ui sprite afterwards gives a
    // report with one atlas in each state, in the order of the project file.
    ASSERT_EQ(build().exit_code, 0);
    write_file(root() / "art/ui/icon2.png", sprite_png(1234));
    const ToolRun run = build({"--report", "build.json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto report = nlohmann::json::parse(read_file(root() / "build.json"));
    ASSERT_EQ(report["atlases"].size(), 2u);
    const auto& ui = report["atlases"][0];
    EXPECT_EQ(ui["atlas"], "ui");
    EXPECT_EQ(ui["state"], "built");
    EXPECT_EQ(ui["sprites"], 8);
    EXPECT_EQ(ui["decoded"], 1);
    EXPECT_EQ(ui["duplicates"], 1);  // copy.png
    std::vector<std::string> phases;
    for (const auto& p : ui["phases"]) phases.push_back(p["phase"]);
    // The names are compared as an ordered list, so a phase that is added, dropped or moved fails
    // here. Their other fields are not checked.
    EXPECT_EQ(phases, (std::vector<std::string>{"decode", "trim", "pack", "write"}));
    // The byte count is the page plus the data file, measured on disk after the build.
    EXPECT_EQ(ui["bytes"], fs::file_size(root() / "out/ui.png") + fs::file_size(root() / "out/ui.json"));
    EXPECT_EQ(report["atlases"][1]["atlas"], "fx");
    EXPECT_EQ(report["atlases"][1]["state"], "up to date");
}

// Checks both that nothing is reported as built and that the modification times stay as they were.
// Comparing bytes would not do: a rewrite with identical content would pass, yet it would make
// dependent build steps run again.
TEST_F(Build, NothingChangedTouchesNothingAndDecodesNothing) {
    ASSERT_EQ(build().exit_code, 0);
    std::vector<int64_t> before;
    for (const fs::path& p : outputs()) before.push_back(mtime_ns(p));
    // Touching an input without changing it costs a hash, not a build.
    fs::last_write_time(root() / "art/ui/icon0.png", fs::file_time_type::clock::now());
    // The first round meets an input whose time has changed but whose content has not. The second
    // starts from whatever the first one recorded, so an update of the records during the first
    // must not lead to a build in the second.
    for (int round = 0; round < 2; ++round) {
        const ToolRun run = build({"-v"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ui: up to date\nfx: up to date\n");
        EXPECT_EQ(run.err.find("decode"), std::string::npos) << run.err;
    }
    std::vector<int64_t> after;
    for (const fs::path& p : outputs()) after.push_back(mtime_ns(p));
    EXPECT_EQ(before, after);
}

// One chain of incremental builds: change, add, remove, lose an output. Each step starts from the
// cache the previous one left, so the steps cannot be reordered without changing the expected
// counts. The end compares the accumulated result with a build made from nothing.
TEST_F(Build, OnlyChangedSpritesAreDecoded) {
    ASSERT_EQ(build().exit_code, 0);
    write_file(root() / "art/ui/icon2.png", sprite_png(1234));
    ToolRun run = build({"-v"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("ui: built 8 sprites (1 decoded)"), std::string::npos) << run.out;
    // Same sizes as before: the layout search is skipped.
    EXPECT_NE(run.err.find("ui: pack: layout reused"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("fx: up to date"), std::string::npos) << run.out;

    // An added sprite is the only one decoded; a removed one decodes nothing.
    write_file(root() / "art/fx/spark9.png", sprite_png(77));
    run = build({"fx"});
    // The expected text borrows the tail of the actual output after "occupancy " (10 characters),
    // because the percentage is not fixed here. What is really checked is the beginning: the
    // output has to start with the fx line, so no ui line may come before it.
    EXPECT_EQ(run.out,
              "fx: built 5 sprites (1 decoded), 1 page, occupancy " + run.out.substr(run.out.find("occupancy ") + 10));
    fs::remove(root() / "art/ui/icon4.png");
    run = build();
    EXPECT_NE(run.out.find("ui: built 7 sprites (0 decoded)"), std::string::npos) << run.out;

    // An output deleted by hand is written again, from the cache.
    fs::remove(root() / "out/fx.png");
    run = build();
    EXPECT_NE(run.out.find("fx: built 5 sprites (0 decoded)"), std::string::npos) << run.out;

    // Byte for byte what a build without any cache gives.
    const std::vector<std::string> incremental = output_bytes();
    // The incremental bytes were saved just above, before the folder is deleted. The --no-cache
    // run then decodes the sprites afresh, so a wrong record carried through the earlier steps
    // would show up as a difference.
    fs::remove_all(root() / "out");
    ASSERT_EQ(build({"--no-cache"}).exit_code, 0);
    EXPECT_EQ(output_bytes(), incremental);
}

TEST_F(Build, StableLayoutKeepsUnchangedSpritesInPlace) {
    ASSERT_EQ(build({"ui"}).exit_code, 0);
    // Parses the file again on each call, so the same lambda gives the layout before and after the
    // second build.
    auto frames = [&] { return nlohmann::json::parse(read_file(root() / "out/ui.json"))["frames"]; };
    const auto before = frames();
    // A sprite that grows, and a new one.
    write_file(root() / "art/ui/icon2.png", sprite_png(42, 14, 11));
    write_file(root() / "art/ui/icon9.png", sprite_png(43, 6, 5));
    const ToolRun run = build({"ui", "--stable-layout", "-v"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("ui: pack: layout kept"), std::string::npos) << run.err;
    const auto after = frames();
    // Only names from the first layout are visited, so the new icon9.png is not looked up.
    // icon2.png is skipped because it grew from 12x9 to 14x11 and may have to move.
    for (const auto& [name, f] : before.items()) {
        if (name == "icon2.png") continue;
        EXPECT_EQ(after[name]["frame"], f["frame"]) << name;
    }
    // Nothing overlaps, padding included, and everything is on the page.
    const auto size = nlohmann::json::parse(read_file(root() / "out/ui.json"))["meta"]["size"];
    std::vector<std::array<int, 4>> boxes;
    for (const auto& [name, f] : after.items()) {
        const auto& r = f["frame"];
        // The data file gives w and h of the upright sprite even when it is stored rotated, so the
        // space taken on the page has them swapped: a rotated 9x7 frame covers 7 columns and 9
        // rows.
        const int w = f["rotated"] ? r["h"].get<int>() : r["w"].get<int>(),
                  h = f["rotated"] ? r["w"].get<int>() : r["h"].get<int>();
        EXPECT_LE(r["x"].get<int>() + w, size["w"].get<int>()) << name;
        EXPECT_LE(r["y"].get<int>() + h, size["h"].get<int>()) << name;
        // copy.png shares the rectangle of icon3.png and would count as an overlap. The others are
        // enlarged by the padding on the right and bottom, so a 9x7 sprite becomes a 10x8 box, and
        // boxes that merely touch still have a one pixel gap between their sprites.
        if (name != "copy.png") boxes.push_back({r["x"].get<int>(), r["y"].get<int>(), w + 1, h + 1});  // padding 1
    }
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j) {
            const auto &a = boxes[i], &b = boxes[j];
            // The usual test for half-open boxes: they overlap only if their ranges cross on both
            // axes. A 10 wide box at x 0 and another at x 10 do not, since 10 < 0 + 10 is false.
            EXPECT_FALSE(a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3])
                << i << " " << j;
        }
}

// A build killed while writing its cache leaves a temporary behind; the next
// build that writes there removes it, but never one a live writer holds
// (locked) or has just made.
TEST_F(Build, TemporariesOfKilledBuildsAreRemoved) {
    ASSERT_EQ(build().exit_code, 0);
    const fs::path cache = root() / ".quench-cache/ui";
    const auto make = [&](const char* name, int ageSeconds) {
        write_file(cache / name, "half a cache file");
        const auto then = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
        fs::last_write_time(cache / name, then);
    };
    // The five files differ in one respect each: two are old and unlocked, one is old but locked,
    // one is brand new and one has a name that is not a cache file's. Only the first two may
    // disappear.
    make(".tmp-manifest-k1lled", 60);
    make(".tmp-sprites-k2lled", 3600);
    make(".tmp-layout-wr1tng", 60);
    make(".tmp-sprites-jstmde", 0);
    make(".tmp-notes-abcdef", 60);  // not a cache file's shape
    // The lock belongs to this open descriptor and lasts until it is closed, so it has to stay
    // open across the build below. O_CLOEXEC keeps the descriptor from being inherited by the tool
    // that is started meanwhile.
    const int held = ::open((cache / ".tmp-layout-wr1tng").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Gives the build something to store. Cleaning up is tied to writing the cache, so an
    // up-to-date run would not exercise it.
    write_file(root() / "art/ui/icon2.png", sprite_png(4321));
    ASSERT_EQ(build({"ui"}).exit_code, 0);
    ::close(held);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cache))
        if (e.path().filename().string().starts_with(".tmp-")) left.push_back(e.path().filename().string());
    // directory_iterator yields entries in no specified order, so the names are sorted before they
    // are compared with the sorted list below.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tmp-layout-wr1tng", ".tmp-notes-abcdef", ".tmp-sprites-jstmde"}));
}

// Spoils the cache in a different way each time. The expected decode count tells which part was
// lost: with the sprite records intact nothing is decoded again, and without them all 8 sprites
// are. The outputs must come back byte for byte either way.
TEST_F(Build, DamagedOrForeignCacheIsIgnored) {
    ASSERT_EQ(build().exit_code, 0);
    const std::vector<std::string> clean = output_bytes();
    const fs::path cache = root() / ".quench-cache/ui";
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* expect;
    } cases[] = {
        {"one byte flipped in the sprites, and an output gone so that they are needed",
         [&] {
             std::string s = read_file(cache / "sprites");
             // Exclusive or with a non-zero value changes the byte whatever it held, so the damage
             // is certain. The file keeps its length, which means that only a check of the content
             // can notice it.
             s[s.size() / 2] ^= 0x40;
             write_file(cache / "sprites", s);
             fs::remove(root() / "out/ui.json");
         },
         "ui: built 8 sprites (8 decoded)"},
        {"truncated manifest",
         [&] {
             // Only the manifest is damaged here. The tool no longer knows that the outputs are
             // current and builds all 8 sprites, but the intact sprite records supply the pixels,
             // hence 0 decoded.
             const std::string s = read_file(cache / "manifest");
             write_file(cache / "manifest", s.substr(0, s.size() - 3));
         },
         "ui: built 8 sprites (0 decoded)"},
        {"another version's cache",
         [&] {
             // Reads the real files and writes them back under another version string. The content
             // remains well formed, so the version alone has to make the tool refuse it.
             auto m = quench::tool::project::read_manifest(cache / "manifest", QUENCH_VERSION);
             ASSERT_TRUE(m.has_value());
             quench::tool::project::write_manifest(cache / "manifest", *m, "0.0.0-other");
             const auto store = quench::tool::project::RecordStore::read(cache / "sprites", QUENCH_VERSION);
             ASSERT_EQ(store.size(), 7u);  // icon3 and copy share their content
             store.write(cache / "sprites", "0.0.0-other");
         },
         "ui: built 8 sprites (8 decoded)"},
        {"cache folder replaced by garbage files",
         [&] {
             write_file(cache / "manifest", "not a manifest");
             write_file(cache / "sprites", "");
         },
         "ui: built 8 sprites (8 decoded)"},
    };
    for (const Case& c : cases) {
        // Runs before each spoiling and expects full freshness. That also proves that the build
        // after the previous case repaired the cache, and it gives each case the same starting
        // point.
        ASSERT_EQ(build().out, "ui: up to date\nfx: up to date\n") << c.what;
        c.spoil();
        const ToolRun run = build();
        ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
        EXPECT_NE(run.out.find(c.expect), std::string::npos) << c.what << ": " << run.out;
        EXPECT_EQ(output_bytes(), clean) << c.what;
    }
}

// The two edits separate what depends on the layout from what depends on the prepared pixels.
// Changing rotation rearranges the same trimmed sprites, while changing the trim mode alters the
// sprites themselves, so their records no longer apply.
TEST_F(Build, OptionChangeRebuildsAndRedecodesOnlyWhenTrimmingDiffers) {
    ASSERT_EQ(build().exit_code, 0);
    std::string text = kProject;
    text.replace(text.find("rotate = true"), 13, "rotate = false");
    write_file(root() / "quench.toml", text);
    ToolRun run = build();
    // The layout changed, the prepared sprites did not.
    EXPECT_NE(run.out.find("ui: built 8 sprites (0 decoded)"), std::string::npos) << run.out;
    // Replaces the whole rotate line, so rotation goes back to its default in the same step. The
    // previous half has shown that rotation alone causes no decoding, so the 8 decoded here come
    // from the trim mode.
    text.replace(text.find("rotate = false"), 14, "trim = \"none\"");
    write_file(root() / "quench.toml", text);
    run = build();
    EXPECT_NE(run.out.find("ui: built 8 sprites (8 decoded)"), std::string::npos) << run.out;
}

TEST_F(Build, DepfileListsOutputsAndWhatTheyDependOn) {
    const ToolRun run = build({"ui", "--depfile", "deps/ui.d"});
    fs::create_directories(root() / "deps");
    const ToolRun again = build({"ui", "--depfile", "deps/ui.d"});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    // Compared as a whole, so order and line breaks count as well. The two folders at the end
    // matter as much as the files: adding a sprite alters no listed file, but it does change the
    // modification time of its folder, and that makes the build tool run the command again.
    EXPECT_EQ(read_file(root() / "deps/ui.d"),
              "out/ui.png out/ui.json: \\\n"
              "  quench.toml \\\n"
              "  art/ui/buttons/ok.png \\\n"
              "  art/ui/copy.png \\\n"
              "  art/ui/icon0.png \\\n"
              "  art/ui/icon1.png \\\n"
              "  art/ui/icon2.png \\\n"
              "  art/ui/icon3.png \\\n"
              "  art/ui/icon4.png \\\n"
              "  art/ui/icon5.png \\\n"
              "  art/ui \\\n"
              "  art/ui/buttons\n");
    (void)run;
    // Paths are relative to where the tool runs, and escaped for Make.
    fs::create_directories(root() / "art/my ui");
    write_file(root() / "art/my ui/a#1.png", sprite_png(5));
    std::string text = kProject;
    text.replace(text.find("\"art/ui\""), 8, "\"art/my ui\"");
    write_file(root() / "quench.toml", text);
    fs::create_directories(root() / "sub");
    // Run from a sibling folder, so the paths need a leading "../", while the depfile itself is
    // written relative to the working directory, into sub.
    const ToolRun fromSub = run_tool({"build", "../quench.toml", "ui", "--depfile", "ui.d"}, root() / "sub");
    ASSERT_EQ(fromSub.exit_code, 0) << fromSub.err;
    EXPECT_EQ(
        read_file(root() / "sub/ui.d"),
        "../out/ui.png ../out/ui.json: \\\n  ../quench.toml \\\n  ../art/my\\ ui/a\\#1.png \\\n  ../art/my\\ ui\n");
}

// The README's CMake example, run by CMake and Ninja: the atlas is built
// once, not again while nothing changed, not again for a file merely touched
// (the tool leaves its outputs alone and Ninja's restat notices), and again
// when a sprite is added to the folder.
TEST_F(Build, CMakeWithTheDepfileRebuildsExactlyWhenNeeded) {
    write_file(root() / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.20)
project(game NONE)
set(atlases ${CMAKE_CURRENT_BINARY_DIR}/out)
add_custom_command(
  OUTPUT ${atlases}/ui.png ${atlases}/ui.json
  COMMAND ${QUENCH} build ${CMAKE_CURRENT_SOURCE_DIR}/quench.toml ui
          --build-dir ${CMAKE_CURRENT_BINARY_DIR} --depfile ui.d
  DEPFILE ${CMAKE_CURRENT_BINARY_DIR}/ui.d
  COMMENT "Packing the ui atlas")
add_custom_target(atlases ALL DEPENDS ${atlases}/ui.png ${atlases}/ui.json)
)");
    auto cmake = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/cmake");
        return quench::test::run_program(args, root());
    };
    ToolRun run = cmake({"-S", ".", "-B", "b", "-G", "Ninja", std::string("-DQUENCH=") + QUENCH_TOOL_PATH});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Runs one build through CMake and returns its standard output, having checked the exit code.
    // The calls below form a sequence in which each one depends on the state that the previous one
    // left.
    auto build_says = [&] {
        const ToolRun r = cmake({"--build", "b"});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return r.out;
    };
    EXPECT_NE(build_says().find("ui: built 8 sprites (8 decoded)"), std::string::npos);
    EXPECT_TRUE(fs::exists(root() / "b/out/ui.png"));
    EXPECT_FALSE(fs::exists(root() / "out")) << "outputs go under the build folder";
    EXPECT_NE(build_says().find("no work to do"), std::string::npos);
    // Ninja sees a newer input and runs the command, and the tool answers that the atlas is up to
    // date without touching the outputs. The next call must then find no work, although the
    // outputs are still older than the icon.
    fs::last_write_time(root() / "art/ui/icon1.png", fs::file_time_type::clock::now());
    EXPECT_NE(build_says().find("ui: up to date"), std::string::npos);
    EXPECT_NE(build_says().find("no work to do"), std::string::npos);
    // No file known to Ninja has changed at this point. What triggers the command is the folder
    // art/ui/buttons, listed in the depfile, whose time changes when an entry is added to it.
    write_file(root() / "art/ui/buttons/cancel.png", sprite_png(321));
    EXPECT_NE(build_says().find("ui: built 9 sprites (1 decoded)"), std::string::npos);
    EXPECT_NE(build_says().find("no work to do"), std::string::npos);
}

TEST_F(Build, PreviewIsWrittenBesideThePages) {
    ASSERT_EQ(build({"--preview"}).exit_code, 0);
    const std::string html = read_file(root() / "out/ui.html");
    // The image is referenced by its bare name, so the preview finds the page as long as the two
    // stay in the same folder.
    EXPECT_NE(html.find("<img src=\"ui.png\""), std::string::npos);
    // With rotation the layout may turn it: the title then says so.
    EXPECT_TRUE(html.find("title=\"buttons/ok.png\"") != std::string::npos ||
                html.find("title=\"buttons/ok.png (rotated)\"") != std::string::npos);
    EXPECT_NE(html.find("<td>copy.png</td><td>icon3.png</td>"), std::string::npos) << "the merged duplicate";
    EXPECT_NE(html.find("occupancy"), std::string::npos);
}

TEST_F(Build, SpriteRulesGivePivotsAndNineSliceBorders) {
    std::string text = kProject;
    // In TOML, a table such as [atlas.folders."buttons"] belongs to the latest [[atlas]] before
    // it. The rules are therefore inserted just ahead of the fx header; appended to the end of the
    // file they would apply to fx instead.
    text.insert(text.find("\n[[atlas]]\nname = \"fx\""),
                "\n[atlas.folders.\"buttons\"]\nborders = [1, 2, 3, 4]\npivot = [0.5, 0.5]\n"
                "[atlas.sprites.\"buttons/ok.png\"]\npivot = [0.25, 1]\n[atlas.sprites.\"icon1.png\"]\nborders = 2\n");
    write_file(root() / "quench.toml", text);
    const ToolRun run = build({"ui"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto frames = nlohmann::json::parse(read_file(root() / "out/ui.json"))["frames"];
    // The sprite's own pivot wins; its folder's borders stay.
    EXPECT_EQ(frames["buttons/ok.png"]["anchor"], nlohmann::json::parse(R"({"x":0.25,"y":1.0})"));
    // Four different numbers make the order visible: left, top, right, bottom. The single value 2
    // given for icon1.png fills all four sides.
    EXPECT_EQ(frames["buttons/ok.png"]["borders"], nlohmann::json::parse(R"({"left":1,"top":2,"right":3,"bottom":4})"));
    EXPECT_EQ(frames["icon1.png"]["borders"], nlohmann::json::parse(R"({"left":2,"top":2,"right":2,"bottom":2})"));
    // Rules must not leak: icon1.png lies outside "buttons" and gets no pivot, and icon2.png has
    // no rule at all.
    EXPECT_FALSE(frames["icon1.png"].contains("anchor"));
    EXPECT_FALSE(frames["icon2.png"].contains("borders"));
}

TEST_F(Build, SpriteRulesSetTheTrimModePerFolderAndSprite) {
    std::string text = kProject;
    // One rule addresses a folder and one a single sprite, while icon2.png stays on the atlas's
    // own mode. The three modes can thus be compared within one output file.
    text.insert(text.find("\n[[atlas]]\nname = \"fx\""),
                "\n[atlas.folders.\"buttons\"]\ntrim = \"none\"\n[atlas.sprites.\"icon1.png\"]\ntrim = \"crop\"\n");
    write_file(root() / "quench.toml", text);
    const ToolRun run = build({"ui"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto frames = nlohmann::json::parse(read_file(root() / "out/ui.json"))["frames"];
    // Whole: the 20x10 image with its transparent margin.
    EXPECT_EQ(frames["buttons/ok.png"]["spriteSourceSize"], nlohmann::json::parse(R"({"x":0,"y":0,"w":20,"h":10})"));
    EXPECT_EQ(frames["buttons/ok.png"]["trimmed"], false);
    // Cropped: its trimmed pixels are the whole source.
    EXPECT_EQ(frames["icon1.png"]["sourceSize"], nlohmann::json::parse(R"({"w":9,"h":7})"));
    EXPECT_EQ(frames["icon1.png"]["spriteSourceSize"], nlohmann::json::parse(R"({"x":0,"y":0,"w":9,"h":7})"));
    // The others keep their offsets.
    EXPECT_EQ(frames["icon2.png"]["spriteSourceSize"], nlohmann::json::parse(R"({"x":2,"y":1,"w":9,"h":7})"));
    EXPECT_EQ(frames["icon2.png"]["sourceSize"], nlohmann::json::parse(R"({"w":12,"h":9})"));
}

// One mistake in a project file and the exact message for it. The message leaves out the "error: "
// prefix and the final newline, which the test adds.
struct ErrorCase {
    // Also the name of the generated test, so it may hold letters, digits and underscores only and
    // must be unique in the table.
    const char* what;
    const char* atlas_lines;  // appended to the ui atlas
    const char* message;
};

class BuildErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(BuildErrors, NameFileLineAndKey) {
    const TempFolder folder("build-errors");
    fs::create_directories(folder.path / "art");
    write_file(folder.path / "art/a.png", sprite_png(1));
    write_file(folder.path / "quench.toml",
               std::string("[defaults]\noutput = \"out\"\n[[atlas]]\nname = \"ui\"\ninputs = \"art\"\n") +
                   GetParam().atlas_lines);
    const ToolRun run = run_tool({"build"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    // Full equality, so a second message or an extra warning would fail as well. No output folder
    // may exist afterwards: the project is rejected before anything is written.
    EXPECT_EQ(run.err, std::string("error: ") + GetParam().message + "\n");
    EXPECT_FALSE(fs::exists(folder.path / "out"));
}

// Columns count from 1. In [atlas.sprites."a.png"] the 15 characters up to the second dot come
// first, so the sprite's key is at 7:16. In "rotate = " the value is missing after 9 characters,
// which puts the error at 6:10.
const ErrorCase kErrorCases[] = {
    {"unknown_key", "paddin = 2\n", "quench.toml:6:1: unknown key 'paddin' (did you mean 'padding'?)"},
    {"flag_not_bool", "rotate = 1\n", "quench.toml:6:1: 'rotate': --rotate expects true or false, not 1"},
    {"value_is_bool", "padding = true\n",
     "quench.toml:6:1: 'padding': --padding expects an integer from 0 to 1024, not true"},
    {"bad_value", "padding = 5000\n",
     "quench.toml:6:1: 'padding': --padding expects an integer from 0 to 1024, not 5000"},
    {"bad_choice", "format = \"xml\"\n",
     "quench.toml:6:1: 'format': --format expects one of json-hash, json-array, phaser3, spine, libgdx, starling, "
     "godot3, godot4, cocos2d, css, template:FILE, not 'xml'"},
    {"conflict", "border = 600\nmax-size = 1024\n",
     "quench.toml:4:1: atlas 'ui': --border 600 leaves no room on a page of --max-size 1024x1024"},
    {"output_in_input", "output = \"art/out\"\n",
     "quench.toml:4:1: atlas 'ui' writes into 'art/out', inside the input 'art' of atlas 'ui'"},
    {"sprite_extrude", "extrude = 1\n[atlas.sprites.\"a.png\"]\nextrude = 2\n",
     "quench.toml:7:16: 'a.png': extrusion is the same for every sprite of an atlas; set 'extrude' for the atlas"},
    {"sprite_trim_in_crop_atlas", "trim = \"crop\"\n[atlas.folders.x]\ntrim = \"none\"\n",
     "quench.toml:7:16: 'x': a sprite's own trim needs the atlas's trim = \"trim\""},
    {"syntax", "rotate = \n", "quench.toml:6:10: Error while parsing key-value pair: expected value, saw '\\n'"},
};

INSTANTIATE_TEST_SUITE_P(Cases, BuildErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& c) { return std::string(c.param.what); });

// Output inside an input is found by what the paths name: an output folder
// that is a link into an input, or an input reached through a link.
TEST(BuildCommand, OutputThroughALinkIntoAnInputIsRefused) {
    const TempFolder folder("build-link");
    fs::create_directories(folder.path / "art/gen");
    write_file(folder.path / "art/a.png", sprite_png(1));
    // A relative link target is resolved from the folder that holds the link, so "art/gen" means
    // the one inside this test's folder, whatever the working directory is.
    fs::create_directory_symlink("art/gen", folder.path / "out");
    fs::create_directory_symlink("art", folder.path / "art-link");
    // Covers both directions: a plain input with the output behind a link, and an input behind a
    // link with a plain output. Comparing the paths as text would find neither. The message still
    // quotes them as the project wrote them.
    for (const auto& [inputs, output] : {std::pair{"art", "out"}, std::pair{"art-link", "art/gen"}}) {
        write_file(folder.path / "quench.toml", std::string("[[atlas]]\nname = \"ui\"\ninputs = [\"") + inputs +
                                                    "\"]\noutput = \"" + output + "\"\n");
        const ToolRun run = run_tool({"build"}, folder.path);
        EXPECT_EQ(run.exit_code, 1) << inputs;
        EXPECT_EQ(run.err, std::string("error: quench.toml:2:1: atlas 'ui' writes into '") + output +
                               "', inside the input '" + inputs + "' of atlas 'ui'\n");
        EXPECT_TRUE(fs::is_empty(folder.path / "art/gen"));
    }
}

// Exit code 2 stands for a wrong command line, and 1 for a project that cannot be read or built.
TEST(BuildCommand, UsageAndMissingThings) {
    const TempFolder folder("build-usage");
    ToolRun run = run_tool({"build"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: quench.toml: cannot read the project file: No such file or directory\n");
    run = run_tool({"build", "--bogus"}, folder.path);
    EXPECT_EQ(run.exit_code, 2);
    // The folder art is deliberately absent. The unknown atlas name is still what the first run
    // complains about; the missing input is reported only when the atlas is really to be built.
    write_file(folder.path / "quench.toml", "[[atlas]]\nname = \"ui\"\ninputs = \"art\"\noutput = \"out\"\n");
    run = run_tool({"build", "nope"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: quench.toml: no atlas named 'nope'\n");
    run = run_tool({"build"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: art: "), std::string::npos) << run.err;
}

// The first argument is the project only when it is a file, a .toml name, or
// a folder with a quench.toml in it; a folder of sprites named like its atlas
// is the atlas. An argument that can be neither is named in the error.
TEST(BuildCommand, AFolderNamedLikeAnAtlasIsTheAtlas) {
    const TempFolder folder("build-arg");
    fs::create_directories(folder.path / "ui");
    write_file(folder.path / "ui/a.png", sprite_png(1));
    ToolRun run = run_tool({"build", "nosuchdir"}, folder.path);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("error: 'nosuchdir' is neither a project file nor a folder, and there is no quench.toml"),
              std::string::npos)
        << run.err;
    // Without a project in the working directory the folder "ui" can only be meant as a project,
    // and it holds none. The same command succeeds below, once quench.toml exists and has an atlas
    // of that name.
    run = run_tool({"build", "ui"}, folder.path);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("error: 'ui' is a folder without a quench.toml"), std::string::npos) << run.err;

    write_file(folder.path / "quench.toml",
               "[[atlas]]\nname = \"ui\"\ninputs = [\"ui\"]\noutput = \"out\"\n"
               "[[atlas]]\nname = \"other\"\ninputs = [\"ui\"]\noutput = \"out\"\n");
    run = run_tool({"build", "ui"}, folder.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 24), "ui: built 1 sprites (1 d") << run.out;
    EXPECT_FALSE(fs::exists(folder.path / "out/other.json"));
    // A folder that holds a project is that project.
    fs::create_directories(folder.path / "sub/art");
    write_file(folder.path / "sub/art/b.png", sprite_png(2));
    write_file(folder.path / "sub/quench.toml", "[[atlas]]\nname = \"s\"\ninputs = [\"art\"]\noutput = \"out\"\n");
    // The output path is taken relative to the project file and not to the working directory, so
    // the result appears under sub/out.
    run = run_tool({"build", "sub"}, folder.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(fs::exists(folder.path / "sub/out/s.json"));
    run = run_tool({"build", "--version"}, folder.path);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.substr(0, 7), "quench ");
}

TEST_F(Build, SummaryCountsDuplicates) {
    const ToolRun run = build();
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // art/ui/copy.png is icon3.png again.
    EXPECT_NE(run.out.find("ui: built 8 sprites (8 decoded), 1 page, occupancy "), std::string::npos) << run.out;
    // The two lines also fix the wording: ui has one duplicate, in the singular, and fx has "0
    // duplicates", in the plural.
    EXPECT_NE(run.out.find("%, 1 duplicate, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("%, 0 duplicates, "), std::string::npos) << run.out;
}

// `quench clean` removes the cache's own files and nothing else: the
// outputs, and a file of the user's inside the cache folder, stay.
TEST_F(Build, CleanRemovesOnlyTheCache) {
    ASSERT_EQ(build().exit_code, 0);
    const fs::path cache = root() / ".quench-cache";
    ASSERT_TRUE(fs::exists(cache / "ui" / quench::tool::project::kManifestFile));
    write_file(cache / "fx/notes.txt", "mine");
    fs::create_directories(cache / "gone");  // an atlas no longer in the project
    write_file(cache / "gone" / quench::tool::project::kManifestFile, "x");
    // Clearing one atlas by name must leave the cache of the other alone, which the check for fx
    // below confirms.
    ToolRun run = run_tool({"clean", "ui"}, root());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("ui: cache cleared ("), 0u) << run.out;
    EXPECT_FALSE(fs::exists(cache / "ui"));
    EXPECT_TRUE(fs::exists(cache / "fx" / quench::tool::project::kManifestFile));
    // Without a name, clean also reaches caches that have no atlas in the project, such as "gone".
    // An atlas whose cache is already cleared is mentioned but is no error. The fx folder stays
    // because the foreign file is still in it, although its manifest goes.
    run = run_tool({"clean"}, root());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("ui: no cache\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("gone: cache cleared (1 file)\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err,
              "warning: " + (fs::path(".quench-cache") / "fx/notes.txt").string() + ": not a cache file; kept\n");
    EXPECT_EQ(read_file(cache / "fx/notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(cache / "fx" / quench::tool::project::kManifestFile));
    EXPECT_FALSE(fs::exists(cache / "gone"));
    for (const fs::path& p : outputs()) EXPECT_TRUE(fs::exists(p)) << p;
    // The next build decodes everything again, into the same files.
    const std::vector<std::string> before = output_bytes();
    run = build();
    EXPECT_NE(run.out.find("ui: built 8 sprites (8 decoded)"), std::string::npos) << run.out;
    EXPECT_EQ(output_bytes(), before);
    run = run_tool({"clean", "nope"}, root());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: quench.toml: no atlas named 'nope'\n");
}

TEST(InitCommand, WritesAProjectThatBuilds) {
    const TempFolder folder("init");
    // All three sprites have the same content. The summary still counts 2 for heroes, since
    // duplicates are counted as sprites.
    for (const char* f : {"sprites/heroes/a.png", "sprites/heroes/b.png", "sprites/ui/c.png"}) {
        fs::create_directories((folder.path / f).parent_path());
        write_file(folder.path / f, sprite_png(7));
    }
    ToolRun run = run_tool({"init", "sprites"}, folder.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_file(folder.path / "quench.toml");
    EXPECT_NE(text.find("name = \"heroes\"\ninputs = [\"sprites/heroes\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("# padding = 0\n"), std::string::npos) << "every pack option is listed";
    EXPECT_NE(text.find("# prefix = \"\"\n"), std::string::npos) << "the default, not the value syntax";
    run = run_tool({"build"}, folder.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 40), "heroes: built 2 sprites (2 decoded), 1 p");
    std::vector<std::string> built;
    for (const char* f : {"heroes.json", "heroes.png", "ui.json", "ui.png"})
        built.push_back(read_file(folder.path / "build/atlases" / f));
    // Every commented option, switched on as written, is a valid key, and
    // the values listed are the defaults: the same files again.
    std::string uncommented;
    // True while the lines belong to the [defaults] part. The &= clears it at the first [[atlas]]
    // line and it can never become true again, so comments inside the atlas sections stay as they
    // are.
    bool defaults = true;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // A line is taken for an option when the first space after "# " is the one that begins " =
        // ". In "# padding = 0" both searches give position 9. In a help line such as "# two words
        // = x" the first space comes earlier, so the line remains a comment.
        std::string line = text.substr(at, end - at);
        defaults &= line != "[[atlas]]";
        // A key line is "# key = value"; a help line never has " = " after its first word.
        if (defaults && line.starts_with("# ") && line.find(" = ") != std::string::npos &&
            line.find(' ', 2) == line.find(" = ") && !line.starts_with("# exclude"))
            line = line.substr(2);
        uncommented += line + "\n";
        at = end + 1;
    }
    write_file(folder.path / "quench.toml", uncommented);
    run = run_tool({"build"}, folder.path);
    EXPECT_EQ(run.exit_code, 0) << run.err << uncommented;
    // Walks the saved bytes in step with the names, so this list must have the same order as the
    // one that filled built.
    std::size_t i = 0;
    for (const char* f : {"heroes.json", "heroes.png", "ui.json", "ui.png"})
        EXPECT_EQ(read_file(folder.path / "build/atlases" / f), built[i++]) << f;
    // Never over a file that exists.
    run = run_tool({"init", "sprites"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: quench.toml: already exists; not overwritten\n");
    EXPECT_EQ(read_file(folder.path / "quench.toml"), uncommented);
}

// Which atlases init starts with, by where the sprites lie; "art" and "art/"
// are the same folder. Every project it writes builds.
struct InitCase {
    // Used as the generated test's name, so it is limited to letters, digits and underscores.
    const char* what;
    std::vector<const char*> files;    // below the folder
    const char* argument;              // the folder as given to init; run from its parent ("" : init run inside it)
    std::vector<const char*> atlases;  // "name inputs" in order
};

class InitAtlases : public testing::TestWithParam<InitCase> {};

// Reads the atlases back from the written text, compares them in order, then builds twice. The
// second run shows that the generated project settles: its own outputs must not be picked up as
// new sprites.
TEST_P(InitAtlases, OnePerSubfolderAndOneForTheLooseSprites) {
    const TempFolder folder("init-atlases");
    for (const char* f : GetParam().files) {
        fs::create_directories((folder.path / "art" / f).parent_path());
        // The seed is the length of the path, which keeps the content repeatable. Paths of equal
        // length get identical sprites; that does no harm, because no decode or duplicate counts
        // are compared here.
        write_file(folder.path / "art" / f, sprite_png(static_cast<uint32_t>(std::string(f).size())));
    }
    const bool inside = std::string(GetParam().argument).empty();
    const fs::path cwd = inside ? folder.path / "art" : folder.path;
    std::vector<std::string> args{"init"};
    if (!inside) args.emplace_back(GetParam().argument);
    ToolRun run = run_tool(args, cwd);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_file(cwd / "quench.toml");
    // Each atlas's two lines: name = "..." inputs = [...]
    std::string found;
    // Starting the pattern with a newline skips names inside comments, where "# " comes first.
    // Each hit joins its line with the next one, giving for example: name = "ui" inputs = ["ui"].
    // The test therefore needs inputs to follow name directly.
    for (std::size_t at = text.find("\nname = "); at != std::string::npos; at = text.find("\nname = ", at + 1)) {
        const std::size_t line = text.find('\n', at + 1), next = text.find('\n', line + 1);
        found += text.substr(at + 1, line - at - 1) + " " + text.substr(line + 1, next - line - 1) + "\n";
    }
    std::string expected;
    for (const char* a : GetParam().atlases) expected += std::string(a) + "\n";
    EXPECT_EQ(found, expected);
    run = run_tool({"build"}, cwd);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    run = run_tool({"build"}, cwd);
    EXPECT_EQ(run.out.find("built"), std::string::npos) << "a second build is up to date: " << run.out;
}

// Subfolders come first in alphabetical order, and the atlas for loose sprites comes last. That
// one uses a glob, so it does not take in the subfolders' sprites again. If a subfolder already
// has the folder's name, the loose atlas gets "-top" added.
const InitCase kInitCases[] = {
    {"flat", {"a.png", "b.png"}, "art", {R"(name = "art" inputs = ["art"])"}},
    {"flat_trailing_slash", {"a.png", "b.png"}, "art/", {R"(name = "art" inputs = ["art"])"}},
    {"subfolders",
     {"ui/a.png", "fx/b.png", "fx/deep/c.png"},
     "art/",
     {R"(name = "fx" inputs = ["art/fx"])", R"(name = "ui" inputs = ["art/ui"])"}},
    {"subfolders_and_loose",
     {"a.png", "b.png", "ui/c.png", "fx/d.png"},
     "art",
     {R"(name = "fx" inputs = ["art/fx"])", R"(name = "ui" inputs = ["art/ui"])",
      R"(name = "art" inputs = ["art/*.png"])"}},
    {"loose_and_a_subfolder_named_like_the_folder",
     {"a.png", "art/b.png"},
     "art",
     {R"(name = "art" inputs = ["art/art"])", R"(name = "art-top" inputs = ["art/*.png"])"}},
    {"inside_the_sprites", {"a.png", "b.png"}, "", {R"(name = "art" inputs = ["*.png"])"}},
    {"inside_with_subfolders",
     {"a.png", "ui/b.png"},
     "",
     {R"(name = "ui" inputs = ["ui"])", R"(name = "art" inputs = ["*.png"])"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, InitAtlases, testing::ValuesIn(kInitCases),
                         [](const testing::TestParamInfo<InitCase>& c) { return std::string(c.param.what); });

TEST(InitCommand, AFolderWithoutSpritesWritesNothing) {
    const TempFolder folder("init-empty");
    // A nested folder and a file of another type make sure that the search has something to look
    // through, and that neither counts as a sprite.
    fs::create_directories(folder.path / "art/sub");
    write_file(folder.path / "art/notes.txt", "not a sprite");
    const ToolRun run = run_tool({"init", "art"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "error: art: no PNG files in this folder or below it; nothing written\n");
    EXPECT_FALSE(fs::exists(folder.path / "quench.toml"));
}

// Drives one long-running process through a series of edits. Each edit waits for the message of
// the one before, because two edits made at once could be merged into a single rebuild and change
// both the counts and the final number of lines.
TEST_F(Build, WatchRebuildsWhatChangesAndSurvivesHalfWrittenFiles) {
    RunOptions options;
    options.cwd = root();
    options.timeout = std::chrono::minutes(5);
    ToolProcess watch({"build", "--watch"}, options);
    ASSERT_TRUE(watch.wait_for("watching quench.toml")) << watch.out() << watch.err();
    EXPECT_NE(watch.out().find("ui: built 8 sprites (8 decoded)"), std::string::npos);

    write_file(root() / "art/ui/icon2.png", sprite_png(555));
    ASSERT_TRUE(watch.wait_for("ui: built 8 sprites (1 decoded)")) << watch.out() << watch.err();

    // A file caught half-written fails to decode; the watch goes on and the
    // finished file is built.
    const std::string png = sprite_png(556, 40, 40);
    // Half of the encoded bytes stand for a file that another program is still writing. The error
    // has to name the file and the atlas, and the process must still be running to pick up the
    // complete version.
    write_file(root() / "art/ui/new.png", png.substr(0, png.size() / 2));
    ASSERT_TRUE(watch.wait_for("new.png", 1, true)) << watch.out() << watch.err();
    EXPECT_TRUE(watch.wait_for("error: ui: not built", 1, true));
    write_file(root() / "art/ui/new.png", png);
    ASSERT_TRUE(watch.wait_for("ui: built 9 sprites (1 decoded)")) << watch.out() << watch.err();

    // Files that vanish, and a folder that appears with a file in it.
    fs::remove(root() / "art/ui/icon0.png");
    ASSERT_TRUE(watch.wait_for("ui: built 8 sprites (0 decoded)")) << watch.out() << watch.err();
    fs::create_directories(root() / "art/ui/more");
    write_file(root() / "art/ui/more/m.png", sprite_png(557));
    // The same message already appeared when new.png was finished, so the wait asks for its second
    // occurrence. With a single one it would be satisfied at once by the old text.
    ASSERT_TRUE(watch.wait_for("ui: built 9 sprites (1 decoded)", 2)) << watch.out() << watch.err();

    // An edit of the project file applies; a broken one waits for the next.
    write_file(root() / "quench.toml", "[[atlas]\n");
    ASSERT_TRUE(watch.wait_for("quench.toml:1:", 1, true)) << watch.err();
    std::string text = kProject;
    // Padding comes from [defaults], so both atlases are rebuilt. It affects only the layout,
    // which is why the sprites are not decoded again.
    text.replace(text.find("padding = 1"), 11, "padding = 3");
    write_file(root() / "quench.toml", text);
    ASSERT_TRUE(watch.wait_for("fx: built 4 sprites (0 decoded)")) << watch.out() << watch.err();

    EXPECT_EQ(watch.stop().exit_code, 0);
    // One line per rebuild: the first build's two, then one per change.
    const std::string out = watch.out();
    // Nine lines: two from the first build, the "watching" line, one each for icon2, new.png, the
    // removed icon0 and the added m.png, then two for the padding change. The failed build and the
    // broken project file must add nothing to standard output, and no edit may cause a second
    // rebuild.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 1 + 5 + 1) << out;
}

#endif  // QUENCH_TOOL_PATH

}  // namespace
