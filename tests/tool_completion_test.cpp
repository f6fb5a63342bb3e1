// The bash completion as a user's shell runs it: the script sourced in bash,
// asking the built tool for its option tables. Values of enumerated options,
// files for file options, folders for folder options, and atlas names and
// project files for `build`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::run_program;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::test::words_of;
using quench::test::write_file;

// Sources the completion script in a real bash, sets by hand the variables bash would set on Tab,
// calls the completion function and compares the COMPREPLY it fills with the expected words. The
// suite builds one small folder tree before its first test and the rows share it, so what a row
// expects depends on that tree as well as on its words: a file or atlas added there can change
// several rows.
struct CompletionCase {
    const char* what;
    std::vector<std::string> words;  // after "quench"; the last is the word being completed
    const char* offered;             // the completions, in any order
};

class Completion : public testing::TestWithParam<CompletionCase> {
protected:
    // Runs once for the suite. The files to be offered by name can stay empty, but the two project
    // files need real content: "ui" and "fx" come from quench.toml and "hud" from game.toml.
    static void SetUpTestSuite() {
        folder_ = new TempFolder("completion");
        const fs::path root = folder_->path;
        fs::create_directories(root / "art/ui");
        fs::create_directories(root / "sub");
        write_file(root / "art/ui/a.png", "");
        write_file(root / "icon.png", "");
        write_file(root / "notes.txt", "");
        write_file(root / "style.mustache", "");
        write_file(root / "quench.toml",
                   "[defaults]\noutput = \"out\"\n[[atlas]]\nname = \"ui\"\ninputs = [\"art/ui\"]\n[[atlas]]\nname = "
                   "\"fx\"\ninputs = [\"art\"]\n");
        write_file(root / "game.toml", "[[atlas]]\nname = \"hud\"\ninputs = [\"art\"]\noutput = \"out\"\n");
    }
    static void TearDownTestSuite() { delete folder_; }
    static TempFolder* folder_;
};

// Owned by the suite: null until SetUpTestSuite fills it, deleted after the last test.
TempFolder* Completion::folder_ = nullptr;

TEST_P(Completion, OffersWhatTheOptionTableSays) {
    std::string words = std::string("'") + QUENCH_TOOL_PATH + "'";
    // The quotes keep an empty last word as an array element of its own; a word must not contain a
    // single quote itself.
    for (const std::string& w : GetParam().words) words += " '" + w + "'";
    // COMP_CWORD is the index of the last word: for `pack --pad` the array holds the tool, "pack"
    // and "--pad", so it is 2.
    const std::string script = "source '" + std::string(QUENCH_SOURCE_DIR) +
                               "/share/quench.bash-completion'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _quench; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const ToolRun run = run_program({"/bin/bash", "-c", script}, folder_->path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Both sides are sorted but not made unique, so a completion offered twice fails.
    std::vector<std::string> offered = words_of(run.out), expected = words_of(GetParam().offered);
    std::sort(offered.begin(), offered.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(offered, expected) << run.out;
}

// Bash by default breaks words at '=' and ':', so `--trim=c` and `template:sty` are given here as
// the separate pieces the function would see.
const CompletionCase kCompletionCases[] = {
    {"commands", {""}, "pack build init clean rects info help -h --help --version"},
    {"help_command", {"help", "cl"}, "clean"},
    {"options", {"pack", "--pad"}, "--padding"},
    {"trim_modes", {"pack", "--trim", ""}, "none trim crop"},
    {"after_equals", {"pack", "--trim", "=", "c"}, "crop"},
    {"clear_transparent", {"pack", "--clear-transparent", ""}, "on off auto"},
    {"webp_quality_word", {"pack", "--webp-quality", ""}, "lossless"},
    {"number_offers_nothing", {"pack", "--padding", ""}, ""},
    {"format_template_needs_a_file", {"pack", "--format", "te"}, "template:"},
    {"template_file", {"pack", "--format", "template", ":", "sty"}, "style.mustache"},
    {"file_option", {"pack", "--report", "no"}, "notes.txt"},
    {"folder_option", {"pack", "-o", ""}, "art sub"},
    {"pack_inputs", {"pack", ""}, "art sub icon.png"},
    {"build_atlases_and_projects", {"build", ""}, "ui fx game.toml quench.toml art sub"},
    {"build_atlas", {"build", "--depfile", "d.d", "u"}, "ui"},
    {"atlases_of_a_named_project", {"build", "game.toml", ""}, "hud"},
    {"clean_atlases", {"clean", "f"}, "fx"},
    {"init_folders", {"init", ""}, "art sub"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Completion, testing::ValuesIn(kCompletionCases),
                         [](const testing::TestParamInfo<CompletionCase>& c) { return std::string(c.param.what); });

#endif  // QUENCH_TOOL_PATH

}  // namespace
