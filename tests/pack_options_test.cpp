// The pack option table: every option set by its spelling or its key, values
// refused with a message naming the option, and -h showing every row.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "layout/geometry.hpp"
#include "pack/options.hpp"

namespace {

using namespace quench::tool;
using namespace quench::tool::pack;

// Each row goes through apply_pack_option on its own, and its predicate then inspects the one
// setting it should have changed. Names with leading dashes and bare keys are mixed in the same
// table, since both go through the same call.
TEST(PackOptions, SpellingsAndKeysSetTheSameSetting) {
    const struct {
        const char* name;  // a spelling or a key
        const char* value;
        // A plain function pointer, so the lambdas in the table cannot capture anything: a
        // predicate sees only the settings it is handed.
        bool (*holds)(const PackSettings&);
    } cases[] = {
        {"--padding", "3", [](const PackSettings& s) { return s.layout.padding == 3; }},
        {"padding", "1024", [](const PackSettings& s) { return s.layout.padding == 1024; }},
        {"max-size", "64x32",
         [](const PackSettings& s) { return s.layout.max_width == 64 && s.layout.max_height == 32; }},
        {"--max-size", "100",
         [](const PackSettings& s) { return s.layout.max_width == 100 && s.layout.max_height == 100; }},
        {"rotate", "true", [](const PackSettings& s) { return s.layout.rotate; }},
        {"--pot", "false", [](const PackSettings& s) { return !s.layout.pot; }},
        {"format", "phaser3", [](const PackSettings& s) { return s.format.format->name == "phaser3"; }},
        {"--format", "template:a.xml", [](const PackSettings& s) { return s.format.argument == "a.xml"; }},
        {"strip-extension", "true", [](const PackSettings& s) { return s.names.strip_extension == true; }},
        {"--prefix", "ui/", [](const PackSettings& s) { return s.names.prefix == "ui/"; }},
        {"no-animations", "true", [](const PackSettings& s) { return s.animations == false; }},
        {"pivot", "0.5,-1e-1",
         [](const PackSettings& s) {
             // Compared with == and no tolerance, so the exponent form -1e-1 has to parse to the
             // same value as the literal -0.1.
             return s.pivot == formats::Pivot{0.5, -0.1};
         }},
        {"pivot", "none", [](const PackSettings& s) { return !s.pivot.has_value(); }},
        {"--nine-slice", "1,2,3,4",
         [](const PackSettings& s) {
             // Four different numbers, so that two sides swapped in parsing would show; equal ones
             // would hide it.
             return s.nine_slice == formats::Borders{1, 2, 3, 4};
         }},
        {"trim", "crop", [](const PackSettings& s) { return s.trim == TrimMode::Crop; }},
        {"name", "sheet", [](const PackSettings& s) { return s.name == "sheet"; }},
        {"extrude", "64", [](const PackSettings& s) { return s.extrude == 64; }},
        {"png-level", "9", [](const PackSettings& s) { return s.png_level == 9; }},
        // Rows shared with `rects` through options_on_part.
        {"max-image-side", "7", [](const PackSettings& s) { return s.limits.max_dimension == 7; }},
        {"--max-image-pixels", "99", [](const PackSettings& s) { return s.limits.max_pixels == 99; }},
    };
    for (const auto& c : cases) {
        // Fresh for every row, so no row can pass on a value left by an earlier one.
        PackSettings settings;
        // pot is off by default, so it is switched on first; otherwise the "--pot false" row would
        // hold even if the option did nothing.
        settings.layout.pot = true;
        apply_pack_option(settings, c.name, c.value);
        EXPECT_TRUE(c.holds(settings)) << c.name << " " << c.value;
    }
}

TEST(PackOptions, BadValuesAndNamesAreUsageErrorsNamingTheOption) {
    const struct {
        const char* name;
        const char* value;
        // Known options are expected under their dashed spelling even though the rows pass the
        // bare key: "padding" must be reported as "--padding". A name that is not accepted is
        // expected back as it was given, in single quotes.
        const char* message;  // a part of what() naming the option or the name
    } cases[] = {
        {"padding", "-1", "--padding"},
        {"padding", "1025", "--padding"},
        {"extrude", "x", "--extrude"},
        {"max-size", "0", "--max-size"},
        {"rotate", "yes", "--rotate"},
        {"format", "yaml", "--format"},
        {"format", "template:", "--format"},
        {"pivot", "0.5", "--pivot"},
        {"pivot", "0.5,x", "--pivot"},
        {"pivot", "nan,0", "--pivot"},
        {"nine-slice", "1,2,3", "--nine-slice"},
        {"nine-slice", "1,2,3,4,5", "--nine-slice"},
        {"nine-slice", "1,-2,3,4", "--nine-slice"},
        {"name", "a/b", "--name"},
        {"bogus", "1", "'bogus'"},
        {"--output", "x", "'--output'"},  // the command's option, not the job's
    };
    for (const auto& c : cases) {
        PackSettings settings;
        try {
            apply_pack_option(settings, c.name, c.value);
            // Reached only when nothing was thrown. It records a failure without leaving the test,
            // so the remaining rows still run.
            ADD_FAILURE() << c.name << " " << c.value << " was accepted";
        } catch (const UsageError& e) {
            // Only a part of the message is searched for, so the rest of its wording can change
            // without touching the table.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Two stages: apply_pack_option takes each option by itself, and check_pack_settings then judges
// them together. That is why "rotate" can be set under phaser3 and is refused only at the second
// stage.
TEST(PackOptions, CombinationsTheFormatCannotExpressAreRefused) {
    const struct {
        // Applied in order, with the format first in every row; the failure label below relies on
        // that and on the list not being empty.
        std::vector<std::pair<const char*, const char*>> options;
        const char* refusal;  // parts of the message; nullptr when accepted
        const char* option;
    } cases[] = {
        {{{"format", "phaser3"}, {"rotate", "true"}}, "--format phaser3", "--rotate"},
        {{{"format", "godot4"}, {"rotate", "true"}}, "--format godot4", "--rotate"},
        {{{"format", "css"}}, "--format css", "--trim"},  // trim keeps offsets by default
        {{{"format", "css"}, {"trim", "crop"}, {"rotate", "true"}}, "--format css", "--rotate"},
        {{{"format", "spine"}, {"pivot", "0.5,0.5"}}, "--format spine", "--pivot"},
        {{{"format", "starling"}, {"nine-slice", "1,1,1,1"}}, "--format starling", "--nine-slice"},
        {{{"format", "css"}, {"trim", "none"}}, nullptr, nullptr},
        {{{"format", "spine"}, {"rotate", "true"}, {"nine-slice", "1,1,1,1"}}, nullptr, nullptr},
        {{{"format", "phaser3"}, {"pivot", "0,1"}}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        PackSettings settings;
        // Outside the try block on purpose: a UsageError thrown here would fail the test instead
        // of passing for the refusal expected from check_pack_settings.
        for (const auto& [name, value] : c.options) apply_pack_option(settings, name, value);
        // The value of the first option, which is the format name, such as "phaser3".
        const std::string what = c.options.front().second;
        // Accepted rows have null in both message fields, so they must leave the loop body here,
        // before either pointer is handed to find.
        if (c.refusal == nullptr) {
            EXPECT_NO_THROW(check_pack_settings(settings)) << what;
            continue;
        }
        try {
            check_pack_settings(settings);
            ADD_FAILURE() << what << " was accepted";
        } catch (const UsageError& e) {
            // One message has to name both sides of the conflict, the format and the option it
            // cannot go with.
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.option), std::string::npos) << e.what();
        }
    }
}

TEST(PackOptions, KeysAreUniqueAndHelpShowsEveryRowWithItsDefault) {
    std::set<std::string_view> keys;
    for (const PackOption& row : pack_options()) {
        // insert reports false in second when the key is already in the set, which is how a
        // duplicate row is caught.
        EXPECT_TRUE(keys.insert(option_key(row.text)).second) << row.text.names;
        // The default is the row's own, added by -h, never written in the help.
        EXPECT_EQ(row.text.help.find("default"), std::string::npos) << row.text.names;
        // Fatal, so a row without a getter ends the test before the same rows are handed to
        // option_help.
        ASSERT_TRUE(row.get) << row.text.names;
    }
    // Left untouched, so the defaults expected further down are those of a newly constructed
    // PackSettings.
    const PackSettings defaults;
    const std::vector<OptionHelp> rows = option_help(pack_options(), defaults);
    const std::string help = format_options_help(pack_option_groups(), rows);
    std::string paragraphs;
    for (const OptionHelp& row : rows) {
        EXPECT_NE(help.find(row.text.names), std::string::npos) << row.text.names;
        // Even a setting whose default is an empty string needs a visible word here; one of the
        // texts expected below is "(default: empty)".
        EXPECT_FALSE(row.fallback.empty()) << row.text.names;
        // The added newline lets the expected texts end in ")\n", so they match only where the
        // default closes a line.
        paragraphs += help_paragraph(row) + "\n";
    }
    // A few defaults as -h shows them, each read from the default settings.
    for (const char* shown :
         {"(0..12, default: 1)\n", "(default: trim)\n", "(1..65536 each, default: 4096x4096)\n",
          "(-1000..1000 each, default: none)\n", "sides are powers of two (default: off)\n", "(0..64, default: 0)\n",
          "(0..64, default: auto)\n", "(0..100, default: lossless)\n", "(default: empty)\n"})
        EXPECT_NE(paragraphs.find(shown), std::string::npos) << shown;
}

// Frames and composition take their positions from place_item: the sprite
// sits inside its extrusion band, and the blit cell centres it there even
// where the page edge cuts the padding share.
TEST(PageGeometry, CellCentresTheSpriteOnItsPlace) {
    const struct {
        const char* what;
        PlacedItem item;
        // The upright size. The turned row passes 3 by 2 and expects a sprite 2 wide and 3 high.
        int32_t w, h;
        // Padding first, then extrusion.
        PageGaps gaps;
        RectInt sprite;
        // x, y, width, height. The margin is the same on opposite sides, so the side with less
        // room decides it. With padding 4, a 3-wide sprite at x 10 gets 2 on each side: x 8, width
        // 7. At x 97 it ends on the page edge at 100, so both margins drop to 0 and the cell
        // equals the sprite.
        int4 cell;
    } cases[] = {
        {"no gaps", {0, 4, 6, false}, 3, 2, {0, 0}, {4, 6, 3, 2}, {4, 6, 3, 2}},
        {"padding shared", {0, 10, 10, false}, 3, 2, {4, 0}, {10, 10, 3, 2}, {8, 8, 7, 6}},
        {"extrusion band", {0, 10, 10, false}, 3, 2, {0, 2}, {12, 12, 3, 2}, {10, 10, 7, 6}},
        {"at the page corner", {0, 0, 0, false}, 3, 2, {4, 1}, {1, 1, 3, 2}, {0, 0, 5, 4}},
        {"turned", {0, 10, 10, true}, 3, 2, {0, 0}, {10, 10, 2, 3}, {10, 10, 2, 3}},
        {"at the far edge", {0, 97, 98, false}, 3, 2, {4, 0}, {97, 98, 3, 2}, {97, 98, 3, 2}},
    };
    for (const auto& c : cases) {
        // The page is 100 by 100, which is what makes the last row touch the far edges: 97 + 3 and
        // 98 + 2.
        const ItemPlacement p = place_item(c.item, c.w, c.h, c.gaps, 100, 100);
        EXPECT_EQ(p.sprite.x, c.sprite.x) << c.what;
        EXPECT_EQ(p.sprite.y, c.sprite.y) << c.what;
        EXPECT_EQ(p.sprite.width, c.sprite.width) << c.what;
        EXPECT_EQ(p.sprite.height, c.sprite.height) << c.what;
        EXPECT_EQ(p.cell.x, c.cell.x) << c.what;
        EXPECT_EQ(p.cell.y, c.cell.y) << c.what;
        EXPECT_EQ(p.cell.z, c.cell.z) << c.what;
        EXPECT_EQ(p.cell.w, c.cell.w) << c.what;
        // Measured from the expected sprite rather than c.w, because a turned sprite has its sides
        // swapped.
        EXPECT_EQ(p.band.width, c.sprite.width + 2 * c.gaps.extrude) << c.what;
        // The size handed to the layout includes the extrusion on both sides but not the padding:
        // width 3 with extrusion 2 gives 7, while with padding 4 alone it stays 3.
        const LayoutItem item = layout_item(c.w, c.h, c.gaps);
        EXPECT_EQ(item.w, c.w + 2 * c.gaps.extrude) << c.what;
    }
}

}  // namespace
