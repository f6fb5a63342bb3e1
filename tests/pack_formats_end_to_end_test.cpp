// `quench pack` writing the non-JSON formats: every frame read back with its
// format's own conventions (the .atlas turns counter-clockwise and measures y
// offsets from the bottom, Starling turns clockwise and lists the region as
// it lies) equals its source pixel for pixel; refused combinations exit 2
// and write nothing; names follow the name options, in natural order.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::read_file;
using quench::test::TempFolder;
using quench::tool::decode_png_file;
using quench::tool::encode_png;
using quench::tool::Image;

// Pixels are stored row by row from the top, so (x, y) lies at y * width + x. The cast comes
// before the product so that it is computed in size_t rather than int. There is no bounds check:
// callers keep x and y inside the image.
const Color32& at(const Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }
bool same(const Color32& a, const Color32& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Asymmetric noise with transparent margins, so that a wrong turn, mirror or
// offset shows; tall and wide ones so that rotation pays.
std::map<std::string, Image> make_sprites(const fs::path& folder) {
    // The fixed seed repeats the same noise on each run, so a failure can be reproduced with the
    // same sprites.
    std::mt19937 rng(1412);
    std::map<std::string, Image> sprites;
    // The longest side possible is 3 * 19 + 3 + 3 = 63 pixels, which keeps each sprite under the
    // 64 pixel page limit that the tests below pass.
    std::uniform_int_distribution<int> side(1, 19), margin(0, 3);
    for (int i = 0; i < 24; ++i) {
        const int l = margin(rng), t = margin(rng), r = margin(rng), b = margin(rng);
        // Even sprites come out wide and odd ones tall: a drawn side of 10 gives 30 pixels along
        // the long axis before the margins are added.
        const int w = (i % 2 ? side(rng) : 3 * side(rng)) + l + r, h = (i % 2 ? 3 * side(rng) : side(rng)) + t + b;
        // The image starts fully transparent and the loops below fill just the inner rectangle,
        // which leaves the margins for trimming to find.
        Image image{w, h, std::vector<Color32>(std::size_t(w) * h, Color32{0, 0, 0, 0})};
        for (int y = t; y < h - b; ++y)
            for (int x = l; x < w - r; ++x) {
                const auto v = static_cast<uint32_t>(rng());
                // Alpha stays within 1 to 255: a top byte of 254 gives 255, and 255 wraps to 1.
                // With no zero alpha inside, the visible rectangle is exactly the area within the
                // margins, and a pixel lost to trimming is always detected.
                image.pixels[std::size_t(y) * w + x] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16),
                                                        uint8_t(1 + (v >> 24) % 255)};
            }
        sprites["walk_" + std::to_string(i) + ".png"] = image;
    }
    // Fully transparent but with nonzero colour, so code that looks at colour instead of alpha
    // would wrongly take this sprite for a visible one.
    sprites["empty.png"] = Image{4, 3, std::vector<Color32>(12, Color32{9, 9, 9, 0})};
    fs::create_directories(folder);
    for (const auto& [name, image] : sprites) {
        const std::vector<uint8_t> png = encode_png(image);
        quench::test::write_file(folder / name, std::string(png.begin(), png.end()));
    }
    return sprites;
}

// A frame as the engine places it: where its pixels lie, and how the source
// pixel (x, y) of the packed rectangle maps onto the page.
struct Placed {
    std::string name, page;
    // For a turned frame the area on the page is h wide and w tall, since w and h are kept as the
    // source sees them.
    int x = 0, y = 0, w = 0, h = 0;  // on the page; w, h upright
    int offsetX = 0, offsetY = 0;    // from the top-left of the source
    int sourceW = 0, sourceH = 0;
    // The direction in which the packer turned the pixels when it laid them on the page; a reader
    // has to undo it.
    enum { Upright, Clockwise, CounterClockwise } turn = Upright;
};

// Reads the current .atlas syntax.
std::vector<Placed> read_spine_atlas(const std::string& text) {
    std::vector<Placed> frames;
    std::istringstream in(text);
    std::string line, page;
    // False means that the next line with text names a page. A blank line resets it, which is how
    // one file lists several pages.
    bool inPage = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            inPage = false;
            continue;
        }
        if (!inPage) {
            page = line, inPage = true;
            continue;
        }
        const std::size_t colon = line.find(':');
        // A line without a colon starts a region. Its fields follow, and each is applied to the
        // newest entry in frames.
        if (colon == std::string::npos) {
            frames.push_back({});
            frames.back().name = line, frames.back().page = page;
            continue;
        }
        // Until a region has been read for the current page, the last frame is missing or belongs
        // to the page before, so lines such as "size: 16,8" are recognised as page fields and
        // dropped.
        if (frames.empty() || frames.back().page != page) continue;  // a page field
        Placed& f = frames.back();
        const std::string key = line.substr(line.find_first_not_of(' '), colon - line.find_first_not_of(' '));
        std::vector<int> v;
        std::string value = line.substr(colon + 1);
        for (char& c : value) c = c == ',' ? ' ' : c;
        std::istringstream values(value);
        for (int n; values >> n;) v.push_back(n);
        // An untrimmed region has no offsets line, so the source size defaults to the packed size.
        // An offsets line must come after bounds, or this default would overwrite it.
        if (key == "bounds") f.x = v[0], f.y = v[1], f.w = v[2], f.h = v[3], f.sourceW = v[2], f.sourceH = v[3];
        // The y value is stored as read and flipped once the whole file is in, when both heights
        // are known. With bounds height 4 and offsets "1, 1, 5, 6" the distance from the top is 6
        // - 1 - 4 = 1.
        if (key == "offsets") f.offsetX = v[0], f.offsetY = v[1], f.sourceW = v[2], f.sourceH = v[3];
        if (key == "rotate") {
            EXPECT_EQ(v.at(0), 90);
            f.turn = Placed::CounterClockwise;
        }
        // Frames of one animation share a region name, so the index is appended to tell them
        // apart: "walk" with index 3 becomes "walk#3".
        if (key == "index") f.name += "#" + std::to_string(v[0]);
    }
    // The y offset is measured from the bottom of the source.
    for (Placed& f : frames) f.offsetY = f.sourceH - f.offsetY - f.h;
    return frames;
}

// Picks the attributes out by plain text search. The page name comes from the caller and is not
// read from imagePath.
std::vector<Placed> read_starling(const std::string& text, const std::string& page) {
    std::vector<Placed> frames;
    for (std::size_t e = text.find("<SubTexture "); e != std::string::npos; e = text.find("<SubTexture ", e + 1)) {
        // name="value" pairs up to the element's end; the names in the test carry no markup.
        std::map<std::string, std::string> a;
        const std::size_t close = text.find("/>", e);
        // k stands on the space before an attribute. After the last value it lands on the "/" of
        // "/>", which equals close and ends the loop.
        for (std::size_t k = text.find(' ', e); k < close;) {
            const std::size_t eq = text.find("=\"", k), end = text.find('"', eq + 2);
            a[text.substr(k + 1, eq - k - 1)] = text.substr(eq + 2, end - eq - 2);
            k = end + 1;
        }
        Placed f;
        f.name = a["name"], f.page = page;
        // A missing attribute reads as an empty string, on which std::stoi throws, so the test
        // fails instead of going on with zeros.
        f.x = std::stoi(a["x"]), f.y = std::stoi(a["y"]);
        const bool rotated = a["rotated"] == "true";
        // Width and height are swapped back for a turned region: width="3" height="4"
        // rotated="true" is a sprite 4 wide and 3 high.
        f.w = std::stoi(a[rotated ? "height" : "width"]), f.h = std::stoi(a[rotated ? "width" : "height"]);
        f.turn = rotated ? Placed::Clockwise : Placed::Upright;
        f.sourceW = f.w, f.sourceH = f.h;
        // The frame attributes are present for trimmed sprites. frameX and frameY hold the negated
        // offset, so frameX="-1" means one column was cut off on the left.
        if (a.count("frameWidth")) {
            f.offsetX = -std::stoi(a["frameX"]), f.offsetY = -std::stoi(a["frameY"]);
            f.sourceW = std::stoi(a["frameWidth"]), f.sourceH = std::stoi(a["frameHeight"]);
        }
        frames.push_back(f);
    }
    return frames;
}

// Every frame drawn from its page as its format says equals its source.
void expect_frames_match(const std::vector<Placed>& frames, const std::map<std::string, Image>& sprites,
                         const fs::path& out, bool anyRotated) {
    // Each page is decoded on first use and kept, as many frames share it.
    std::map<std::string, Image> pages;
    bool sawTurn = false;
    for (const Placed& f : frames) {
        SCOPED_TRACE(f.name);
        // The ASSERT macros leave this function at the first failure, which also keeps sprites.at
        // below from being called with an unknown name.
        ASSERT_TRUE(sprites.count(f.name));
        const Image& source = sprites.at(f.name);
        ASSERT_EQ(f.sourceW, source.width);
        ASSERT_EQ(f.sourceH, source.height);
        if (!pages.count(f.page)) pages[f.page] = decode_png_file(out / f.page);
        const Image& page = pages[f.page];
        sawTurn |= f.turn != Placed::Upright;
        // Inside the packed rectangle: its pixels; outside: transparent.
        for (int y = 0; y < source.height; ++y)
            for (int x = 0; x < source.width; ++x) {
                // (u, v) is the source pixel relative to the packed rectangle, still upright.
                const int u = x - f.offsetX, v = y - f.offsetY;
                if (u < 0 || v < 0 || u >= f.w || v >= f.h) {
                    ASSERT_EQ(at(source, x, y).a, 0) << "lost pixel " << x << "," << y;
                    continue;
                }
                int px = f.x + u, py = f.y + v;
                // A clockwise turn moves the top-left source pixel to the top right of the page
                // area. For a frame with w 4 and h 3, (0, 0) is found at f.x + 2, f.y.
                if (f.turn == Placed::Clockwise) px = f.x + f.h - 1 - v, py = f.y + u;
                // The opposite turn moves the same pixel to the bottom left: for w 4 and h 3 it is
                // found at f.x, f.y + 3.
                if (f.turn == Placed::CounterClockwise) px = f.x + v, py = f.y + f.w - 1 - u;
                ASSERT_TRUE(same(at(page, px, py), at(source, x, y))) << "pixel " << x << "," << y;
            }
    }
    // Works in both directions: a run with rotation must really have turned a frame, or the
    // branches above were never tried, and a run without it must have turned none.
    EXPECT_EQ(sawTurn, anyRotated);
}

using quench::test::ToolRun;

ToolRun pack(const fs::path& tmp, const std::string& options) {
    std::vector<std::string> args = {"pack", (tmp / "in").string(), "-o", (tmp / "out").string()};
    for (std::string& w : quench::test::words_of(options)) args.push_back(std::move(w));
    return quench::test::run_tool(args, tmp);
}

TEST(PackFormats, SpineAtlasFramesMatchTheirSources) {
    const TempFolder tmp("formats");
    const auto sprites = make_sprites(tmp.path / "in");
    for (const char* options : {"--format spine --rotate --keep-extension --padding 1",
                                "--format spine --max-size 64 --keep-extension --rotate"}) {
        SCOPED_TRACE(options);
        const ToolRun run = pack(tmp.path, options);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto frames = read_spine_atlas(read_file(tmp.path / "out" / "atlas.atlas"));
        EXPECT_EQ(frames.size(), sprites.size());
        expect_frames_match(frames, sprites, tmp.path / "out", true);
    }
    // By default names are whole and without extension, as Spine looks them
    // up; with animations the numbered frames are one region name with their
    // numbers as index, in order.
    for (const auto& [options, walk] :
         {std::pair{"--format spine", "walk_"}, {"--format spine --animations", "walk#"}}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(pack(tmp.path, options).exit_code, 0);
        const auto frames = read_spine_atlas(read_file(tmp.path / "out" / "atlas.atlas"));
        std::vector<std::string> names;
        for (const Placed& f : frames) names.push_back(f.name);
        std::vector<std::string> expected = {"empty"};
        for (int i = 0; i < 24; ++i) expected.push_back(walk + std::to_string(i));
        EXPECT_EQ(names, expected);
    }
}

TEST(PackFormats, StarlingFramesMatchTheirSources) {
    const TempFolder tmp("formats");
    const auto sprites = make_sprites(tmp.path / "in");
    ASSERT_EQ(pack(tmp.path, "--format starling --rotate --extrude 1").exit_code, 0);
    expect_frames_match(read_starling(read_file(tmp.path / "out" / "atlas.xml"), "atlas.png"), sprites,
                        tmp.path / "out", true);
    ASSERT_EQ(pack(tmp.path, "--format starling --max-size 64").exit_code, 0);
    std::vector<Placed> frames;
    // Pages are numbered from 0 without gaps, so the first missing file ends the loop. Had no
    // numbered file been written, the count below would fail.
    for (int p = 0; fs::exists(tmp.path / "out" / ("atlas-" + std::to_string(p) + ".xml")); ++p) {
        const std::string n = "atlas-" + std::to_string(p);
        for (const Placed& f : read_starling(read_file(tmp.path / "out" / (n + ".xml")), n + ".png"))
            frames.push_back(f);
    }
    EXPECT_EQ(frames.size(), sprites.size());
    expect_frames_match(frames, sprites, tmp.path / "out", false);
}

TEST(PackFormats, RefusedCombinationsExit2AndWriteNothing) {
    const TempFolder tmp("formats");
    make_sprites(tmp.path / "in");
    for (const char* options : {"--format phaser3 --rotate", "--format godot3 --rotate", "--format godot4 --rotate",
                                "--format css", "--format css --trim crop --rotate", "--format spine --pivot 0.5,0.5",
                                "--format cocos2d --nine-slice 1,1,1,1", "--format template:"}) {
        SCOPED_TRACE(options);
        const ToolRun run = pack(tmp.path, options);
        EXPECT_EQ(run.exit_code, 2);
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with "error: ".
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(tmp.path / "out"));
    }
    // A template that is missing or broken is a failure naming the file.
    quench::test::write_file(tmp.path / "broken.mustache", "{{#rects}}");
    // Exit code 1 stands for input that fails while being processed, as against 2 for options that
    // are refused outright.
    for (const char* file : {"missing.mustache", "broken.mustache"}) {
        const ToolRun run = pack(tmp.path, std::string("--format template:") + (tmp.path / file).string());
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(file), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(tmp.path / "out"));
    }
    // Borders wider than a sprite.
    const ToolRun run = pack(tmp.path, "--nine-slice 30,0,30,0");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("nine-slice"), std::string::npos) << run.err;
}

TEST(PackFormats, NameOptionsAndTemplates) {
    const TempFolder tmp("formats");
    make_sprites(tmp.path / "in");
    quench::test::write_file(
        tmp.path / "list.txt.mustache",
        "{{config.imageName}} {{config.imageWidth}}x{{config.imageHeight}}\n"
        "{{#rects}}{{name}} {{frame.w}}x{{frame.h}} {{rotated}}{{#pivot}} {{x}},{{y}}{{/pivot}}\n{{/rects}}"
        "{{#animations}}{{name}}:{{#frames}} {{name}}{{/frames}}\n{{/animations}}");
    const ToolRun run = pack(tmp.path, "--strip-extension --prefix ui/ --pivot 0.25,1 --format template:" +
                                           (tmp.path / "list.txt.mustache").string());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream text(read_file(tmp.path / "out" / "atlas.txt"));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line.rfind("atlas.png ", 0), 0u) << line;
    std::vector<std::string> names;
    while (std::getline(text, line) && line.find(':') == std::string::npos) {
        names.push_back(line.substr(0, line.find(' ')));
        EXPECT_NE(line.find(" 0.25,1"), std::string::npos) << line;
    }
    std::vector<std::string> expected = {"ui/empty"};
    std::string animation = "ui/walk:";
    for (int i = 0; i < 24; ++i)
        expected.push_back("ui/walk_" + std::to_string(i)), animation += " ui/walk_" + std::to_string(i);
    EXPECT_EQ(names, expected);  // natural order: walk_2 before walk_10
    EXPECT_EQ(line, animation);
}

// "-h --format" (either order) prints each format's conventions; "--format
// NAME -h" is still the whole help.
TEST(PackFormats, HelpListsEachFormatsConventions) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pack", "-h", "--format"}, {"pack", "--format", "--help"}}) {
        const ToolRun run = quench::test::run_tool(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        for (const char* heading : {"\njson-hash: ", "\nspine: ", "\nlibgdx: ", "\ngodot4: ", "\ntemplate:FILE: "})
            EXPECT_NE(run.out.find(heading), std::string::npos) << heading;
        // The spine entry: names without extension, one ring bled, pma.
        // The help is wrapped: words compared with single spaces between them.
        std::string spine;
        for (const std::string& word : quench::test::words_of(
                 run.out.substr(run.out.find("\nspine: "), run.out.find("\nlibgdx: ") - run.out.find("\nspine: "))))
            spine += word + " ";
        for (const char* says : {"without extension", "--alpha-bleed auto = 1", "pma: true", "SkeletonJson"})
            EXPECT_NE(spine.find(says), std::string::npos) << says << spine;
    }
    EXPECT_NE(quench::test::run_tool({"pack", "--format", "spine", "-h"}).out.find("--alpha-bleed"), std::string::npos);
}

#endif

}  // namespace
