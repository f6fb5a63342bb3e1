// The exporters on a small fixture (two pages; trimmed, rotated, empty and
// folder-named frames; a pivot and nine-slice borders; one animation):
// golden files per format, the combinations each format refuses, natural
// order, animation grouping and frame names.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack/formats/exporter.hpp"
#include "pack/formats/names.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace quench::tool::pack::formats;

// Builds an untrimmed, upright frame. Trimming, rotation, offsets, pivot and borders stay at the
// defaults of Frame until the caller sets them, so each fixture line shows just what is special
// about its frame.
Frame make_frame(std::string name, uint32_t page, int32_t x, int32_t y, int32_t w, int32_t h, int32_t sw, int32_t sh) {
    Frame f;
    f.name = std::move(name);
    f.page = page;
    // w and h are the upright size even for a frame that is stored turned. walk_2.png is given as
    // 4x3 with rotated set, and the Starling golden, which lists the region as it lies on the
    // page, has width 3 and height 4.
    f.x = x, f.y = y, f.w = w, f.h = h;
    f.source_w = sw, f.source_h = sh;
    return f;
}

// Given out of order on purpose: order_frames sorts them.
Atlas fixture(bool animations = true) {
    // The frames reach page 0 and page 1, so per-page formats must write two files while
    // single-file formats must refer to both pages from one.
    Atlas a;
    a.name = "atlas";
    a.pages = {{"atlas-0.png", 16, 8}, {"atlas-1.png", 4, 4}};
    // A 3x4 region cut from a 5x6 source at offset (1, 1), which leaves one transparent pixel on
    // each side. The .atlas goldens count the y offset from the bottom: 6 - 1 - 4 = 1. The Godot
    // margin holds the total loss per axis: 5 - 3 = 2 and 6 - 4 = 2.
    Frame walk1 = make_frame("walk_01.png", 0, 1, 2, 3, 4, 5, 6);
    walk1.trimmed = true, walk1.offset_x = 1, walk1.offset_y = 1;
    // A fraction of the untrimmed source with y pointing down. Starling gets it in pixels, 0.5 * 5
    // = 2.5 and 1 * 6 = 6, while cocos2d has y pointing up and gets 1 - 1 = 0.
    walk1.pivot = Pivot{0.5, 1};
    // Left, top, right, bottom, measured from the edges of the source. The .atlas split is
    // measured from the trimmed region in the order left, right, top, bottom, so the trimmed pixel
    // comes off each: 2-1, 1-1, 1-1, 2-1 gives 1, 0, 0, 1. All four values differ in effect from a
    // swapped order in at least one golden.
    walk1.borders = Borders{2, 1, 1, 2};
    a.frames.push_back(walk1);
    // Width and height differ so that a format which swaps them, or fails to, gives a different
    // golden. The source size equals the region, which makes this the rotated frame without
    // trimming.
    Frame walk2 = make_frame("walk_2.png", 0, 6, 0, 4, 3, 4, 3);
    walk2.rotated = true;
    a.frames.push_back(walk2);
    a.frames.push_back(make_frame("hero/idle.png", 1, 0, 0, 2, 2, 2, 2));
    // A fully transparent sprite: nothing is packed, yet its 3x3 source size must survive. Its
    // bottom-based y offset is 3 - 0 - 0 = 3, and the Godot goldens give it a region but no atlas
    // texture.
    Frame empty = make_frame("empty.png", 0, 0, 0, 0, 0, 3, 3);
    empty.trimmed = true;
    a.frames.push_back(empty);
    // Must come after the last push_back, because animations refer to frames by index. Afterwards
    // the indices are 0 empty.png, 1 hero/idle.png, 2 walk_01.png and 3 walk_2.png, and later
    // tests rely on index 0 being on page 0.
    order_frames(a, animations ? Numbering::AnyMark : Numbering::None);
    return a;
}

// Looks a format up by its plain name. find_format rejects "template" without an argument, so a
// dummy one is added here and then dropped; the real template path is handed to make() by the
// caller. The reference is to the object the choice points at, not to the local choice.
const FormatInfo& format(std::string_view name) {
    const auto choice = find_format(name == "template" ? "template:-" : name);
    EXPECT_TRUE(choice.has_value()) << name;
    return *choice->format;
}

// Runs an exporter through its whole sequence, make, file_names, write, and checks on the way that
// write returns one file per announced name, in the same order. Tests that go through here
// therefore check that agreement as well as their own subject.
std::vector<DataFile> write(const FormatInfo& info, const Atlas& atlas, const std::string& argument = "") {
    const auto exporter = info.make(argument);
    // The page count decides the names: per-page formats number them, as in atlas-0.json and
    // atlas-1.json for two pages. The same list is then passed to write, which needs it to let
    // files refer to one another.
    const auto names = exporter->file_names(atlas.name, atlas.pages.size());
    auto files = exporter->write(atlas, names);
    EXPECT_EQ(files.size(), names.size());
    // A count mismatch above is reported without stopping the test, so the loop runs to the
    // shorter length to stay inside both vectors.
    for (std::size_t k = 0; k < std::min(files.size(), names.size()); ++k) EXPECT_EQ(files[k].name, names[k]);
    return files;
}

// One expected output file. A format that writes several files has one row for each file to be
// compared, and the members point at string literals, so copying a row into a test parameter is
// cheap and leaves nothing dangling.
struct Golden {
    const char* format;
    const char* file;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failing case would be described by the raw bytes of the struct instead of by format and file.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.format << " " << g.file; }

// Each row was checked against what the engine's loader reads: the
// conventions are in the comment at the top of each format's file.
const Golden kGoldens[] = {
    {"json-hash", "atlas-0.json", R"~~({
  "frames": {
    "empty.png": {
      "frame": {
        "x": 0,
        "y": 0,
        "w": 0,
        "h": 0
      },
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {
        "x": 0,
        "y": 0,
        "w": 0,
        "h": 0
      },
      "sourceSize": {
        "w": 3,
        "h": 3
      }
    },
    "walk_01.png": {
      "frame": {
        "x": 1,
        "y": 2,
        "w": 3,
        "h": 4
      },
      "rotated": false,
      "trimmed": true,
      "spriteSourceSize": {
        "x": 1,
        "y": 1,
        "w": 3,
        "h": 4
      },
      "sourceSize": {
        "w": 5,
        "h": 6
      },
      "anchor": {
        "x": 0.5,
        "y": 1.0
      },
      "borders": {
        "left": 2,
        "top": 1,
        "right": 1,
        "bottom": 2
      },
      "scale9Borders": {
        "x": 2,
        "y": 1,
        "w": 2,
        "h": 3
      }
    },
    "walk_2.png": {
      "frame": {
        "x": 6,
        "y": 0,
        "w": 4,
        "h": 3
      },
      "rotated": true,
      "trimmed": false,
      "spriteSourceSize": {
        "x": 0,
        "y": 0,
        "w": 4,
        "h": 3
      },
      "sourceSize": {
        "w": 4,
        "h": 3
      }
    }
  },
  "animations": {
    "walk": [
      "walk_01.png",
      "walk_2.png"
    ]
  },
  "meta": {
    "app": "quench",
    "version": "0.1.0",
    "image": "atlas-0.png",
    "format": "RGBA8888",
    "size": {
      "w": 16,
      "h": 8
    },
    "scale": "1",
    "related_multi_packs": [
      "atlas-1.json"
    ]
  }
}
)~~"},
    {"spine", "atlas.atlas", R"~~(atlas-0.png
size: 16,8
format: RGBA8888
filter: Linear,Linear
repeat: none
empty.png
  bounds: 0, 0, 0, 0
  offsets: 0, 3, 3, 3
walk
  bounds: 1, 2, 3, 4
  offsets: 1, 1, 5, 6
  split: 1, 0, 0, 1
  index: 1
walk
  bounds: 6, 0, 4, 3
  rotate: 90
  index: 2

atlas-1.png
size: 4,4
format: RGBA8888
filter: Linear,Linear
repeat: none
hero/idle.png
  bounds: 0, 0, 2, 2
)~~"},
    {"libgdx", "atlas.atlas", R"~~(
atlas-0.png
size: 16,8
format: RGBA8888
filter: Linear,Linear
repeat: none
empty.png
  rotate: false
  xy: 0, 0
  size: 0, 0
  orig: 3, 3
  offset: 0, 3
  index: -1
walk
  rotate: false
  xy: 1, 2
  size: 3, 4
  split: 1, 0, 0, 1
  orig: 5, 6
  offset: 1, 1
  index: 1
walk
  rotate: true
  xy: 6, 0
  size: 4, 3
  orig: 4, 3
  offset: 0, 0
  index: 2

atlas-1.png
size: 4,4
format: RGBA8888
filter: Linear,Linear
repeat: none
hero/idle.png
  rotate: false
  xy: 0, 0
  size: 2, 2
  orig: 2, 2
  offset: 0, 0
  index: -1
)~~"},
    {"starling", "atlas-0.xml", R"~~(<?xml version="1.0" encoding="UTF-8"?>
<!-- quench 0.1.0 -->
<TextureAtlas imagePath="atlas-0.png" width="16" height="8">
  <SubTexture name="empty.png" x="0" y="0" width="0" height="0" frameX="0" frameY="0" frameWidth="3" frameHeight="3"/>
  <SubTexture name="walk_01.png" x="1" y="2" width="3" height="4" frameX="-1" frameY="-1" frameWidth="5" frameHeight="6" pivotX="2.5" pivotY="6"/>
  <SubTexture name="walk_2.png" x="6" y="0" width="3" height="4" rotated="true"/>
</TextureAtlas>
)~~"},
    {"starling", "atlas-1.xml", R"~~(<?xml version="1.0" encoding="UTF-8"?>
<!-- quench 0.1.0 -->
<TextureAtlas imagePath="atlas-1.png" width="4" height="4">
  <SubTexture name="hero/idle.png" x="0" y="0" width="2" height="2"/>
</TextureAtlas>
)~~"},
    {"godot3", "atlas.tres", R"~~([gd_resource type="SpriteFrames" load_steps=7 format=2]

[ext_resource path="atlas-0.png" type="Texture" id=1]

[ext_resource path="atlas-1.png" type="Texture" id=2]

[sub_resource type="AtlasTexture" id=1]
resource_name = "empty.png"
region = Rect2( 0, 0, 3, 3 )

[sub_resource type="AtlasTexture" id=2]
resource_name = "hero/idle.png"
atlas = ExtResource( 2 )
region = Rect2( 0, 0, 2, 2 )

[sub_resource type="AtlasTexture" id=3]
resource_name = "walk_01.png"
atlas = ExtResource( 1 )
region = Rect2( 1, 2, 3, 4 )
margin = Rect2( 1, 1, 2, 2 )

[sub_resource type="AtlasTexture" id=4]
resource_name = "walk_2.png"
atlas = ExtResource( 1 )
region = Rect2( 6, 0, 4, 3 )

[resource]
animations = [ {
"frames": [ SubResource( 3 ), SubResource( 4 ) ],
"loop": true,
"name": "walk",
"speed": 5.0
}, {
"frames": [ SubResource( 1 ), SubResource( 2 ) ],
"loop": true,
"name": "default",
"speed": 5.0
} ]
)~~"},
    {"godot4", "atlas.tres", R"~~([gd_resource type="SpriteFrames" load_steps=7 format=3]

[ext_resource type="Texture2D" path="atlas-0.png" id="1_page"]

[ext_resource type="Texture2D" path="atlas-1.png" id="2_page"]

[sub_resource type="AtlasTexture" id="AtlasTexture_1"]
resource_name = "empty.png"
region = Rect2(0, 0, 3, 3)

[sub_resource type="AtlasTexture" id="AtlasTexture_2"]
resource_name = "hero/idle.png"
atlas = ExtResource("2_page")
region = Rect2(0, 0, 2, 2)

[sub_resource type="AtlasTexture" id="AtlasTexture_3"]
resource_name = "walk_01.png"
atlas = ExtResource("1_page")
region = Rect2(1, 2, 3, 4)
margin = Rect2(1, 1, 2, 2)

[sub_resource type="AtlasTexture" id="AtlasTexture_4"]
resource_name = "walk_2.png"
atlas = ExtResource("1_page")
region = Rect2(6, 0, 4, 3)

[resource]
animations = [{
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_3")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_4")
}],
"loop": true,
"name": &"walk",
"speed": 5.0
}, {
"frames": [{
"duration": 1.0,
"texture": SubResource("AtlasTexture_1")
}, {
"duration": 1.0,
"texture": SubResource("AtlasTexture_2")
}],
"loop": true,
"name": &"default",
"speed": 5.0
}]
)~~"},
    {"cocos2d", "atlas-0.plist", R"~~(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
	<dict>
		<key>frames</key>
		<dict>
			<key>empty.png</key>
			<dict>
				<key>aliases</key>
				<array/>
				<key>spriteOffset</key>
				<string>{0,0}</string>
				<key>spriteSize</key>
				<string>{0,0}</string>
				<key>spriteSourceSize</key>
				<string>{3,3}</string>
				<key>textureRect</key>
				<string>{{0,0},{0,0}}</string>
				<key>textureRotated</key>
				<false/>
			</dict>
			<key>walk_01.png</key>
			<dict>
				<key>aliases</key>
				<array/>
				<key>anchor</key>
				<string>{0.5,0}</string>
				<key>spriteOffset</key>
				<string>{0,0}</string>
				<key>spriteSize</key>
				<string>{3,4}</string>
				<key>spriteSourceSize</key>
				<string>{5,6}</string>
				<key>textureRect</key>
				<string>{{1,2},{3,4}}</string>
				<key>textureRotated</key>
				<false/>
			</dict>
			<key>walk_2.png</key>
			<dict>
				<key>aliases</key>
				<array/>
				<key>spriteOffset</key>
				<string>{0,0}</string>
				<key>spriteSize</key>
				<string>{4,3}</string>
				<key>spriteSourceSize</key>
				<string>{4,3}</string>
				<key>textureRect</key>
				<string>{{6,0},{4,3}}</string>
				<key>textureRotated</key>
				<true/>
			</dict>
		</dict>
		<key>metadata</key>
		<dict>
			<key>format</key>
			<integer>3</integer>
			<key>pixelFormat</key>
			<string>RGBA8888</string>
			<key>premultiplyAlpha</key>
			<false/>
			<key>realTextureFileName</key>
			<string>atlas-0.png</string>
			<key>size</key>
			<string>{16,8}</string>
			<key>textureFileName</key>
			<string>atlas-0.png</string>
		</dict>
	</dict>
</plist>
)~~"},
    {"css", "atlas.css", R"~~(/* quench 0.1.0 */
.empty\.png { width: 0; height: 0; }
.hero\/idle\.png { background: url("atlas-1.png") 0 0 no-repeat; width: 2px; height: 2px; }
.walk_01\.png { background: url("atlas-0.png") -1px -2px no-repeat; width: 3px; height: 4px; }
.walk_2\.png { background: url("atlas-0.png") -6px 0 no-repeat; width: 4px; height: 3px; }
)~~"},
    {"css", "atlas.html", R"~~(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>atlas</title>
<link rel="stylesheet" href="atlas.css">
<style>
body { margin: 8px; background: #808080; }
figure { display: inline-block; margin: 4px; vertical-align: top; }
figcaption { font: 10px monospace; }
</style>
</head>
<body>
<figure><div class="empty.png" data-frame="empty.png"></div><figcaption>empty.png</figcaption></figure>
<figure><div class="hero/idle.png" data-frame="hero/idle.png"></div><figcaption>hero/idle.png</figcaption></figure>
<figure><div class="walk_01.png" data-frame="walk_01.png"></div><figcaption>walk_01.png</figcaption></figure>
<figure><div class="walk_2.png" data-frame="walk_2.png"></div><figcaption>walk_2.png</figcaption></figure>
</body>
</html>
)~~"},
};

class FormatGolden : public ::testing::TestWithParam<Golden> {};

// Exports the two-page fixture and compares one file byte for byte, so spaces, tabs and the final
// newline in the goldens count. A deliberate change of output, including the version written in
// some headers, needs its rows updated too.
TEST_P(FormatGolden, WritesTheExpectedFile) {
    const Golden& g = GetParam();
    const auto files = write(format(g.format), fixture());
    // Files are looked up by name because a row may concern the second file of its format, such as
    // atlas-1.xml or atlas.html.
    const auto it = std::find_if(files.begin(), files.end(), [&](const DataFile& d) { return d.name == g.file; });
    ASSERT_NE(it, files.end());
    EXPECT_EQ(it->text, g.text);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatGolden, ::testing::ValuesIn(kGoldens),
                         [](const ::testing::TestParamInfo<Golden>& p) {
                             // The file is part of the name because suite parameters need unique
                             // names and starling and css have two rows each. GoogleTest does not
                             // accept punctuation in these names, so "json-hash_atlas-0.json"
                             // becomes "json_hash_atlas_0_json".
                             std::string n = std::string(p.param.format) + "_" + p.param.file;
                             std::replace_if(
                                 n.begin(), n.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return n;
                         });

// Goes through the registered formats rather than a fixed list, so a newly added format is tested
// without touching this code. It checks presence and order of the names, not the syntax around
// them.
TEST(Formats, EveryFormatWritesEveryFrameInNaturalOrder) {
    const quench::test::TempFolder tmp("formats");
    const std::string tmpl = (tmp.path / "names.txt.mustache").string();
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file before the exporter opens it.
    std::ofstream(tmpl) << "{{#rects}}{{name}}\n{{/rects}}";
    Atlas atlas = fixture();
    // One page, so that every frame is in the first file of per-page formats.
    atlas.pages.resize(1);
    // hero/idle.png was on page 1, which no longer exists after the resize, so its index has to
    // move along with it.
    for (Frame& f : atlas.frames) f.page = 0;
    const std::vector<std::string> order = {"empty.png", "hero/idle.png", "walk_01.png", "walk_2.png"};
    for (const FormatInfo* info : all_formats()) {
        SCOPED_TRACE(info->name);
        const auto files = write(*info, atlas, info->name == "template" ? tmpl : "");
        ASSERT_FALSE(files.empty());
        // The stylesheet escapes names; the preview page shows them as they are.
        const std::string& text = info->name == "css" ? files.back().text : files[0].text;
        // Each search starts one past the previous hit, so finding a name proves that it comes
        // after the one before. This also makes the two animated frames, both searched as "walk"
        // in the .atlas formats, match two separate places.
        std::size_t at = 0;
        for (const std::string& name : order) {
            // The animated frames of the .atlas formats go by their animation's name.
            const bool byAnimation = (info->name == "spine" || info->name == "libgdx") && name.starts_with("walk");
            const std::size_t found = text.find(byAnimation ? "walk" : name, at);
            // Has to stop the test: npos + 1 wraps round to 0, and the next search would start
            // again from the top and could hide the wrong order.
            ASSERT_NE(found, std::string::npos) << name << " after offset " << at << " in\n" << text;
            at = found + 1;
        }
    }
}

// Compares parsed values, so this test holds regardless of key order and indentation, which the
// golden covers. A parse error throws and fails the test.
TEST(Formats, JsonHashCarriesEverythingTheWebEnginesRead) {
    const auto files = write(format("json-hash"), fixture());
    // Stops here on a wrong count, since files[1] is read next.
    ASSERT_EQ(files.size(), 2u);
    const auto page0 = nlohmann::json::parse(files[0].text), page1 = nlohmann::json::parse(files[1].text);
    EXPECT_EQ(page0["animations"]["walk"], nlohmann::json::array({"walk_01.png", "walk_2.png"}));
    EXPECT_FALSE(page1.contains("animations"));  // no animated frame on that page
    // The list names the other pages' data files and leaves out the file itself, so with two pages
    // page 0 lists just atlas-1.json.
    EXPECT_EQ(page0["meta"]["related_multi_packs"], nlohmann::json::array({"atlas-1.json"}));
    const auto& walk1 = page0["frames"]["walk_01.png"];
    EXPECT_EQ(walk1["anchor"], (nlohmann::json{{"x", 0.5}, {"y", 1.0}}));
    EXPECT_EQ(walk1["borders"], (nlohmann::json{{"left", 2}, {"top", 1}, {"right", 1}, {"bottom", 2}}));
    // The same borders as an inner rectangle of the 5x6 source: x and y are left and top, the
    // width is 5 - 2 - 1 = 2 and the height 6 - 1 - 2 = 3.
    EXPECT_EQ(walk1["scale9Borders"], (nlohmann::json{{"x", 2}, {"y", 1}, {"w", 2}, {"h", 3}}));
    // A frame without a pivot must have no anchor key at all, rather than a default value that a
    // reader would take as set.
    EXPECT_FALSE(page0["frames"]["walk_2.png"].contains("anchor"));
    // Without animations the key is absent.
    const auto plain = nlohmann::json::parse(write(format("json-hash"), fixture(false))[0].text);
    EXPECT_FALSE(plain.contains("animations"));
}

// A premultiplied atlas says so where its format has the field, and only then.
TEST(Formats, Cocos2dSaysWhetherThePagesArePremultiplied) {
    // Ties the value to its key, newline and tabs included. Searching for the bare <false/> would
    // prove nothing, because each unrotated frame also writes one for textureRotated.
    const std::string field = "<key>premultiplyAlpha</key>\n\t\t\t";
    Atlas atlas = fixture();
    EXPECT_NE(write(format("cocos2d"), atlas)[0].text.find(field + "<false/>"), std::string::npos);
    atlas.premultiplied = true;
    // Each page has its own metadata block, so the flag has to appear in both files and not just
    // in the first.
    for (const DataFile& file : write(format("cocos2d"), atlas)) {
        EXPECT_NE(file.text.find(field + "<true/>"), std::string::npos) << file.name;
    }
    // cocos2d-x premultiplies every PNG as it loads it and never reads the key:
    // premultiplied pages are refused.
    EXPECT_TRUE(refusal(format("cocos2d"), Request{.premultiply = true}).has_value());
}

// Checks refusals from two sides: a table of chosen pairs, which also tests the wording, and then
// a comparison of the declared capabilities with the refusals for each registered format.
TEST(Formats, RefuseWhatTheyCannotExpress) {
    struct Case {
        const char* format;
        Request request;
        const char* option;  // named in the refusal; nullptr when accepted
    };
    // Each request asks for a single feature, so a refusal can be put down to that feature and the
    // option named in the message is unambiguous.
    const Request rotate{.rotate = true}, offsets{.trim_offsets = true}, pivots{.pivots = true},
        borders{.borders = true};
    const Case cases[] = {
        {"phaser3", rotate, "--rotate"},
        {"godot3", rotate, "--rotate"},
        {"godot4", rotate, "--rotate"},
        {"css", rotate, "--rotate"},
        {"css", offsets, "--trim"},
        {"css", pivots, "--pivot"},
        {"godot4", pivots, "--pivot"},
        {"spine", pivots, "--pivot"},
        {"starling", borders, "--nine-slice"},
        {"cocos2d", borders, "--nine-slice"},
        {"godot3", borders, "--nine-slice"},
        {"json-hash", rotate, nullptr},
        {"json-array", rotate, nullptr},
        {"spine", rotate, nullptr},
        {"libgdx", borders, nullptr},
        {"starling", rotate, nullptr},
        {"cocos2d", pivots, nullptr},
        {"phaser3", borders, nullptr},
        {"godot3", offsets, nullptr},
        {"css", Request{}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto refused = refusal(format(c.format), c.request);
        if (c.option == nullptr) {
            // The streamed message is evaluated only if the expectation fails, that is, when
            // refused holds a value, so the dereference does not touch an empty optional.
            EXPECT_FALSE(refused.has_value()) << *refused;
            continue;
        }
        ASSERT_TRUE(refused.has_value());
        // The message must name both the format and the offending option as the user would type
        // them, so that it says which of the two to change.
        EXPECT_NE(refused->find("--format " + std::string(c.format)), std::string::npos) << *refused;
        EXPECT_NE(refused->find(c.option), std::string::npos) << *refused;
    }
    // The declared capabilities and the refusals agree for every format.
    for (const FormatInfo* info : all_formats()) {
        // Equality in both directions catches a capability that is declared but refused as well as
        // one that is missing but accepted. Rotation is a Turn and not a bool, because formats
        // that support it differ in direction; Turn::None stands for no support.
        const Capabilities& caps = info->capabilities;
        EXPECT_EQ(refusal(*info, rotate).has_value(), caps.rotation == Turn::None) << info->name;
        EXPECT_EQ(refusal(*info, offsets).has_value(), !caps.trim_offsets) << info->name;
        EXPECT_EQ(refusal(*info, pivots).has_value(), !caps.pivots) << info->name;
        EXPECT_EQ(refusal(*info, borders).has_value(), !caps.borders) << info->name;
    }
}

// The argument is everything after "template:", with its slashes and dots untouched.
TEST(Formats, FindFormatTakesAnArgumentOnlyForTemplates) {
    EXPECT_EQ(find_format("template:a/b.xml.mustache")->argument, "a/b.xml.mustache");
    EXPECT_EQ(find_format("spine")->format->name, "spine");
    // Covers a template without an argument, one with an empty argument, an argument on a format
    // that takes none, an unknown name, an empty name, and a wrong case, as names are matched
    // case-sensitively.
    for (const char* bad : {"template", "template:", "json-hash:x", "yaml", "", "JSON-HASH"})
        EXPECT_FALSE(find_format(bad).has_value()) << bad;
}

// Renames frame 0, which after sorting is empty.png on page 0, so its name belongs in the first
// file of the per-page formats. The frames are not sorted again, which does not matter because
// order is not examined here.
TEST(Formats, NamesAFormatCannotCarryAreRefused) {
    Atlas atlas = fixture();
    atlas.frames[0].name = "a:b.png";
    // The .atlas syntax is line based and tells a field from a region name by the colon, so this
    // name would be read as a field called "a".
    EXPECT_THROW(write(format("spine"), atlas), FormatError);
    EXPECT_THROW(write(format("libgdx"), atlas), FormatError);
    atlas.frames[0].name = "two words.png";
    // The preview page puts the name in a class attribute, where a space separates two classes, so
    // the rule for the single name could not match.
    EXPECT_THROW(write(format("css"), atlas), FormatError);
    // JSON escapes what a string cannot hold as it is, and reads back the same name.
    atlas.frames[0].name = "q\"b\\s\nc\x01\xc3\xa9.png";
    for (const char* json : {"json-hash", "json-array", "phaser3"}) {
        const std::string text = write(format(json), atlas)[0].text;
        EXPECT_NE(text.find(nlohmann::json(atlas.frames[0].name).dump()), std::string::npos) << json << text;
        EXPECT_TRUE(nlohmann::json::accept(text)) << json;
    }
    // Markup in names is escaped, never refused.
    atlas.frames[0].name = "<&\"'>.png";
    // The ampersands of the entities themselves must not be escaped again: replacing & after <
    // would turn &lt; into &amp;lt; and fail this comparison.
    EXPECT_NE(write(format("starling"), atlas)[0].text.find("name=\"&lt;&amp;&quot;&apos;&gt;.png\""),
              std::string::npos);
}

// Errors must already come from make(), which reads and parses the template, so that a bad
// template is known before any output exists. The try blocks stand in for EXPECT_THROW because the
// message has to be examined too.
TEST(Formats, TemplateFailuresNameTheFile) {
    const quench::test::TempFolder tmp("formats");
    const std::string missing = (tmp.path / "missing.mustache").string();
    try {
        format("template").make(missing);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    const std::string broken = (tmp.path / "broken.xml").string();
    // The section is opened and never closed, so the file can be read but not parsed; this is a
    // different failure from the missing file above.
    std::ofstream(broken) << "{{#rects}}never closed";
    try {
        format("template").make(broken);
        ADD_FAILURE() << "no error";
    } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(broken), std::string::npos) << e.what();
    }
    // The extension comes from the template's name, without ".mustache".
    std::ofstream(tmp.path / "atlas.xml.mustache") << "x";
    std::ofstream(tmp.path / "plain") << "x";
    // Only ".mustache" is dropped, which leaves ".xml" as the extension. Two pages give one
    // numbered file per page.
    EXPECT_EQ(format("template").make((tmp.path / "atlas.xml.mustache").string())->file_names("a", 2),
              (std::vector<std::string>{"a-0.xml", "a-1.xml"}));
    // With no extension left in the template's name the result falls back to ".txt", and a single
    // page gets no number.
    EXPECT_EQ(format("template").make((tmp.path / "plain").string())->file_names("a", 1),
              std::vector<std::string>{"a.txt"});
}

// The table fixes the comparison rules. Digit runs compare by value, so 2 comes before 10. Extra
// leading zeros decide only when everything else is equal: walk_010 follows walk_10 but precedes
// walk_10a. The long x numbers exceed int64_t, so converting the digits would not do. Bytes
// compare as unsigned, which puts the UTF-8 name after "z".
TEST(Names, NaturalOrder) {
    // Each name sorts before the next.
    const std::vector<std::string> sorted = {
        "",
        "0",
        "00",
        "1",
        "01",
        "2",
        "10",
        "a",
        "a1",
        "a01",
        "a2",
        "a10",
        "a10b",
        "a010b",
        "a11",
        "walk-1",
        "walk_2",
        "walk_10",
        "walk_010",
        "walk_10a",
        "x99999999999999999999",
        "x100000000000000000000",
        "z",
        "\xc3\xa9",
    };
    // Tests each pair in both directions, not just neighbours, because a comparison can be right
    // for neighbours and still not be transitive. Together with the check of a name against itself
    // this covers what std::sort requires of its predicate.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_FALSE(natural_less(sorted[i], sorted[i])) << sorted[i];
        for (std::size_t j = i + 1; j < sorted.size(); ++j) {
            EXPECT_TRUE(natural_less(sorted[i], sorted[j])) << "\"" << sorted[i] << "\" < \"" << sorted[j] << "\"";
            EXPECT_FALSE(natural_less(sorted[j], sorted[i])) << sorted[j] << " > " << sorted[i];
        }
    }
}

// Uses split_number without naming a rule. The extension goes first, then the trailing digits,
// then a single separator if there is one.
TEST(Names, TrailingNumbers) {
    struct Case {
        const char* name;
        const char* stem;  // nullptr: no number
        int64_t number;
    };
    // Some rows mark limits. "07.png" has no stem to group by. "run.12" splits but "v1.2" does
    // not, as there a digit stands before the dot. The long x number would fit an int64_t and is
    // still refused, so the accepted length is shorter than the type allows.
    const Case cases[] = {
        {"walk_01.png", "walk", 1}, {"walk-2.png", "walk", 2}, {"walk3.png", "walk", 3},
        {"walk3", "walk", 3},       {"walk 4.PNG", "walk", 4}, {"hero/run.12.png", "hero/run", 12},
        {"hero/07.png", "hero", 7}, {"07.png", nullptr, 0},    {"walk.png", nullptr, 0},
        {"walk_.png", nullptr, 0},  {"v1.2.jpg", nullptr, 0},  {"x1234567890123456789.png", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = split_number(c.name);
        if (c.stem == nullptr) {
            EXPECT_FALSE(n.has_value()) << n->stem;
        } else {
            // Stops before the dereferences below when no number was found.
            ASSERT_TRUE(n.has_value());
            EXPECT_EQ(n->stem, c.stem);
            EXPECT_EQ(n->number, c.number);
        }
    }
}

// The names mix separators and zero padding and come out of order. Sorting the frames and ordering
// them within an animation are separate steps with different results, which the two expected lists
// below show.
TEST(Names, AnimationsGroupNumberedFramesInNumericOrder) {
    Atlas a;
    a.pages = {{"p.png", 1, 1}};
    for (const char* name : {"walk_10.png", "walk3.png", "walk-2.png", "walk_01.png", "icon2.png", "run_1.png",
                             "run_2.png", "idle.png", "walk_1.png"})
        a.frames.push_back(make_frame(name, 0, 0, 0, 1, 1, 1, 1));
    order_frames(a, Numbering::AnyMark);
    std::vector<std::string> names;
    for (const Frame& f : a.frames) names.push_back(f.name);
    // Natural order compares the separators as bytes: '-' < '3' < '_'.
    EXPECT_EQ(names, (std::vector<std::string>{"icon2.png", "idle.png", "run_1.png", "run_2.png", "walk-2.png",
                                               "walk3.png", "walk_1.png", "walk_01.png", "walk_10.png"}));
    ASSERT_EQ(a.animations.size(), 2u);  // a lone numbered sprite is no animation
    EXPECT_EQ(a.animations[0].name, "run");
    EXPECT_EQ(a.animations[1].name, "walk");
    std::vector<std::string> walk;
    // Animations store indices into the sorted frames, so they are valid only as long as the frame
    // list is not reordered without calling order_frames again.
    for (const uint32_t i : a.animations[1].frames) walk.push_back(a.frames[i].name);
    // Play order follows the number whatever the separator, so walk-2.png moves behind walk_01.png
    // although it sorts first among the files. walk_1 and walk_01 are both number 1 and keep their
    // natural order.
    EXPECT_EQ(walk, (std::vector<std::string>{"walk_1.png", "walk_01.png", "walk-2.png", "walk3.png", "walk_10.png"}));
    // icon2.png ends in a number but has no partner, so it belongs to no animation, which is
    // written as -1.
    EXPECT_EQ(a.frames[0].animation, -1);
    // Frame 8 is walk_10.png; its value 1 is the index of "walk" in the animations, not a frame
    // number.
    EXPECT_EQ(a.frames[8].animation, 1);
    EXPECT_EQ(a.frames[8].number, 10);

    // Reuses the same atlas on purpose: a second call must clear the animations and the per-frame
    // indices of the first instead of adding to them.
    order_frames(a, Numbering::None);
    EXPECT_TRUE(a.animations.empty());
    for (const Frame& f : a.frames) EXPECT_EQ(f.animation, -1);

    // libGDX's rule: an index only after '_', a lone "_N" frame too.
    order_frames(a, Numbering::Underscore);
    std::vector<std::pair<std::string, std::vector<int64_t>>> got;
    for (const Animation& anim : a.animations) {
        got.push_back({anim.name, {}});
        for (const uint32_t i : anim.frames) got.back().second.push_back(a.frames[i].number);
    }
    // walk-2.png and walk3.png drop out because their numbers do not follow an underscore, leaving
    // 1, 1 and 10 for walk.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::vector<int64_t>>>{{"run", {1, 2}}, {"walk", {1, 1, 10}}}));
}

// Runs similar names under different rules, since the rule and not the name alone decides whether
// a frame is numbered.
TEST(Names, SplitNumberByRule) {
    struct Case {
        const char* name;
        Numbering rule;
        const char* stem;  // nullptr: not numbered
        int64_t number;
    };
    // The rules differ in what stays in the stem: AnyMark takes the slash of "walk/07" as a
    // separator and drops it, while Underscore removes just the last underscore, so "a_b_12" gives
    // "a_b" and "dir/_4" gives "dir/". Under Underscore 2147483647 is the largest number accepted;
    // one more makes the whole name unnumbered.
    const Case cases[] = {
        {"walk_01.png", Numbering::AnyMark, "walk", 1},
        {"walk-2", Numbering::AnyMark, "walk", 2},
        {"walk3", Numbering::AnyMark, "walk", 3},
        {"walk/07.png", Numbering::AnyMark, "walk", 7},
        {"12.png", Numbering::AnyMark, nullptr, 0},
        {"walk_01", Numbering::Underscore, "walk", 1},
        {"a_b_12.png", Numbering::Underscore, "a_b", 12},
        {"walk3", Numbering::Underscore, nullptr, 0},  // no '_': the whole name is the region's
        {"walk-2", Numbering::Underscore, nullptr, 0},
        {"_4", Numbering::Underscore, nullptr, 0},     // nothing before the '_'
        {"dir/_4", Numbering::Underscore, "dir/", 4},  // (.+)_(\d+)$ keeps the '/'
        {"big_2147483647", Numbering::Underscore, "big", 2147483647},
        {"big_2147483648", Numbering::Underscore, nullptr, 0},  // past what an int index holds
        {"walk_01", Numbering::None, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NumberedName> n = split_number(c.name, c.rule);
        // Comparing the two conditions covers both kinds of row, and stopping on a mismatch keeps
        // c.stem from being null in the block below.
        ASSERT_EQ(n.has_value(), c.stem != nullptr);
        if (n) {
            EXPECT_EQ(n->stem, c.stem);
            EXPECT_EQ(n->number, c.number);
        }
    }
}

// Stripping removes just the last extension of the last path component. The dot in the folder
// "hero.v2" is no extension, a leading dot as in ".hidden" belongs to the name, and "a.b.png"
// keeps "a.b". The prefix is put in front of the whole result, folders included.
TEST(Names, FrameNames) {
    EXPECT_EQ(frame_name("hero/walk_01.png", {}), "hero/walk_01.png");
    EXPECT_EQ(frame_name("hero/walk_01.png", {.strip_extension = true}), "hero/walk_01");
    EXPECT_EQ(frame_name("hero.v2/walk", {.strip_extension = true}), "hero.v2/walk");
    EXPECT_EQ(frame_name("dir/.hidden", {.strip_extension = true}), "dir/.hidden");
    EXPECT_EQ(frame_name("a.b.png", {.strip_extension = true, .prefix = "ui/"}), "ui/a.b");
}

}  // namespace
