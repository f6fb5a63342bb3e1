// `quench pack` as a separate process on generated sprites: every frame cut
// back out of its page equals the trimmed source pixel for pixel, regions
// never overlap and stay on their pages, the padding stays clear, extrusion
// repeats the edges, re-runs give the same bytes, and failures leave the
// output folder as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::tool::decode_png_file;
using quench::tool::encode_png;
using quench::tool::Image;
using Json = nlohmann::json;

using quench::test::read_file;
using quench::test::TempFolder;
using quench::test::ToolRun;

// `quench pack args... options...`, run inside `folder`. Frames are compared
// with their sources byte for byte, colour under alpha 0 included, so these
// runs ask for exact copies of the invisible colour too (no bleeding, no
// clearing); those treatments are tested in pack_pixels_tool_test.cpp.
ToolRun run_pack(std::vector<std::string> args, const fs::path& folder, const std::string& options = "") {
    // The fixed flags go in at the front, so a test's own arguments follow them and the words of
    // options come last. The help run and the usage-error runs also carry these flags.
    args.insert(args.begin(), {"pack", "--alpha-bleed", "0", "--clear-transparent", "off"});
    for (std::string& w : quench::test::words_of(options)) args.push_back(std::move(w));
    return quench::test::run_tool(args, folder);
}

bool same(const Color32& a, const Color32& b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }
// Pixels are stored row by row, so the index is y * width + x, widened to size_t before the
// multiplication. There is no bounds check: callers must keep x and y inside the image.
const Color32& at(const Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }
Color32& at(Image& image, int x, int y) { return image.pixels[std::size_t(y) * image.width + x]; }

// The plain definition of the tight rectangle: {0, 0, 0, 0} when no pixel has alpha.
RectInt reference_trim(const Image& image) {
    // The bounds start inside out, so the first pixel with alpha sets all four. A 4x3 image with
    // alpha only at (2, 1) ends with min and max both at (2, 1) and gives {2, 1, 1, 1}.
    int minX = image.width, minY = image.height, maxX = -1, maxY = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (at(image, x, y).a != 0) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
    // maxX keeps its starting -1 only if no pixel had alpha. Without this exit the inverted bounds
    // would produce a negative size.
    if (maxX < 0) return {0, 0, 0, 0};
    // The max values are inclusive, hence the + 1 in width and height.
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// A sprite set with every case the packer must handle: transparent margins
// of every shape, colour under zero alpha inside, odd and tiny sizes, exact
// copies, equal content under different margins, and a fully transparent one.
std::map<std::string, Image> make_sprites(const fs::path& folder) {
    // The seed is fixed, so repeated calls in one build give the same sprites. The standard leaves
    // the algorithm of uniform_int_distribution open, so sizes may differ between standard
    // libraries; the frame checks therefore derive their expectations from the returned map.
    std::mt19937 rng(20261220);
    std::map<std::string, Image> sprites;
    // w and h are the full size with margins included, and the margins must leave at least one
    // content pixel in each direction. The margins stay at zero in all four channels.
    auto random_sprite = [&](int w, int h, int left, int top, int right, int bottom) {
        Image image{w, h, std::vector<Color32>(std::size_t(w) * h, Color32{0, 0, 0, 0})};
        for (int y = top; y < h - bottom; ++y)
            for (int x = left; x < w - right; ++x) {
                const auto v = static_cast<uint32_t>(rng());
                // One 32-bit draw supplies all four channels. The alpha formula yields 1 to 255,
                // never 0: a top byte of 254 gives 255, and 255 wraps round to 1.
                Color32 c{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(1 + (v >> 24) % 255)};
                // About one pixel in sixteen becomes invisible but keeps its colour, so a packer
                // that altered hidden colour would fail the byte comparison.
                if ((v & 15) == 0) c.a = 0;  // transparent inside, colour kept
                at(image, x, y) = c;
            }
        // Opaque corners of the content, so the trim is exactly the margins.
        at(image, left, top).a = 255;
        // Forcing both corners opaque undoes any zero alpha drawn there. With 1x1 content both
        // writes hit the same pixel.
        at(image, w - right - 1, h - bottom - 1).a = 255;
        return image;
    };
    // Content sides run from 1 to 23 and margins from 0 to 4, so these sprites are at most 31
    // pixels on a side. The page limits in the tests are chosen against such sizes.
    std::uniform_int_distribution<int> side(1, 23), margin(0, 4);
    for (int i = 0; i < 36; ++i) {
        // The margins are held in variables because each is used twice: added to the full size and
        // passed on as the margin. Content 10 wide with margins 2 and 3 makes a sprite 15 wide.
        const int l = margin(rng), t = margin(rng), r = margin(rng), b = margin(rng);
        sprites[std::to_string(i).insert(0, 1, 's').append(".png")] =
            random_sprite(side(rng) + l + r, side(rng) + t + b, l, t, r, b);
    }
    sprites["tiny.png"] = random_sprite(1, 1, 0, 0, 0, 0);
    // The content is 41 - 1 - 2 = 38 wide and 3 - 0 - 1 = 2 high. No other sprite has content
    // wider than 23, which the page size failure test relies on.
    sprites["wide.png"] = random_sprite(41, 3, 1, 0, 2, 1);
    sprites["sub/copy-of-s3.png"] = sprites["s3.png"];
    {
        // s5's content under other margins: a duplicate once trimmed.
        const Image& s5 = sprites["s5.png"];
        const RectInt r = reference_trim(s5);
        // The copy gets margins of 5 left, 2 right, 1 top and 1 bottom, so 10x8 content makes a
        // 17x10 image. The random left margins stop at 4, so the content can never sit at the same
        // offset as in s5 itself.
        Image moved{r.width + 7, r.height + 2, std::vector<Color32>(std::size_t(r.width + 7) * (r.height + 2))};
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) at(moved, x + 5, y + 1) = at(s5, r.x + x, r.y + y);
        sprites["sub/moved-s5.png"] = moved;
    }
    // Every pixel has colour but no alpha. Trimming reduces it to 0x0, while an untrimmed run must
    // copy all 54 pixels, colour included.
    sprites["sub/empty.png"] = Image{9, 6, std::vector<Color32>(54, Color32{200, 100, 50, 0})};
    // This also creates the input folder itself. It has to come before the writes, because
    // ofstream does not create folders.
    fs::create_directories(folder / "sub");
    // The keys are paths relative to the input folder with forward slashes. The tests look frames
    // up by the same names, so the tool must report them in this form.
    for (const auto& [name, image] : sprites) {
        const auto bytes = encode_png(image);
        // The temporary stream is closed at the end of the statement, so each file is complete
        // before the tool is started.
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return sprites;
}

// One packed sprite as the metadata describes it. x and y are the top left corner on the page; w
// and h are the upright size, so a rotated frame covers h by w pixels there. sourceRect places the
// content within a source of sourceW by sourceH. The field order matters, since read_frame fills
// the struct by position.
struct FrameData {
    std::string name, image;
    int x, y, w, h;
    bool rotated, trimmed;
    RectInt sourceRect;
    int sourceW, sourceH;
};

// The values are listed in the order of FrameData's fields and must change together with them.
// Each key must be present, because operator[] on a const Json cannot add a missing one.
FrameData read_frame(const std::string& name, const std::string& image, const Json& j) {
    return {name,
            image,
            j["frame"]["x"],
            j["frame"]["y"],
            j["frame"]["w"],
            j["frame"]["h"],
            j["rotated"],
            j["trimmed"],
            {j["spriteSourceSize"]["x"], j["spriteSourceSize"]["y"], j["spriteSourceSize"]["w"],
             j["spriteSourceSize"]["h"]},
            j["sourceSize"]["w"],
            j["sourceSize"]["h"]};
}

// Every frame of the output, whatever the format, with the size of each page.
std::vector<FrameData> read_frames(const fs::path& out, std::map<std::string, std::pair<int, int>>& pageSizes) {
    std::vector<FrameData> frames;
    const fs::path single = out / "atlas.json";
    // A single document is named atlas.json; otherwise reading starts at atlas-0.json, which leads
    // to the rest.
    Json first = Json::parse(read_file(fs::exists(single) ? single : out / "atlas-0.json"));
    // In this layout one document holds all pages, each with its own size and frame list, so there
    // are no further files to follow.
    if (first.contains("textures")) {
        for (const Json& t : first["textures"]) {
            pageSizes[t["image"]] = {t["size"]["w"], t["size"]["h"]};
            for (const Json& f : t["frames"]) frames.push_back(read_frame(f["filename"], t["image"], f));
        }
        return frames;
    }
    // Otherwise there is one document per page, and the first one names the others.
    std::vector<Json> docs = {first};
    for (const Json& other : first["meta"]["related_multi_packs"])
        docs.push_back(Json::parse(read_file(out / other.get<std::string>())));
    for (const Json& doc : docs) {
        const std::string image = doc["meta"]["image"];
        pageSizes[image] = {doc["meta"]["size"]["w"], doc["meta"]["size"]["h"]};
        EXPECT_EQ(doc["meta"]["app"], "quench");
        // Each document lists its siblings but not itself: with three pages every list has two
        // entries, and with a single page it is empty.
        EXPECT_EQ(doc["meta"]["related_multi_packs"].size(), docs.size() - 1);
        // Frames come either as an array, with the name inside each entry, or as an object keyed
        // by name. Both end up as the same FrameData.
        if (doc["frames"].is_array()) {
            for (const Json& f : doc["frames"]) frames.push_back(read_frame(f["filename"], image, f));
        } else {
            for (const auto& [name, f] : doc["frames"].items()) frames.push_back(read_frame(name, image, f));
        }
    }
    return frames;
}

// One set of options and what it should lead to. The tool sees only args, while the checks use the
// other fields, so padding, border, extrude and trim must repeat by hand what args says. multipack
// states whether more than one page is expected.
struct Config {
    const char* name;
    std::string args;
    int padding, border, extrude;
    const char* trim;
    bool multipack;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Config's namespace.
// Failure messages then show the options instead of raw bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name << " [" << c.args << "]"; }

class PackEndToEnd : public ::testing::TestWithParam<Config> {};

TEST_P(PackEndToEnd, FramesMatchTheirSources) {
    const Config& c = GetParam();
    const TempFolder tmp("pack");
    // The images in memory serve as the expected result; the written PNG files are input for the
    // tool only.
    const auto sprites = make_sprites(tmp.path / "in");
    const fs::path out = tmp.path / "out";
    const ToolRun run = run_pack({(tmp.path / "in").string(), "-o", out.string()}, tmp.path, c.args);
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::map<std::string, std::pair<int, int>> pageSizes;
    const std::vector<FrameData> frames = read_frames(out, pageSizes);
    // Duplicates and the fully transparent sprite need frames of their own too, so all 41 sprites
    // must appear.
    ASSERT_EQ(frames.size(), sprites.size());
    if (c.multipack) {
        EXPECT_GT(pageSizes.size(), 1u);
    } else {
        EXPECT_EQ(pageSizes.size(), 1u);
    }
    std::map<std::string, Image> pages;
    for (const auto& [image, size] : pageSizes) {
        pages[image] = decode_png_file(out / image);
        EXPECT_EQ(pages[image].width, size.first);
        EXPECT_EQ(pages[image].height, size.second);
    }

    // Both "trim" and "crop" cut the margins away; they differ in the source size and offset they
    // report.
    const bool trimming = std::string(c.trim) != "none";
    std::map<std::string, std::vector<const FrameData*>> onPage;
    for (const FrameData& f : frames) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(sprites.count(f.name));
        const Image& source = sprites.at(f.name);
        const RectInt trim = trimming ? reference_trim(source) : RectInt{0, 0, source.width, source.height};
        ASSERT_EQ(f.w, trim.width);
        ASSERT_EQ(f.h, trim.height);
        // Cropping treats the content as if it were the whole source. For wide.png that means a
        // 38x2 source at offset 0, 0, where plain trimming reports 41x3 with the content at 1, 0.
        if (std::string(c.trim) == "crop") {
            EXPECT_EQ(f.sourceW, trim.width);
            EXPECT_EQ(f.sourceH, trim.height);
            EXPECT_EQ(f.sourceRect.x, 0);
            EXPECT_EQ(f.sourceRect.y, 0);
        } else {
            EXPECT_EQ(f.sourceW, source.width);
            EXPECT_EQ(f.sourceH, source.height);
            EXPECT_EQ(f.sourceRect.x, trim.x);
            EXPECT_EQ(f.sourceRect.y, trim.y);
            EXPECT_EQ(f.trimmed, trimming && (trim.width != source.width || trim.height != source.height));
        }
        EXPECT_EQ(f.sourceRect.width, f.w);
        EXPECT_EQ(f.sourceRect.height, f.h);
        // An empty frame has no pixels to compare, and only sub/empty.png may be one. With
        // trimming off it is 9x6 and goes through all the checks below.
        if (f.w == 0) {
            EXPECT_EQ(f.name, "sub/empty.png");
            continue;
        }
        const Image& page = pages.at(f.image);
        // pw and ph are the size as it lies on the page: a rotated 10x4 frame covers 4x10.
        const int pw = f.rotated ? f.h : f.w, ph = f.rotated ? f.w : f.h;
        // The extruded edges count as part of the region and must stay clear of the border too.
        // The assertion is fatal because the loops below index the page without bounds checks.
        ASSERT_TRUE(f.x - c.extrude >= c.border && f.y - c.extrude >= c.border &&
                    f.x + pw + c.extrude <= page.width - c.border && f.y + ph + c.extrude <= page.height - c.border)
            << "off its page";
        for (int y = 0; y < f.h; ++y)
            for (int x = 0; x < f.w; ++x) {
                // Turned clockwise: source (x, y) lies at (h - 1 - y, x).
                const Color32& got = f.rotated ? at(page, f.x + f.h - 1 - y, f.y + x) : at(page, f.x + x, f.y + y);
                // For a rotated 10x4 frame, source pixel (0, 0) is expected at (3, 0) within the
                // region and (9, 3) at (0, 9).
                ASSERT_TRUE(same(got, at(source, trim.x + x, trim.y + y))) << "pixel " << x << "," << y;
            }
        // The extrusion repeats the nearest edge pixel of the region.
        for (int y = -c.extrude; y < ph + c.extrude; ++y)
            for (int x = -c.extrude; x < pw + c.extrude; ++x) {
                // This works in page coordinates, after any rotation. With pw 4 and extrude 2, x =
                // -2 clamps to 0 and x = 5 to 3; outside a corner both axes clamp, so the corner
                // pixel repeats. With extrude 0 each pixel is only compared with itself.
                const int ex = std::clamp(x, 0, pw - 1), ey = std::clamp(y, 0, ph - 1);
                ASSERT_TRUE(same(at(page, f.x + x, f.y + y), at(page, f.x + ex, f.y + ey)))
                    << "extrusion at " << x << "," << y;
            }
        onPage[f.image].push_back(&f);
    }

    for (const auto& [image, list] : onPage) {
        const Image& page = pages.at(image);
        // One flag per page pixel, set for regions and their extrusion. What stays 0 must be blank
        // in the check further down.
        std::vector<uint8_t> covered(page.pixels.size());
        for (std::size_t a = 0; a < list.size(); ++a) {
            const FrameData& p = *list[a];
            const int pw = p.rotated ? p.h : p.w, ph = p.rotated ? p.w : p.h;
            for (int y = p.y - c.extrude; y < p.y + ph + c.extrude; ++y)
                for (int x = p.x - c.extrude; x < p.x + pw + c.extrude; ++x)
                    covered[std::size_t(y) * page.width + x] = 1;
            for (std::size_t b = a + 1; b < list.size(); ++b) {
                const FrameData& q = *list[b];
                // Frames with the same corner are taken as one shared region. Each has already
                // been compared with its own source, so sharing cannot hide wrong pixels.
                if (p.x == q.x && p.y == q.y) continue;  // a shared region
                const int qw = q.rotated ? q.h : q.w, qh = q.rotated ? q.w : q.h;
                // Each neighbour brings its own extrusion, but the padding counts once: padding 3
                // with extrude 2 demands 3 + 2 * 2 = 7 pixels between the contents.
                const int gap = c.padding + 2 * c.extrude;
                // Being clear along one axis, in either order, is enough. With p.x 4, pw 10 and a
                // gap of 7, q passes on the right from x = 21.
                const bool apart =
                    p.x + pw + gap <= q.x || q.x + qw + gap <= p.x || p.y + ph + gap <= q.y || q.y + qh + gap <= p.y;
                ASSERT_TRUE(apart) << p.name << " and " << q.name << " overlap or lack padding";
            }
        }
        // Padding, border and spare space stay fully transparent.
        for (std::size_t i = 0; i < page.pixels.size(); ++i) {
            if (!covered[i]) {
                ASSERT_TRUE(same(page.pixels[i], Color32{0, 0, 0, 0})) << image << " pixel " << i;
            }
        }
    }

    // Duplicates share a region; distinct content never does.
    auto find = [&](const std::string& name) {
        // The name must be among the frames, since the search result is dereferenced directly.
        return *std::find_if(frames.begin(), frames.end(), [&](const FrameData& f) { return f.name == name; });
    };
    EXPECT_EQ(find("s3.png").x, find("sub/copy-of-s3.png").x);
    EXPECT_EQ(find("s3.png").y, find("sub/copy-of-s3.png").y);
    // Untrimmed, the two images differ in where the content sits, so only trimming makes them
    // duplicates.
    if (trimming) {
        EXPECT_EQ(find("s5.png").x, find("sub/moved-s5.png").x);
        EXPECT_EQ(find("s5.png").y, find("sub/moved-s5.png").y);
    }

    // The same input gives the same bytes, and no temporary is left behind.
    std::map<std::string, std::string> first;
    // The map is keyed by file name, so the order in which the folder is listed does not matter.
    // Comparing whole maps catches added or missing files as well as changed bytes.
    for (const auto& e : fs::directory_iterator(out)) first[e.path().filename().string()] = read_file(e.path());
    // The second run writes into the same folder, so it also covers packing over existing output.
    ASSERT_EQ(run_pack({(tmp.path / "in").string(), "-o", out.string()}, tmp.path, c.args).exit_code, 0);
    std::map<std::string, std::string> second;
    for (const auto& e : fs::directory_iterator(out)) second[e.path().filename().string()] = read_file(e.path());
    EXPECT_TRUE(first == second);
}

// The numbers after args are padding, border and extrude, and must match the options in the
// string. The multipack cases use small pages to force several, yet leave room for the 38 pixels
// of wide.png: a limit of 50 with border 1 still offers 48. The name becomes part of the test
// name, where GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Configurations, PackEndToEnd,
    ::testing::Values(
        Config{"defaults", "", 0, 0, 0, "trim", false}, Config{"rotate", "--rotate", 0, 0, 0, "trim", false},
        Config{"padding_border_extrude", "--padding 3 --border 2 --extrude 2", 3, 2, 2, "trim", false},
        Config{"odd_padding_rotate_pot", "--padding 1 --rotate --pot --format json-array", 1, 0, 0, "trim", false},
        Config{"multipack_rotate_extrude", "--max-size 64x48 --rotate --padding 2 --extrude 1", 2, 0, 1, "trim", true},
        Config{"multipack_phaser3_square", "--max-size 50 --square --format phaser3 --border 1", 0, 1, 0, "trim", true},
        Config{"crop", "--trim crop --format json-array", 0, 0, 0, "crop", false},
        Config{"whole_images", "--trim none --padding 2", 2, 0, 0, "none", false}),
    [](const ::testing::TestParamInfo<Config>& param) { return std::string(param.param.name); });

TEST(PackCommand, FailuresNameTheFileAndLeaveTheOutputAlone) {
    const TempFolder tmp("pack");
    make_sprites(tmp.path / "in");
    const fs::path out = tmp.path / "out";
    fs::create_directories(out);
    // The old files carry the names a successful run would write, so a failed run that touched its
    // output would change them.
    std::ofstream(out / "atlas.png") << "old page";
    std::ofstream(out / "atlas.json") << "old data";
    // Takes names and bytes of everything directly in the output folder, so one comparison detects
    // edits, deletions and leftovers.
    auto contents = [&] {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(out)) m[e.path().filename().string()] = read_file(e.path());
        return m;
    };
    const auto before = contents();
    const std::string in = (tmp.path / "in").string();

    // A file that is not a PNG, and one cut short.
    std::ofstream(tmp.path / "in" / "bogus.png") << "not a png at all";
    {
        const std::string png = read_file(tmp.path / "in" / "s1.png");
        std::ofstream(tmp.path / "in" / "sub" / "short.png", std::ios::binary) << png.substr(0, png.size() / 2);
    }
    ToolRun run = run_pack({in, "-o", out.string()}, tmp.path);
    // Exit code 1 means the job failed; 2 is kept for wrong usage, tested further down.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: " + (tmp.path / "in" / "bogus.png").string() + ": "), std::string::npos) << run.err;
    // Both bad files must be named in the same run, so the tool may not stop at the first one.
    EXPECT_NE(run.err.find("short.png: "), std::string::npos) << run.err;
    EXPECT_EQ(contents(), before);
    // An image over the size limit fails the job from the headers alone,
    // before anything is decoded: the file that only a decode would refuse
    // goes unreported.
    run = run_pack({in, "-o", out.string(), "--max-image-side", "4"}, tmp.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("too large"), std::string::npos) << run.err;
    // bogus.png is still in the input folder at this point, which is what gives its absence from
    // the messages a meaning.
    EXPECT_EQ(run.err.find("bogus.png"), std::string::npos) << run.err;
    EXPECT_EQ(contents(), before);
    // The broken files have to go first, or the next run would fail because of them instead of the
    // page size.
    fs::remove(tmp.path / "in" / "bogus.png");
    fs::remove(tmp.path / "in" / "sub" / "short.png");

    // A sprite larger than the largest page (wide.png trims to 38x2).
    run = run_pack({in, "-o", out.string(), "--max-size", "30"}, tmp.path);
    // Only wide.png, 38 pixels across, exceeds a 30 pixel page; all other content is at most 23 on
    // a side.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("wide.png"), std::string::npos) << run.err;
    EXPECT_EQ(contents(), before);

    // A missing input.
    run = run_pack({(tmp.path / "missing.png").string(), "-o", out.string()}, tmp.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("missing.png"), std::string::npos) << run.err;
    EXPECT_EQ(contents(), before);

    // Usage errors exit 2 and write nothing.
    const std::vector<std::vector<std::string>> usage_errors = {
        {in},
        {"-o", out.string()},
        {in, "-o", "x", "--trim", "sideways"},
        {in, "-o", "x", "--padding", "-1"},
        {in, "-o", "x", "--max-size", "0"},
        {in, "-o", "x", "--bogus"},
        {in, "-o", "x", "--border", "40", "--max-size", "64"},
        {in, "-o", "x", "--format", "yaml"},
    };
    // The first two cases lack an output or an input; the others each have one bad option or
    // value. A border of 40 on both sides needs 80 pixels, more than the 64 the page may have.
    for (const std::vector<std::string>& args : usage_errors) {
        const std::string what = testing::PrintToString(args);
        run = run_pack(args, tmp.path);
        EXPECT_EQ(run.exit_code, 2) << what;
        // rfind with position 0 can match only at the start, so this checks that the message
        // begins with the prefix.
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << what << ": " << run.err;
    }
    // The runs work inside tmp.path, so the relative output "x" would have appeared here.
    EXPECT_FALSE(fs::exists(tmp.path / "x"));
    EXPECT_EQ(contents(), before);

    // Help names every option with its default.
    run = run_pack({"-h"}, tmp.path);
    EXPECT_EQ(run.exit_code, 0);
    // The help text is expected on standard output, not among the errors. The loop below looks for
    // the option names only.
    const std::string help = run.out;
    for (const char* option : {"--output", "--name", "--format", "--png-level", "--trim", "--max-size", "--pot",
                               "--square", "--padding", "--border", "--extrude", "--rotate", "--threads", "-v"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

// --report: what the job did, for CI, as JSON: every phase timed in order,
// the counts, and bytes that are the files' sizes; a failed job reports its
// errors, and the report is still written.
TEST(PackReport, PhasesCountsAndBytesOrTheErrors) {
    const TempFolder tmp("pack");
    const auto sprites = make_sprites(tmp.path / "in");
    // The report is kept outside the output folder so that it does not count among the files
    // there.
    const fs::path out = tmp.path / "out", report = tmp.path / "report.json";
    ToolRun run = run_pack({(tmp.path / "in").string(), "-o", out.string(), "--report", report.string(), "--scale",
                            "1,0.5", "--max-size", "64"},
                           tmp.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    Json r = Json::parse(read_file(report));
    ASSERT_EQ(r["atlases"].size(), 1u);
    Json a = r["atlases"][0];
    EXPECT_EQ(a["state"], "built");
    // Sprites are counted once, not once per scale variant.
    EXPECT_EQ(a["sprites"], sprites.size());
    std::vector<std::string> phases;
    for (const Json& p : a["phases"]) {
        phases.push_back(p["phase"]);
        EXPECT_GE(p["seconds"].get<double>(), 0.0);
    }
    // trim and pack once per scale variant
    EXPECT_EQ(phases, (std::vector<std::string>{"decode", "trim", "pack", "trim", "pack", "write"}));
    int64_t bytes = 0;
    std::size_t files = 0;
    // The listed names are relative to the output folder. Sizes are read from disk, so the
    // reported total is held against the real files.
    for (const Json& f : a["files"]) bytes += static_cast<int64_t>(fs::file_size(out / f.get<std::string>())), ++files;
    EXPECT_EQ(files, static_cast<std::size_t>(std::distance(fs::directory_iterator(out), {})) - 1)  // the manifest
        << a.dump();
    EXPECT_EQ(a["bytes"], bytes);
    // Two variants need at least one page each, so a count above 2 shows that at least one of them
    // was split.
    EXPECT_GT(a["pages"].get<int>(), 2);
    EXPECT_GT(a["occupancy"].get<double>(), 0.0);

    // This run reuses the same report path, so reading "failed" afterwards proves that the earlier
    // report was replaced.
    run = run_pack({(tmp.path / "in").string(), "-o", out.string(), "--report", report.string(), "--max-size", "20"},
                   tmp.path);
    EXPECT_EQ(run.exit_code, 1);
    a = Json::parse(read_file(report))["atlases"][0];
    EXPECT_EQ(a["state"], "failed");
    // One error is expected for the whole job, although random content of up to 23 pixels can
    // exceed 20 just as wide.png does.
    ASSERT_EQ(a["errors"].size(), 1u);
    EXPECT_NE(a["errors"][0].get<std::string>().find("too large"), std::string::npos) << a.dump();
}

#endif

}  // namespace
