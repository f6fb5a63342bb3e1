// The project file: a full valid file read back field by field, every class
// of mistake reported with the file, line, column and key, and the input
// patterns (folders, globs, exclusions) resolved on a real tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/options.hpp"
#include "project/atlas_settings.hpp"
#include "project/input_patterns.hpp"
#include "project/project_file.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quench::tool::project;
using quench::tool::GivenValue;

// Hands project text to the parser and checks either the Project that comes back or the
// ProjectError it throws. One valid text covers reading and the merge of defaults, a table of
// short broken texts covers the messages, and another table shows that a TOML value and its
// command-line text end in the same setting. The last tests take glob_match alone and then
// resolve_inputs on a temporary tree. Many expectations hold line numbers counted from the start
// of the text, so a line inserted into one of these strings shifts them.
constexpr const char* kValid = R"(# two atlases sharing defaults
[defaults]
output = "build/atlases"
padding = 2
format = "phaser3"
exclude = ["*_wip.png"]

[[atlas]]
name = "ui"
inputs = "art/ui"
rotate = true
padding = 4
max-size = "1024x512"

[atlas.folders."buttons/"]
borders = [1, 2, 3, 4]
trim = "none"

[atlas.sprites."buttons/ok.png"]
pivot = [0.5, 1]
extrude = 2

[[atlas]]
name = "heroes"
output = "out"
inputs = ["art/heroes", "art/shared/**/*.png"]
exclude = "art/heroes/old/**"
format = ["json-hash", "phaser3"]
scale = 0.5
)";

TEST(ProjectFile, ReadsEveryField) {
    // The text is passed in, so game/quench.toml need not exist; its path only supplies the folder
    // that outputs are resolved against, turning "build/atlases" into "game/build/atlases".
    const Project p = parse_project(kValid, "game/quench.toml");
    EXPECT_EQ(p.folder, fs::path("game"));
    ASSERT_EQ(p.atlases.size(), 2u);

    const AtlasEntry& ui = p.atlases[0];
    EXPECT_EQ(ui.name, "ui");
    EXPECT_EQ(ui.place.line, 9u);
    EXPECT_EQ(ui.output, fs::path("game/build/atlases"));
    // A single string is read as a list of one, so code using inputs and exclude sees only lists.
    EXPECT_EQ(ui.inputs, std::vector<std::string>{"art/ui"});
    EXPECT_EQ(ui.exclude, std::vector<std::string>{"*_wip.png"});
    // Defaults first, an atlas's own value replacing the default in place.
    ASSERT_EQ(ui.options.size(), 4u);
    EXPECT_EQ(ui.options[0].key, "padding");
    EXPECT_EQ(ui.options[0].value.kind, GivenValue::Kind::Integer);
    EXPECT_EQ(ui.options[0].value.integer, 4);
    EXPECT_EQ(ui.options[0].place.line, 12u);
    EXPECT_EQ(ui.options[1].key, "format");
    EXPECT_EQ(ui.options[2].key, "rotate");
    EXPECT_EQ(ui.options[2].value.kind, GivenValue::Kind::Flag);
    EXPECT_TRUE(ui.options[2].value.flag);
    // Parsing keeps the size as the text it was given; it is not split into width and height at
    // this stage.
    EXPECT_EQ(ui.options[3].value.text, "1024x512");

    ASSERT_EQ(ui.rules.size(), 2u);
    // The folder rule comes before the sprite rule, as in the text.
    EXPECT_TRUE(ui.rules[0].folder);
    EXPECT_EQ(ui.rules[0].path, "buttons");  // the trailing slash is dropped
    EXPECT_EQ(ui.rules[0].settings.borders, (std::array<int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(ui.rules[0].settings.trim, "none");
    EXPECT_FALSE(ui.rules[1].folder);
    // The file writes the second number as the integer 1, which must be accepted where a fraction
    // is stored.
    EXPECT_EQ(ui.rules[1].settings.pivot, (std::array<double, 2>{0.5, 1.0}));
    EXPECT_EQ(ui.rules[1].settings.extrude, 2);

    const AtlasEntry& heroes = p.atlases[1];
    EXPECT_EQ(heroes.output, fs::path("game/out"));
    // Exclusions add up, the defaults first and then the atlas's own, whereas output and the
    // options are replaced.
    EXPECT_EQ(heroes.exclude, (std::vector<std::string>{"*_wip.png", "art/heroes/old/**"}));
    // Slot 1 is where the default format stood: the list replaces the single string there, and the
    // inherited padding stays in slot 0.
    const OptionValue& format = heroes.options[1];
    EXPECT_EQ(format.value.kind, GivenValue::Kind::List);
    ASSERT_EQ(format.value.items.size(), 2u);
    EXPECT_EQ(format.value.items[1].text, "phaser3");
    EXPECT_EQ(heroes.options.back().key, "scale");
    EXPECT_EQ(heroes.options.back().value.number, 0.5);
}

// One broken project and the message it must give. Only the first message is compared, so a text
// may cause others after it.
struct BadCase {
    const char* what;
    const char* text;
    const char* message;  // the whole first message, file and place included
};

class ProjectFileErrors : public testing::TestWithParam<BadCase> {};

TEST_P(ProjectFileErrors, NameFileLineAndKey) {
    // A try block is used because the messages have to be read from the exception; reaching FAIL
    // means that the text was accepted.
    try {
        parse_project(GetParam().text, "p/quench.toml");
        FAIL() << "accepted";
    } catch (const ProjectError& e) {
        // Stops the test before front() would be called on an empty list.
        ASSERT_FALSE(e.messages().empty());
        EXPECT_EQ(e.messages().front(), GetParam().message);
    }
}

// Messages start with file:line:column, both counted from 1, and point at the offending key: the
// padding indented by two spaces is at 5:3, and 'atlases' at 5:2, just after its bracket.
// Something missing is reported at the nearest thing that exists, the header when `name` is absent
// and the name's line when `inputs` or `output` is. With no atlas at all there is no place to
// give, so only the file is named.
const BadCase kBadCases[] = {
    {"syntax", "[[atlas]]\nname = \"a\"\ninputs = [\"x\"\n",
     "p/quench.toml:3:15: Error while parsing array: encountered end-of-file"},
    {"unknown_top_key", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlases]\n",
     "p/quench.toml:5:2: unknown key 'atlases' (expected [defaults] or [[atlas]])"},
    {"no_atlas", "[defaults]\npadding = 1\n", "p/quench.toml: no [[atlas]] table: nothing to build"},
    {"atlas_not_a_list", "atlas = 3\n", "p/quench.toml:1:1: 'atlas' expects a list of tables ([[atlas]])"},
    {"missing_name", "[[atlas]]\ninputs='x'\noutput='o'\n", "p/quench.toml:1:1: an [[atlas]] without 'name'"},
    {"missing_inputs", "[[atlas]]\nname='a'\noutput='o'\n", "p/quench.toml:2:1: atlas 'a' has no 'inputs'"},
    {"missing_output", "[[atlas]]\nname='a'\ninputs='x'\n",
     "p/quench.toml:2:1: atlas 'a' has no 'output' (nor does [defaults])"},
    {"name_type", "[[atlas]]\nname=1\ninputs='x'\noutput='o'\n", "p/quench.toml:2:1: 'name' expects a string"},
    {"name_path", "[[atlas]]\nname='a/b'\ninputs='x'\noutput='o'\n",
     "p/quench.toml:2:1: 'name' expects a file name without '/', not 'a/b'"},
    {"name_twice", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[[atlas]]\nname='a'\ninputs='y'\noutput='o'\n",
     "p/quench.toml:6:1: atlas name 'a' is used twice"},
    {"inputs_type", "[[atlas]]\nname='a'\ninputs=[1]\noutput='o'\n",
     "p/quench.toml:3:1: 'inputs' expects a string or a list of strings"},
    {"option_type", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n  padding = { x = 1 }\n",
     "p/quench.toml:5:3: 'padding' expects a boolean, a number, a string or a list of numbers and strings"},
    {"atlas_key_in_defaults", "[defaults]\ninputs='x'\n[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n",
     "p/quench.toml:2:1: 'inputs' belongs in an [[atlas]], not in [defaults]"},
    {"unknown_sprite_setting", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.sprites.'s.png']\npivott=[0,0]\n",
     "p/quench.toml:6:1: unknown sprite setting 'pivott' (expected pivot, borders, trim or extrude)"},
    {"pivot_shape", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.sprites.'s.png']\npivot=[0.5]\n",
     "p/quench.toml:6:1: 'pivot' expects X,Y as fractions of the sprite size (0,0 top-left, 0.5,0.5 the centre), "
     "each within -1000..1000, or none, not [0.5]"},
    {"borders_negative", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.folders.f]\nborders=[1,2,-3,4]\n",
     "p/quench.toml:6:1: 'borders' expects LEFT,TOP,RIGHT,BOTTOM in pixels 0..65536 (or one for all four), or none, "
     "not [1, 2, -3, 4]"},
    {"trim_value", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.folders.f]\ntrim='tight'\n",
     "p/quench.toml:6:1: 'trim' expects none, trim or crop, not 'tight'"},
    {"extrude_range", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.folders.f]\nextrude=65\n",
     "p/quench.toml:6:1: 'extrude' expects an integer from 0 to 64, not 65"},
    {"folders_type", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\nfolders='f'\n",
     "p/quench.toml:5:1: 'folders' expects a table keyed by folder path"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProjectFileErrors, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& c) { return std::string(c.param.what); });

TEST(ProjectFile, ListsEveryProblemAndReadsFiles) {
    try {
        // Parsing must go on past the first mistake and collect the rest, so that one exception
        // carries them all; stopping early could not reach four messages.
        parse_project("[[atlas]]\nname=1\n[[atlas]]\nname='b'\n", "q.toml");
        FAIL();
    } catch (const ProjectError& e) {
        EXPECT_GE(e.messages().size(), 4u);  // name type, inputs and output twice
    }
    const quench::test::TempFolder folder("project");
    // A file that cannot be read raises the same exception type as a malformed one, so a caller
    // needs one handler for both.
    EXPECT_THROW(load_project(folder.path / "missing.toml"), ProjectError);
    quench::test::write_file(folder.path / "quench.toml", "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n");
    EXPECT_EQ(load_project(folder.path / "quench.toml").atlases.at(0).output, folder.path / "o");
}

// One syntax per key: a TOML value at atlas level sets what the same option
// sets on the command line, and a folder's or sprite's key takes the same
// values as the atlas's option of that name (arrays and the string form).
TEST(ProjectFile, KeysTakeTheCommandLineValuesAsTomlOrText) {
    namespace pack = quench::tool::pack;
    // Each row gives one setting in two spellings. The key must be in the pack option table,
    // because the loop dereferences what find_option returns.
    const struct {
        const char* key;
        const char* toml;  // as the project writes it
        const char* text;  // as --key takes it
    } cases[] = {
        {"pivot", "[0.5, 1.0]", "0.5,1"},   // a pair as an array
        {"pivot", "\"0.25,0\"", "0.25,0"},  // ... or as its text
        {"nine-slice", "[1, 2, 3, 4]", "1,2,3,4"},
        {"nine-slice", "4", "4,4,4,4"},  // one number for all four
        {"max-size", "[1024, 512]", "1024x512"},
        {"max-size", "256", "256"},
        {"scale", "[1, 0.5]", "1,0.5"},  // a list as an array
        {"maps", "[\"_n\", \"_e\"]", "_n,_e"},
        {"maps", "[]", "none"},
        {"padding", "3", "3"},
        {"padding", "\"3\"", "3"},
        {"rotate", "true", "true"},
        {"png-level", "12", "12"},
        {"prefix", "\"a,b\"", "a,b"},  // text is never cut at commas
    };
    for (const auto& c : cases) {
        const std::string file =
            std::string("[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n") + c.key + " = " + c.toml + "\n";
        const Project project = parse_project(file, "q.toml");
        // Two settings objects start out equal; one receives the parsed TOML value, the other the
        // command-line text.
        pack::PackSettings fromToml;
        const pack::PackOption& row = *quench::tool::find_option(pack::pack_options(), c.key);
        // at(0) is the row's key, since the name, inputs and output written before it are not
        // stored as options. If the key had not been recorded, at() would throw instead of reading
        // past the end.
        quench::tool::apply_option(row, fromToml, project.atlases[0].options.at(0).value);
        pack::PackSettings fromText;
        pack::apply_pack_option(fromText, c.key, std::string_view(c.text));
        // Compares the values as the option itself reads them back, so [1024, 512] and "1024x512"
        // must be the same setting and not merely both be accepted.
        EXPECT_EQ(row.get(fromToml), row.get(fromText)) << c.key << " = " << c.toml;
    }
    // A sprite's keys: the atlas's syntax and the option's range.
    const Project p = parse_project(
        "[[atlas]]\nname='a'\ninputs='x'\noutput='o'\npivot = [0.5, 1.0]\n"
        "[atlas.sprites.'s.png']\npivot = \"0,1\"\nborders = 2\n[atlas.sprites.'t.png']\npivot = [1, 0.5]\n",
        "q.toml");
    // Rule 0 is 's.png', whose pivot is given as text, and rule 1 is 't.png', whose pivot is an
    // array; both end as a pair of doubles.
    EXPECT_EQ(p.atlases[0].rules.at(0).settings.pivot, (std::array<double, 2>{0, 1}));
    // One number stands for all four sides, so borders = 2 becomes 2, 2, 2, 2.
    EXPECT_EQ(p.atlases[0].rules.at(0).settings.borders, (std::array<int32_t, 4>{2, 2, 2, 2}));
    EXPECT_EQ(p.atlases[0].rules.at(1).settings.pivot, (std::array<double, 2>{1, 0.5}));
    // The planned atlas keeps its own pivot; the different pivots of the two sprites stay in their
    // rules.
    EXPECT_EQ(plan_atlas(p, p.atlases[0], "test").settings.pivot, (pack::formats::Pivot{0.5, 1.0}));
    // Each value breaks a limit: 5000 lies outside -1000..1000 in both spellings, 65 is one above
    // the largest extrude, and borders takes one number or four, not two.
    for (const char* bad : {"pivot = [5000, 0]", "pivot = \"5000,0\"", "extrude = 65", "borders = [1, 2]"}) {
        EXPECT_THROW(
            parse_project(
                std::string("[[atlas]]\nname='a'\ninputs='x'\noutput='o'\n[atlas.sprites.'s.png']\n") + bad + "\n",
                "q.toml"),
            ProjectError)
            << bad;
    }
    // A list is the elements of one value, never several values in turn.
    const Project twice = parse_project("[[atlas]]\nname='a'\ninputs='x'\noutput='o'\npadding = [1, 2]\n", "q.toml");
    // The parser accepts [1, 2], because a list of numbers is a valid shape for an option. The
    // error comes only when plan_atlas applies it to padding, which takes a single value.
    EXPECT_THROW(plan_atlas(twice, twice.atlases[0], "test"), ProjectError);
}

TEST(InputPatterns, GlobMatching) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    } cases[] = {
        {"*.png", "a.png", true},           {"*.png", "d/a.png", false},  // '*' stays inside one component
        {"d/*.png", "d/a.png", true},       {"**/*.png", "a.png", true},  // "**" matches no folder too
        {"**/*.png", "x/y/a.png", true},    {"x/**", "x/y/a.png", true},      {"x/**/a.png", "x/a.png", true},
        {"x/**/b.png", "x/y/a.png", false}, {"run_?.png", "run_1.png", true}, {"run_[0-3].png", "run_4.png", false},
    };
    for (const Case& c : cases) EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " ~ " << c.path;
}

TEST(InputPatterns, FoldersGlobsAndExclusions) {
    const quench::test::TempFolder folder("inputs");
    const fs::path base = folder.path;
    // The tree has a file for each way of being left out: b_wip.png and old/w.png by exclusion,
    // note.txt because it is no PNG, and z.PNG because the glob asks for lower case.
    for (const char* f : {"art/ui/a.png", "art/ui/b_wip.png", "art/ui/sub/c.png", "art/ui/note.txt", "art/fx/1/x.png",
                          "art/fx/2/y.png", "art/fx/2/z.PNG", "art/fx/old/w.png", "logo.png"}) {
        fs::create_directories((base / f).parent_path());
        // Empty files are enough, as inputs are resolved by name without decoding an image.
        quench::test::write_file(base / f, "");
    }
    // The order matters below, since the resolved files follow the order of the inputs. The
    // exclusion "*_wip.png" has no slash and still reaches art/ui/b_wip.png.
    const std::vector<std::string> inputs{"art/ui", "art/fx/*/*.png", "logo.png", "art/missing/*.png"};
    const std::vector<std::string> exclude{"*_wip.png", "art/fx/old/**"};
    const ResolvedInputs r = resolve_inputs(base, inputs, exclude);
    std::vector<std::string> names, paths;
    for (const auto& f : r.list.files) {
        names.push_back(f.name);
        // Made relative to the temporary folder, whose location varies, and written with forward
        // slashes so that plain strings can be compared.
        paths.push_back(f.path.lexically_relative(base).generic_string());
    }
    // The folder names frames below itself; the glob below its first wildcard.
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "sub/c.png", "1/x.png", "2/y.png", "logo.png"}))
        << "a glob is case-sensitive, as in a shell";
    // The shortened name "1/x.png" does not shorten the path, which still leads to the real file.
    EXPECT_EQ(paths[2], "art/fx/1/x.png");
    EXPECT_TRUE(r.list.errors.empty());
    std::vector<std::string> folders;
    for (const auto& f : r.folders) folders.push_back(f.lexically_relative(base).generic_string());
    // Every searched folder, and the missing one a glob waits for.
    const std::vector<std::string> expected{"art/ui",   "art/ui/sub", "art/fx",     "art/fx/1",
                                            "art/fx/2", "art/fx/old", "art/missing"};
    // art/fx/old is listed although its only file is excluded, while logo.png, named directly,
    // adds no folder.
    EXPECT_EQ(folders, expected);
}

}  // namespace
