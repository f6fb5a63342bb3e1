// The tool's command line as a newcomer meets it: `quench help`, suggestions
// for misspelt commands and options, --version, and --max-pages, which fails
// naming the page count rather than writing more pages than a game allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::run_tool;
using quench::test::TempFolder;
using quench::test::ToolRun;

// Runs the built tool as a separate process and judges it by exit code, stdout and stderr. A table
// of command lines feeds one parameterized test. The page-limit test is a chain instead: its first
// run packs without a limit, and the files it leaves give the page count that the later limits and
// the expected message are built from. The expectations keep exit code 1 for a job that failed and
// 2 for a command line that was rejected.
const std::string kSamples = std::string(QUENCH_SOURCE_DIR) + "/samples/sprites";

struct CommandCase {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // a line the output starts with, or "" for none expected
    const char* err;  // the first line of stderr, or "" for none
};

class CommandLine : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersANewcomer) {
    const ToolRun run = run_tool(GetParam().args);
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.out << run.err;
    // Only a prefix as long as the expected text is compared, so a usage line may be followed by
    // more help, and "quench " matches whatever version comes after it.
    EXPECT_EQ(run.out.substr(0, std::string(GetParam().out).size()), GetParam().out) << run.out;
    // Takes stderr up to and including its first newline, or all of it if there is none. A newline
    // is added to a non-empty expectation, so the message must end right there: for 'xyzzy' a
    // suggestion after the quoted word would fail. An empty `err` requires stderr to be empty.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') == std::string::npos ? run.err.size() : run.err.find('\n') + 1),
              std::string(GetParam().err) + (std::string(GetParam().err).empty() ? "" : "\n"))
        << run.err;
}

const CommandCase kCommandCases[] = {
    {"help", {"help"}, 0, "usage: quench <command> [options]\n", ""},
    {"help_command", {"help", "build"}, 0, "usage: quench build [options] [PROJECT] [ATLAS...]\n", ""},
    {"help_unknown_command", {"help", "bild"}, 2, "", "error: unknown command 'bild' (did you mean 'build'?)"},
    {"misspelt_command", {"pakc"}, 2, "", "error: unknown command 'pakc' (did you mean 'pack'?)"},
    {"misspelt_help", {"hlep"}, 2, "", "error: unknown command 'hlep' (did you mean 'help'?)"},
    {"far_command", {"xyzzy"}, 2, "", "error: unknown command 'xyzzy'"},
    {"misspelt_pack_option",
     {"pack", "--paddin", "2", "x"},
     2,
     "",
     "error: unknown option '--paddin' (did you mean '--padding'?)"},
    {"misspelt_option_with_value",
     {"pack", "--formt=spine", "x"},
     2,
     "",
     "error: unknown option '--formt=spine' (did you mean '--format'?)"},
    {"far_option", {"pack", "--bogus-thing", "x"}, 2, "", "error: unknown option '--bogus-thing'"},
    {"misspelt_build_option", {"build", "--wacth"}, 2, "", "error: unknown option '--wacth' (did you mean '--watch'?)"},
    {"misspelt_init_option",
     {"init", "--outptu", "x"},
     2,
     "",
     "error: unknown option '--outptu' (did you mean '--output'?)"},
    {"version", {"--version"}, 0, "quench ", ""},
    {"build_version", {"build", "--version"}, 0, "quench ", ""},
    {"clean_help", {"clean", "-h"}, 0, "usage: quench clean [options] [PROJECT] [ATLAS...]\n", ""},
};

// GoogleTest needs these names unique and made of letters, digits and underscores, so a new row's
// `what` must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& c) { return std::string(c.param.what); });

// The bundled sprites need three pages of 16x16 (the 23x31 hero does not fit:
// so 24x32 pages, where they take two).
TEST(MaxPages, FailsNamingTheCountAndWritesNothing) {
    const TempFolder folder("max-pages");
    ToolRun run = run_tool({"pack", kSamples, "-o", "out", "--max-size", "24x32"}, folder.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(fs::exists(folder.path / "out/atlas-1.png")) << run.out;
    // Pages are numbered from 0, so atlas-1 proves at least two and atlas-2 a third. Reading the
    // count from the files ties the expected message to what the packer really did.
    const int pages = fs::exists(folder.path / "out/atlas-2.png") ? 3 : 2;

    run = run_tool({"pack", kSamples, "-o", "limited", "--max-size", "24x32", "--max-pages", "1"}, folder.path);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "error: the sprites need " + std::to_string(pages) + " pages of up to 24x32, more than --max-pages 1\n");
    // Not even the first page may be left behind when the limit is exceeded.
    EXPECT_FALSE(fs::exists(folder.path / "limited/atlas-0.png"));
    // The limit is inclusive: a limit equal to the pages needed succeeds.
    run = run_tool({"pack", kSamples, "-o", "enough", "--max-size", "24x32", "--max-pages", std::to_string(pages)},
                   folder.path);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // A negative limit is refused as a bad command line, hence 2 and not 1.
    run = run_tool({"pack", kSamples, "-o", "x", "--max-pages", "-1"}, folder.path);
    EXPECT_EQ(run.exit_code, 2);

    // The same key in a project fails that atlas, naming it.
    fs::create_directories(folder.path / "p");
    quench::test::write_file(folder.path / "p/quench.toml",
                             "[[atlas]]\nname = \"all\"\ninputs = [\"" + kSamples +
                                 "\"]\noutput = \"out\"\nmax-size = \"24x32\"\nmax-pages = 1\n");
    run = run_tool({"build"}, folder.path / "p");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("more than --max-pages 1"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: all: not built"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder.path / "p/out"));
}

#endif  // QUENCH_TOOL_PATH

}  // namespace
