// `quench pack` with the pixel options, as a separate process: alpha bleeding
// removes the dark fringe a straight-alpha engine draws under linear
// filtering; premultiplied pages match a reference; thresholds and margins
// give the model's rectangles; scale variants match an independent resample;
// WebP pages hold the PNG pages' pixels exactly; maps lie at the sprites'
// rectangles; and what cannot work is refused before anything is written.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "support/resample_model.hpp"
#include "support/tight_rect_model.hpp"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::read_file;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::tool::decode_png_file;
using quench::tool::Image;
using Json = nlohmann::json;

// "s7.png" for ("s", 7, ".png"); built by appending, which GCC 12's -Wrestrict
// does not misread as it does a literal + std::string at -O3.
std::string numbered(const char* prefix, int i, const char* suffix) {
    // Appending to one string gives the same text for file names and for map keys, so ("s", 7,
    // ".png") becomes "s7.png" in both places and lookups by frame name succeed.
    std::string name(prefix);
    name.append(std::to_string(i)).append(suffix);
    return name;
}

// Pixels are stored row by row, so (x, y) is element y * width + x. There is no bounds check: an x
// equal to the width reads the first pixel of the next row, so callers keep both coordinates
// inside the image.
Color32& at(Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }
// The const overload lets decoded pages and reference sprites be read without being copied or made
// mutable.
const Color32& at(const Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }
bool same(const Color32& a, const Color32& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

void write_png(const fs::path& path, const Image& image) {
    // Creating the parents here lets tests name nested paths such as "in/art/s0.png" without
    // preparing folders; a folder that already exists is not an error.
    fs::create_directories(path.parent_path());
    const auto bytes = quench::tool::encode_png(image);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test starts the tool that reads the file. Binary mode keeps newline bytes in the PNG from
    // being translated on platforms that do so.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs the packer on one input folder and one output path, with the test's options appended after
// them. It asserts nothing itself, so the same helper serves runs that must succeed and runs that
// must be refused; callers check exit_code first and print err when it is wrong.
ToolRun pack(const fs::path& in, const fs::path& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", in.string(), "-o", out.string()};
    args.insert(args.end(), options.begin(), options.end());
    return quench::test::run_tool(args);
}

// Ties a packed sprite to its source image. Source pixel (x, y) lies on the page at onPage.x + x -
// inSource.x, onPage.y + y - inSource.y, provided it falls inside inSource; pixels outside that
// rectangle were trimmed away.
struct Frame {
    RectInt onPage;  // x, y, w, h on the page
    RectInt inSource;
    // The size of the sprite before trimming, in pixels of the variant the data file belongs to: a
    // 17-pixel sprite at scale 0.5 is listed as 9.
    int sourceW = 0, sourceH = 0;
};
// The frames of a single-page json-hash data file.
std::map<std::string, Frame> frames_of(const fs::path& data) {
    const Json j = Json::parse(read_file(data));
    std::map<std::string, Frame> frames;
    for (const auto& [name, f] : j["frames"].items()) {
        // The braces fill Frame in declaration order, so the JSON fields have to stay in the order
        // x, y, w, h, then the source rectangle, then the source size. Swapping two of them would
        // still compile, since all are integers.
        frames[name] = {{f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"]},
                        {f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"], f["spriteSourceSize"]["w"],
                         f["spriteSourceSize"]["h"]},
                        f["sourceSize"]["w"],
                        f["sourceSize"]["h"]};
    }
    return frames;
}

// The frames of a single-page phaser3 data file, and the page's entry.
std::map<std::string, Frame> phaser3_frames_of(const fs::path& data, Json* texture = nullptr) {
    const Json j = Json::parse(read_file(data));
    // The entry is copied, because the parsed document is destroyed when this function returns.
    if (texture) *texture = j["textures"][0];
    std::map<std::string, Frame> frames;
    // Here frames are an array and each carries its own filename, where json-hash uses the name as
    // the key. Only the first texture is read, so a pack with several pages would lose the frames
    // of the others.
    for (const Json& f : j["textures"][0]["frames"]) {
        frames[f["filename"]] = {{f["frame"]["x"], f["frame"]["y"], f["frame"]["w"], f["frame"]["h"]},
                                 {f["spriteSourceSize"]["x"], f["spriteSourceSize"]["y"], f["spriteSourceSize"]["w"],
                                  f["spriteSourceSize"]["h"]},
                                 f["sourceSize"]["w"],
                                 f["sourceSize"]["h"]};
    }
    return frames;
}

// A soft-edged disc of one warm colour; its transparent pixels hold `hidden`.
Image disc(int size, Color32 colour, Color32 hidden) {
    // Pixels are appended with y as the outer loop, which yields the row order that at() relies
    // on.
    Image image{size, size, {}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Distance is taken from the pixel's centre to the image's centre, which keeps the
            // disc symmetric for even and odd sizes alike.
            const double d = std::hypot(x + 0.5 - size / 2.0, y + 0.5 - size / 2.0);
            // Alpha falls from 1 to 0 over a band 1.5 pixels wide, centred on the radius 0.4 *
            // size. For size 20 the radius is 8: a pixel at distance 7.25 is still fully opaque,
            // one at 8 has alpha 0.5, and from 8.75 outwards alpha is exactly 0.
            const double a = std::clamp((size * 0.4 - d) / 1.5 + 0.5, 0.0, 1.0);
            // Comparing with 0 is exact here, since clamp returns its lower bound itself for
            // everything outside the band.
            image.pixels.push_back(a == 0 ? hidden
                                          : Color32{colour.r, colour.g, colour.b, uint8_t(std::lround(a * 255))});
        }
    return image;
}

// ---- alpha bleed ------------------------------------------------------------

// How far below both the sprite's colour and the background any channel of
// the frame drawn `zoom` times larger gets, when the page is sampled as a
// straight-alpha texture with bilinear filtering and blended over `bg`: the
// dark fringe. A fringe-free drawing stays between the two.
int fringe(const Image& page, const RectInt& frame, Color32 colour, Color32 bg, int zoom) {
    // Coordinates beyond the page repeat its border texel, as clamp-to-edge addressing does, so a
    // frame touching the page border can be sampled around its whole outline.
    auto texel = [&](int x, int y) {
        return at(page, std::clamp(x, 0, page.width - 1), std::clamp(y, 0, page.height - 1));
    };
    int worst = 0;
    // The drawn area reaches one page pixel beyond the frame on each side, because the filter
    // mixes in neighbours there too. With zoom 6 and a frame 20 high, oy runs from -6 to 125,
    // which is 132 rows.
    for (int oy = -zoom; oy < (frame.height + 1) * zoom; ++oy)
        for (int ox = -zoom; ox < (frame.width + 1) * zoom; ++ox) {
            // Maps the centre of a drawn pixel back to the page; the final -0.5 places texel
            // centres on whole numbers. With zoom 6 and ox = 0, u is frame.x - 0.417, so the
            // sample lies between texels frame.x - 1 and frame.x with tx = 0.583.
            const double u = frame.x + (ox + 0.5) / zoom - 0.5, v = frame.y + (oy + 0.5) / zoom - 0.5;
            // floor is needed because u and v can be negative for a frame at the page's border. A
            // plain cast would turn -0.4 into 0 and make the weight tx negative.
            const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
            const double tx = u - x0, ty = v - y0;
            double c[4] = {0, 0, 0, 0};
            // The four weights add up to 1, and their order has to match the order of the texels
            // in p on the next line.
            const double w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
            const Color32 p[4] = {texel(x0, y0), texel(x0 + 1, y0), texel(x0, y0 + 1), texel(x0 + 1, y0 + 1)};
            for (int k = 0; k < 4; ++k) {
                // Colour is averaged without regard to alpha, as a filter on straight-alpha texels
                // does. This is what lets the colour of a fully transparent texel leak into a
                // visible edge.
                c[0] += w[k] * p[k].r, c[1] += w[k] * p[k].g, c[2] += w[k] * p[k].b, c[3] += w[k] * p[k].a;
            }
            const double a = c[3] / 255;
            const uint8_t fg[3] = {colour.r, colour.g, colour.b}, back[3] = {bg.r, bg.g, bg.b};
            for (int k = 0; k < 3; ++k) {
                // Halfway between an opaque texel with red 250 and a transparent black one,
                // filtered red is 125 and alpha 0.5, so over a background of 205 the result is
                // 62.5 + 102.5 = 165, which is 40 below the darker of the two. Had the transparent
                // texel held red 250, the result would be 227.5 and lie between them.
                const double drawn = c[k] * a + back[k] * (1 - a);
                // Only a shortfall below the darker of sprite and background counts. Brighter
                // results give a negative difference, which the starting value of 0 absorbs.
                worst = std::max(worst, int(std::lround(std::min(fg[k], back[k]) - drawn)));
            }
        }
    return worst;
}

// Packs one soft disc with different bleed settings, measures the fringe on each page, and then
// uses the same pages as references for the formats' defaults. The sprite is drawn from the page
// just as an engine would sample it, so the limits are in visible colour levels.
TEST(PackPixels, BleedingRemovesTheFringeUnderLinearFiltering) {
    const TempFolder tmp("bleed");
    const Color32 colour{250, 190, 40, 255}, bg{205, 218, 232, 255};
    const Image sprite = disc(20, colour, Color32{0, 0, 0, 0});
    write_png(tmp.path / "in" / "blob.png", sprite);
    std::map<std::string, Image> pages;
    std::map<std::string, RectInt> where;
    for (const auto& [name, options] : std::map<std::string, std::vector<std::string>>{
             {"off", {"--alpha-bleed", "0"}}, {"four", {"--alpha-bleed", "4"}}, {"one", {"--alpha-bleed", "1"}}}) {
        // Without trimming the transparent rim stays in the frame, so the bled pixels around the
        // edge are kept and a frame pixel has the same coordinates as in the sprite. The
        // comparison at the end of the test depends on that.
        std::vector<std::string> args = {"--trim", "none", "--padding", "4"};
        args.insert(args.end(), options.begin(), options.end());
        const ToolRun run = pack(tmp.path / "in", tmp.path / name, args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // Pages are kept under the option set's name, because the default runs and the final
        // comparison look them up again as "off" and "one".
        pages[name] = decode_png_file(tmp.path / name / "atlas.png");
        where[name] = frames_of(tmp.path / name / "atlas.json").at("blob.png").onPage;
    }
    // Without bleeding the cleared (black) pixels darken the edge; one pass
    // is enough for magnification, and more passes do no harm.
    EXPECT_GT(fringe(pages["off"], where["off"], colour, bg, 6), 15);
    // One ring suffices because a bilinear sample reads a 2x2 block: if its alpha is above zero,
    // at least one of the four texels is visible, and the other three are at most one step from
    // it, diagonals included. The limit of 1 leaves one level for rounding.
    EXPECT_LE(fringe(pages["one"], where["one"], colour, bg, 6), 1);
    EXPECT_LE(fringe(pages["four"], where["four"], colour, bg, 6), 1);
    // Each format's default is its engine's need: one ring where straight
    // alpha is filtered (libGDX, Spine), none where the engine premultiplies
    // (PixiJS, Phaser, cocos2d) or bleeds on import (Godot).
    for (const auto& [format, like] : {std::pair{"json-hash", "off"},
                                       {"phaser3", "off"},
                                       {"cocos2d", "off"},
                                       {"godot3", "off"},
                                       {"libgdx", "one"},
                                       {"spine", "one"}}) {
        SCOPED_TRACE(format);
        // Each format gets a folder of its own, since these runs all name their page atlas.png.
        const fs::path out = tmp.path / (std::string("default-") + format);
        const ToolRun run = pack(tmp.path / "in", out, {"--trim", "none", "--padding", "4", "--format", format});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const Image page = decode_png_file(out / "atlas.png");
        // Stops before the loop if the pages differ in size, because the loop indexes both pixel
        // arrays with the same i.
        ASSERT_EQ(page.pixels.size(), pages[like].pixels.size());
        // All four channels are compared, so the colour under alpha 0 counts. That hidden colour
        // is where the "off" and "one" pages differ, which is what makes a wrong default show up
        // here.
        for (std::size_t i = 0; i < page.pixels.size(); ++i)
            ASSERT_TRUE(same(page.pixels[i], pages[like].pixels[i])) << i;
    }
    // What can be seen, and every alpha, is the same either way.
    for (const auto& [name, page] : pages) {
        const RectInt r = where[name];
        // The frame is as large as the sprite because trimming was off, so page pixel r.x + x, r.y
        // + y corresponds directly to sprite pixel x, y.
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const Color32 got = at(page, r.x + x, r.y + y), want = at(sprite, x, y);
                ASSERT_EQ(got.a, want.a) << name;
                // Colour has to match just where alpha is above zero; under alpha 0 the bleed
                // passes are expected to change it.
                if (want.a > 0) {
                    ASSERT_TRUE(same(got, want)) << name;
                }
            }
        // This second sweep covers the whole page, padding included, so a bleed that wrote alpha
        // between the frames would fail here although the frame check above passed.
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) ASSERT_EQ(at(page, x, y).a, at(pages["off"], x, y).a) << name;
    }
}

// ---- premultiply, duplicates ------------------------------------------------

TEST(PackPixels, PremultipliedPagesMatchTheReference) {
    const TempFolder tmp("pma");
    std::mt19937 rng(9);
    Image sprite{16, 16, {}};
    // The loop index is used as alpha, so the 16x16 sprite holds each alpha from 0 to 255 exactly
    // once: pixel (x, y) has alpha 16 * y + x. The three colour bytes come from a single random
    // draw.
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint32_t>(rng());
        sprite.pixels.push_back({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(i)});
    }
    write_png(tmp.path / "in" / "ramp.png", sprite);
    // Without trimming the frame is the full 16x16 sprite, so the final loops can address every
    // alpha value from the frame's corner.
    const ToolRun run = pack(tmp.path / "in", tmp.path / "out", {"--trim", "none", "--premultiply"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image page = decode_png_file(tmp.path / "out" / "atlas.png");
    const RectInt r = frames_of(tmp.path / "out" / "atlas.json").at("ramp.png").onPage;
    // The data file says so, where the format has a field for it.
    EXPECT_EQ(Json::parse(read_file(tmp.path / "out" / "atlas.json"))["meta"]["premultiplied"], true);
    ASSERT_EQ(pack(tmp.path / "in", tmp.path / "spine", {"--premultiply", "--format", "spine"}).exit_code, 0);
    // The newlines on both sides make this match a complete line, not a fragment of a longer one.
    EXPECT_NE(read_file(tmp.path / "spine" / "atlas.atlas").find("\npma: true\n"), std::string::npos);
    ASSERT_EQ(pack(tmp.path / "in", tmp.path / "straight", {"--format", "spine"}).exit_code, 0);
    // Searching for the bare key means a straight-alpha atlas may not carry the field at all, not
    // even with the value false.
    EXPECT_EQ(read_file(tmp.path / "straight" / "atlas.atlas").find("pma:"), std::string::npos);
    // The product is computed as int, at most 255 * 255 = 65025, so it cannot overflow a byte
    // before the division. Colour 200 at alpha 128 gives 25600 / 255 = 100.39 and so 100; at alpha
    // 0 every colour becomes 0.
    auto ref = [](uint8_t c, uint8_t a) { return uint8_t(std::lround(c * a / 255.0)); };
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const Color32 s = at(sprite, x, y);
            ASSERT_TRUE(same(at(page, r.x + x, r.y + y), {ref(s.r, s.a), ref(s.g, s.a), ref(s.b, s.a), s.a}));
        }
}

// The two discs agree in every visible pixel and differ only in the colour stored under alpha 0,
// black in one and magenta in the other.
TEST(PackPixels, SpritesThatLookTheSameShareARegion) {
    const TempFolder tmp("visible");
    write_png(tmp.path / "in" / "a.png", disc(12, {10, 200, 30, 255}, {0, 0, 0, 0}));
    write_png(tmp.path / "in" / "b.png", disc(12, {10, 200, 30, 255}, {255, 0, 255, 0}));
    // Bleeding and clearing are both switched off so that neither pass rewrites the hidden
    // colours; the shared rectangle then has to come from how sprites are compared.
    const ToolRun run = pack(tmp.path / "in", tmp.path / "out", {"--alpha-bleed", "0", "--clear-transparent", "off"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto frames = frames_of(tmp.path / "out" / "atlas.json");
    EXPECT_EQ(frames.at("a.png").onPage, frames.at("b.png").onPage);
    // Cleared by default when not bleeding: the shared region's hidden colour is zero.
    ASSERT_EQ(pack(tmp.path / "in", tmp.path / "cleared", {"--alpha-bleed", "0"}).exit_code, 0);
    // The loop runs over a member of a temporary Image. Binding the range to that member keeps the
    // whole Image alive until the loop ends; going through a function that returns a reference to
    // the pixels would not give that guarantee.
    for (const Color32& p : decode_png_file(tmp.path / "cleared" / "atlas.png").pixels)
        if (p.a == 0) {
            ASSERT_TRUE(same(p, {0, 0, 0, 0}));
        }
}

// ---- threshold and margin ---------------------------------------------------

TEST(PackPixels, ThresholdAndMarginGiveTheModelRectangles) {
    const TempFolder tmp("threshold");
    std::mt19937 rng(21);
    std::map<std::string, Image> sprites;
    for (int i = 0; i < 12; ++i) {
        // Sides range from 6 to 25 pixels, and the core may be centred on any pixel, so it is
        // sometimes cut off by the image border.
        const int w = 6 + int(rng() % 20), h = 6 + int(rng() % 20);
        // Transparent pixels start with a non-zero colour, so the final comparison also notices if
        // the packer alters colour under alpha 0.
        Image image{w, h, std::vector<Color32>(std::size_t(w) * h, Color32{9, 9, 9, 0})};
        // A faint haze (alpha 1..40) around a solid core, placed at random.
        const int cx = int(rng() % w), cy = int(rng() % h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The larger of the two axis distances describes square rings: the core is the 3x3
                // block at d <= 1, and haze appears on about a third of the pixels at d = 2 to 4.
                // The centre pixel always lies inside the image, so no sprite is left without a
                // solid pixel.
                const int d = std::max(std::abs(x - cx), std::abs(y - cy));
                if (d <= 1)
                    at(image, x, y) = {200, 10, 10, 255};
                else if (d <= 4 && rng() % 3 == 0)
                    at(image, x, y) = {50, 50, 50, uint8_t(1 + rng() % 40)};
            }
        // The key equals the file name under "in", which is the name the data file uses for the
        // frame, so sprites.at(name) finds the source again.
        sprites[numbered("s", i, ".png")] = image;
        write_png(tmp.path / "in" / (numbered("s", i, ".png")), image);
    }
    // The threshold equals the strongest haze, 1 + 39 = 40. Haze is therefore excluded only if a
    // pixel has to be strictly above the threshold to count; with "at least" as the rule, a haze
    // pixel of alpha 40 would widen the rectangle.
    const int threshold = 40, margin = 2;
    // Bleeding and clearing are off so that the page must reproduce the source pixels exactly,
    // hidden colour included.
    const ToolRun run = pack(tmp.path / "in", tmp.path / "out",
                             {"--alpha-threshold", std::to_string(threshold), "--trim-margin", std::to_string(margin),
                              "--alpha-bleed", "0", "--clear-transparent", "off"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Image page = decode_png_file(tmp.path / "out" / "atlas.png");
    for (const auto& [name, f] : frames_of(tmp.path / "out" / "atlas.json")) {
        SCOPED_TRACE(name);
        const Image& s = sprites.at(name);
        // The model: the box of pixels above the threshold, grown inside the image.
        int x0 = s.width, y0 = s.height, x1 = -1, y1 = -1;
        // The box starts inverted, with its minimum at the far side and its maximum at -1, so the
        // first solid pixel sets all four sides. Both corners are inclusive.
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x)
                if (at(s, x, y).a > threshold)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        // The margin is added to the box first and then clipped, one side at a time. In an image
        // 10 wide, a core spanning x 0 to 1 with margin 2 becomes 0 to 3, a width of 4: the side
        // that has no room does not pass its share on to the other.
        x0 = std::max(0, x0 - margin), y0 = std::max(0, y0 - margin);
        x1 = std::min(s.width - 1, x1 + margin), y1 = std::min(s.height - 1, y1 + margin);
        ASSERT_EQ(f.inSource, (RectInt{x0, y0, x1 - x0 + 1, y1 - y0 + 1}));
        // The threshold decides only the rectangle. Haze that falls inside the margin must reach
        // the page with its own alpha, so the comparison is against the untouched source.
        for (int y = 0; y < f.inSource.height; ++y)
            for (int x = 0; x < f.inSource.width; ++x)
                ASSERT_TRUE(same(at(page, f.onPage.x + x, f.onPage.y + y), at(s, x0 + x, y0 + y)));
    }
}

// ---- scale variants -----------------------------------------------------------

TEST(PackPixels, ScaleVariantsMatchAnIndependentResample) {
    const TempFolder tmp("scale");
    std::map<std::string, Image> sprites;
    // The sides are 10, 17, 24, 31, 38 and 45, so half of them are odd and do not divide evenly at
    // scale 0.5.
    for (int i = 0; i < 6; ++i) {
        Image image = disc(10 + 7 * i, {uint8_t(40 * i), 180, uint8_t(250 - 30 * i), 255}, {0, 0, 0, 0});
        // Green is replaced by a ramp from left to right, so a resample that is shifted or
        // mirrored horizontally gives wrong colours even in the middle of the disc, where the
        // other channels are flat. The ramp also runs through the transparent pixels.
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) at(image, x, y).g = uint8_t(x * 255 / image.width);
        const std::string name = numbered("s", i, ".png");
        sprites[name] = image;
        write_png(tmp.path / "in" / name, image);
    }
    // One run produces both variants: scale 1 keeps the plain file names and 0.5 adds its suffix
    // to the page and the data file.
    const ToolRun run = pack(tmp.path / "in", tmp.path / "out", {"--scale", "1,0.5", "--padding", "2"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* file : {"atlas.png", "atlas.json", "atlas@0.5x.png", "atlas@0.5x.json"})
        EXPECT_TRUE(fs::exists(tmp.path / "out" / file)) << file;
    const auto full = frames_of(tmp.path / "out" / "atlas.json");
    const auto half = frames_of(tmp.path / "out" / "atlas@0.5x.json");
    // Engines read the variant's resolution from meta.scale (and the @0.5x name).
    EXPECT_EQ(Json::parse(read_file(tmp.path / "out" / "atlas.json"))["meta"]["scale"], "1");
    EXPECT_EQ(Json::parse(read_file(tmp.path / "out" / "atlas@0.5x.json"))["meta"]["scale"], "0.5");
    // A single scale other than 1 still gets the suffix in its file names. This format stores the
    // scale as a number, whereas the json-hash files above hold it as a string.
    ASSERT_EQ(pack(tmp.path / "in", tmp.path / "phaser", {"--scale", "0.5", "--format", "phaser3"}).exit_code, 0);
    EXPECT_EQ(Json::parse(read_file(tmp.path / "phaser" / "atlas@0.5x.json"))["textures"][0]["scale"], 0.5);
    // Equal counts, together with the lookup of each name in the loop, show that both variants
    // list the same sprites.
    ASSERT_EQ(full.size(), half.size());
    const Image page = decode_png_file(tmp.path / "out" / "atlas@0.5x.png");
    for (const auto& [name, f] : half) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(full.count(name));
        const Image& s = sprites.at(name);
        // Halves round away from zero, so 17 becomes 9, 31 becomes 16 and 45 becomes 23. The lower
        // limit of 1 keeps a tiny sprite from vanishing.
        const int w = std::max(1, int(std::lround(s.width * 0.5))), h = std::max(1, int(std::lround(s.height * 0.5)));
        ASSERT_EQ(f.sourceW, w);
        ASSERT_EQ(f.sourceH, h);
        const quench::test::Reference ref = quench::test::reference_resample(s, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The reference holds four doubles per pixel in row order, so the tolerances below
                // are measured against values that were not rounded to bytes.
                const double* want = &ref.rgba[(std::size_t(y) * w + x) * 4];
                // The source rectangle is in the scaled variant's pixels, the same coordinates as
                // x and y here, so it needs no further conversion.
                const bool inside = x >= f.inSource.x && y >= f.inSource.y && x < f.inSource.x + f.inSource.width &&
                                    y < f.inSource.y + f.inSource.height;
                // A trimmed pixel has no place on the page to look at. It may be missing only if
                // its reference alpha rounds to 0, hence the limit of 0.5.
                if (!inside) {
                    ASSERT_LT(want[3], 0.5) << "trimmed away at " << x << "," << y;
                    continue;
                }
                const Color32 got = at(page, f.onPage.x + x - f.inSource.x, f.onPage.y + y - f.inSource.y);
                // Rounding to a byte accounts for up to 0.5; the remaining 0.1 allows for small
                // differences in the arithmetic.
                ASSERT_LE(std::abs(got.a - want[3]), 0.6) << x << "," << y;
                // Fainter pixels are checked for alpha alone. At alpha 15 a colour that is off by
                // 8 levels changes the blended result by only 8 * 15 / 255 = 0.47.
                if (want[3] >= 16) {
                    ASSERT_LE(std::abs(got.r - want[0]), 0.6) << x << "," << y;
                    ASSERT_LE(std::abs(got.g - want[1]), 0.6) << x << "," << y;
                    ASSERT_LE(std::abs(got.b - want[2]), 0.6) << x << "," << y;
                }
            }
    }
}

// ---- WebP ---------------------------------------------------------------------

Image decode_webp(const fs::path& path) {
    // The file is held as raw bytes in a string, which must stay alive until decoding is done
    // because the decoder reads straight from it.
    const std::string bytes = read_file(path);
    Image image;
    uint8_t* rgba =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &image.width, &image.height);
    // The decoder returns null on failure. That becomes an Image without pixels, so the callers'
    // checks on the size report it.
    if (!rgba) return {};
    // Width and height are known only after decoding, which is why the pixel array is sized here
    // and not before the call.
    image.pixels.resize(std::size_t(image.width) * image.height);
    // The copy relies on Color32 being four bytes in the order r, g, b, a, the layout of the
    // decoder's output.
    std::memcpy(image.pixels.data(), rgba, image.pixels.size() * 4);
    // The buffer was allocated by the WebP library and has to be released by it, after the copy.
    WebPFree(rgba);
    return image;
}

TEST(PackPixels, LosslessWebpPagesHoldThePngPagesExactly) {
    const TempFolder tmp("webp");
    for (int i = 0; i < 5; ++i)
        write_png(tmp.path / "in" / numbered("d", i, ".png"),
                  disc(9 + 5 * i, {uint8_t(50 * i), 90, 200, 255}, {1, 2, 3, 0}));
    // Both runs use the same sprites and the same 40-pixel page limit, so the page splits and
    // positions can be compared one to one. The limit forces more than one page, which is why the
    // names carry an index.
    for (const char* mode : {"png", "webp"}) {
        const ToolRun run = pack(tmp.path / "in", tmp.path / mode, {"--image-format", mode, "--max-size", "40"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    const Json data = Json::parse(read_file(tmp.path / "webp" / "atlas-0.json"));
    EXPECT_EQ(data["meta"]["image"], "atlas-0.webp");
    int pages = 0;
    for (const auto& e : fs::directory_iterator(tmp.path / "png")) {
        // The folder also contains the data files, which are skipped here.
        if (e.path().extension() != ".png") continue;
        ++pages;
        const Image png = decode_png_file(e.path());
        // filename() yields a new path, so changing the extension leaves the directory entry's own
        // path as it was.
        const Image webp = decode_webp(tmp.path / "webp" / e.path().filename().replace_extension(".webp"));
        ASSERT_EQ(webp.width, png.width);
        ASSERT_EQ(webp.height, png.height);
        // The byte comparison covers colour under alpha 0 as well, which a lossless WebP encoder
        // may change unless told to keep it. The size assertions come first so that both buffers
        // have the length passed here.
        EXPECT_EQ(0, std::memcmp(webp.pixels.data(), png.pixels.data(), png.pixels.size() * 4)) << e.path();
    }
    // Confirms that the loop compared pages and that the limit really split the atlas.
    EXPECT_GT(pages, 1);
    // Lossy pages decode to the same size.
    ASSERT_EQ(pack(tmp.path / "in", tmp.path / "lossy", {"--image-format", "webp", "--webp-quality", "80"}).exit_code,
              0);
    // Without the small page limit everything fits on one page, so the name has no index.
    EXPECT_GT(decode_webp(tmp.path / "lossy" / "atlas.webp").width, 0);
}

// ---- maps ---------------------------------------------------------------------

TEST(PackPixels, MapsLieAtTheSpritesRectangles) {
    const TempFolder tmp("maps");
    std::mt19937 rng(5);
    // Keyed by the frame name without the folder, because the run below packs "in/art" itself, so
    // names are relative to it.
    std::map<std::string, std::pair<Image, Image>> sprites;  // sprite, normal map
    for (int i = 0; i < 8; ++i) {
        const Image sprite = disc(8 + 3 * i, {200, uint8_t(20 * i), 90, 255}, {0, 0, 0, 0});
        Image normal{sprite.width, sprite.height, {}};
        // Values inside braces are evaluated from left to right, so the two random draws land in
        // red and green in a fixed order and the seed gives the same map everywhere.
        for (int k = 0; k < sprite.width * sprite.height; ++k)
            normal.pixels.push_back({uint8_t(rng()), uint8_t(rng()), 255, 255});  // opaque everywhere
        const std::string stem = numbered("art/s", i, "");
        write_png(tmp.path / "in" / (stem + ".png"), sprite);
        write_png(tmp.path / "in" / (stem + "_n.png"), normal);
        sprites[numbered("s", i, ".png")] = {sprite, normal};
    }
    // Same sprite as s3, different normal map: not a duplicate.
    write_png(tmp.path / "in" / "art/t3.png", sprites["s3.png"].first);
    // A uniform map of the same size as the sprite: only its content separates t3 from s3.
    write_png(tmp.path / "in" / "art/t3_n.png",
              Image{sprites["s3.png"].first.width, sprites["s3.png"].first.height,
                    std::vector<Color32>(sprites["s3.png"].second.pixels.size(), Color32{128, 128, 255, 255})});
    const ToolRun run =
        pack(tmp.path / "in" / "art", tmp.path / "out", {"--maps", "_n", "--padding", "1", "--format", "phaser3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json texture;
    const auto frames = phaser3_frames_of(tmp.path / "out" / "atlas.json", &texture);
    EXPECT_EQ(texture["normalMap"], "atlas_n.png");  // how Phaser finds the page's normal map
    EXPECT_EQ(frames.size(), 9u);                    // the maps are not sprites
    // The two sprites look the same, so without the maps in the comparison they would share a
    // rectangle, and one of them would be lit with the other's normals.
    EXPECT_NE(frames.at("s3.png").onPage, frames.at("t3.png").onPage);
    const Image page = decode_png_file(tmp.path / "out" / "atlas.png");
    const Image normals = decode_png_file(tmp.path / "out" / "atlas_n.png");
    // One set of frames addresses both images, which works only if the map page has the sprite
    // page's dimensions.
    ASSERT_EQ(normals.width, page.width);
    ASSERT_EQ(normals.height, page.height);
    for (const auto& [name, f] : frames) {
        // t3 was written directly and has no entry in the sprites map, where at() would throw for
        // it.
        if (name == "t3.png") continue;
        SCOPED_TRACE(name);
        const auto& [sprite, normal] = sprites.at(name);
        // Trimmed by the sprite's alpha, though the map is opaque everywhere.
        EXPECT_EQ(f.inSource, quench::test::model_tight_rect(sprite.pixels.data(), sprite.width, sprite.height));
        // The rectangle comes from the sprite's frame while the pixels come from the map, so this
        // shows that the map was cropped and placed by its sprite's geometry.
        for (int y = 0; y < f.inSource.height; ++y)
            for (int x = 0; x < f.inSource.width; ++x)
                ASSERT_TRUE(
                    same(at(normals, f.onPage.x + x, f.onPage.y + y), at(normal, f.inSource.x + x, f.inSource.y + y)));
    }
}

// Starts with three faults in one folder and repairs them one at a time, so each run reaches the
// next error: first a map without a sprite, then a sprite without its map, then a map of the wrong
// size. The order of the repairs has to follow the order in which the tool reports.
TEST(PackPixels, MissingOrMismatchedMapsAreErrorsNamingTheFile) {
    const TempFolder tmp("badmaps");
    const fs::path in = tmp.path / "in";
    write_png(in / "a.png", disc(10, {1, 2, 3, 255}, {0, 0, 0, 0}));
    write_png(in / "b.png", disc(10, {1, 2, 3, 255}, {0, 0, 0, 0}));
    write_png(in / "b_n.png", disc(11, {1, 2, 3, 255}, {0, 0, 0, 0}));
    write_png(in / "c_n.png", disc(10, {1, 2, 3, 255}, {0, 0, 0, 0}));
    // phaser3 is chosen because it can link a page to a map; json-hash would be refused as a usage
    // error before the files mattered.
    const std::vector<std::string> options = {"--maps", "_n", "--format", "phaser3"};
    ToolRun run = pack(in, tmp.path / "out", options);
    // Faulty input files end with exit code 1, while options that cannot work end with 2.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: " + (in / "c_n.png").string() + ": a map ('_n') without its sprite"),
              std::string::npos)
        << run.err;
    fs::remove(in / "c_n.png");
    run = pack(in, tmp.path / "out", options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: " + (in / "a_n.png").string() + ": missing"), std::string::npos) << run.err;
    // Adding a map of the right size for a.png leaves the 11x11 map of the 10x10 sprite b.png as
    // the one remaining fault.
    write_png(in / "a_n.png", disc(10, {1, 2, 3, 255}, {0, 0, 0, 0}));
    run = pack(in, tmp.path / "out", options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: " + (in / "b_n.png").string() + ": 11x11, but its sprite"), std::string::npos)
        << run.err;
    // Checked after all three runs, so none of them may have created the output folder.
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

// ---- refusals -------------------------------------------------------------------

TEST(PackPixels, SettingsThatCannotWorkAreUsageErrors) {
    const TempFolder tmp("usage");
    // A valid sprite is present, so a failure below comes from the options and not from an empty
    // input folder.
    write_png(tmp.path / "in" / "a.png", disc(10, {1, 2, 3, 255}, {0, 0, 0, 0}));
    // Each message is only the beginning of the expected text. It has to follow "error: "
    // directly, but the tool may say more after it.
    const struct {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--image-format", "webp", "--max-size", "20000"}, "--image-format webp holds pages of at most 16383"},
        {{"--alpha-threshold", "5", "--trim", "none"}, "--alpha-threshold needs --trim trim or crop"},
        {{"--trim-margin", "2", "--trim", "none"}, "--trim-margin needs --trim trim or crop"},
        {{"--scale", "0"}, "--scale expects factors"},
        {{"--scale", "1,0.5,1"}, "--scale names 1 twice"},
        {{"--maps", "_n,x/y"}, "--maps expects file-name suffixes"},
        {{"--alpha-threshold", "255"}, "--alpha-threshold"},
        {{"--clear-transparent", "maybe"}, "--clear-transparent expects on, off or auto"},
        {{"--image-format", "gif"}, "--image-format expects png, webp, png8"},
        {{"--image-format", "png,astc4x4,astc8x8"}, "--image-format names astc4x4 and astc8x8"},
        {{"--image-format", "astc4x4", "--texture-container", "dds"}, "--texture-container dds cannot hold astc4x4"},
        {{"--image-format", "bc3", "--format", "phaser3", "--texture-container", "ktx2"},
         "--format phaser3's engine does not load KTX2 pages: use --texture-container ktx"},
        {{"--image-format", "png,bc1", "--format", "spine"}, "--format spine's engine loads no GPU texture files"},
        {{"--image-format", "astc6x6"}, "--format json-hash's engine misreads the size of astc6x6 levels"},
        {{"--image-format", "bc3", "--premultiply"}, "--format json-hash's engine loads GPU pages as straight alpha"},
        {{"--image-format", "bc3", "--format", "phaser3", "--mipmaps", "box"},
         "--format phaser3's engine draws mipmapped GPU pages only with power-of-two sides"},
        {{"--png8-quality", "90-80"}, "--png8-quality: MIN 90 is above MAX 80"},
        // Where a format has no field for what an option changes, it is refused.
        {{"--maps", "_n"}, "--format json-hash has no place to link a page to its maps: drop --maps"},
        {{"--maps", "_n,_e", "--format", "phaser3"}, "--format phaser3 links 1 map per page: give --maps one suffix"},
        // Premultiplied pages where the engine cannot be told, or premultiplies as it loads.
        {{"--premultiply", "--format", "libgdx"},
         "--format libgdx cannot tell its engine that colour is premultiplied (it would blend it as straight"},
        {{"--premultiply", "--format", "css", "--trim", "crop"},
         "--format css cannot tell its engine that colour is premultiplied, and the engine premultiplies every page"},
        {{"--premultiply", "--format", "phaser3"}, "--format phaser3 cannot tell its engine"},
        {{"--premultiply", "--format", "json-array"}, "--format json-array cannot tell its engine"},
        {{"--premultiply", "--format", "cocos2d"}, "--format cocos2d cannot tell its engine"},
        {{"--scale", "1,0.5", "--format", "css", "--trim", "crop"},
         "--format css has no place for a variant's scale and its engine would draw the frames smaller"},
    };
    for (const auto& c : cases) {
        // All cases share one output path, which is possible because none of them may create it;
        // the check after the loop covers them together.
        const ToolRun run = pack(tmp.path / "in", tmp.path / "out", c.options);
        EXPECT_EQ(run.exit_code, 2) << c.message;
        EXPECT_NE(run.err.find(std::string("error: ") + c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
    // The help text is read from standard output, and each option must appear there with the
    // placeholder shown, so renaming an argument in the help needs a change here too.
    const ToolRun help = quench::test::run_tool({"pack", "-h"});
    for (const char* option : {"--alpha-bleed N|auto", "--premultiply", "--clear-transparent", "--alpha-threshold N",
                               "--trim-margin N", "--scale LIST", "--image-format LIST", "--webp-quality",
                               "--maps SUFFIXES", "--mipmaps", "--png8-quality MIN-MAX"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

#endif  // QUENCH_TOOL_PATH

}  // namespace
