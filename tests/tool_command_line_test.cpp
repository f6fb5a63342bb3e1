// Every command reads its arguments the same way: the whole line is read, so
// a usage error anywhere exits 2 with the error and the short usage even
// after -h; -h alone prints the help and exits 0 even where the command
// needs operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

using quench::test::run_tool;
using quench::test::TempFolder;
using quench::test::ToolRun;

const char* const kCommands[] = {"pack", "build", "clean", "init", "rects", "info"};

TEST(EveryCommand, HelpAndUsageErrorsTakeOneShape) {
    const TempFolder folder("command-line");
    for (const std::string command : kCommands) {
        const std::string usage = "usage: quench " + command;
        const ToolRun help = run_tool({command, "-h"}, folder.path);
        EXPECT_EQ(help.exit_code, 0) << command << help.err;
        EXPECT_TRUE(help.out.starts_with(usage)) << command << help.out;
        EXPECT_EQ(help.err, "") << command;
        EXPECT_EQ(run_tool({command, "--help"}, folder.path).out, help.out) << command;
        const struct {
            std::vector<std::string> args;
            std::string error;
        } usageErrors[] = {
            {{"-h", "--bogus"}, "error: unknown option '--bogus'"},
            {{"--bogus", "-h"}, "error: unknown option '--bogus'"},
            {{"-h", "--help=yes"}, "error: unknown option '--help=yes'"},  // a flag takes no value
        };
        for (const auto& c : usageErrors) {
            std::vector<std::string> args{command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun run = run_tool(args, folder.path);
            EXPECT_EQ(run.exit_code, 2) << command << " " << c.args[0] << " " << c.args[1];
            EXPECT_TRUE(run.err.starts_with(c.error)) << command << ": " << run.err;
            EXPECT_NE(run.err.find("\n" + usage), std::string::npos) << command << ": " << run.err;
            EXPECT_EQ(run.out, "") << command;
        }
    }
}

// pack's "-h --format" (the formats' conventions) reads the rest of the line too.
TEST(EveryCommand, HelpOnFormatsReadsTheWholeLine) {
    EXPECT_EQ(run_tool({"pack", "-h", "--format"}).exit_code, 0);
    const ToolRun run = run_tool({"pack", "-h", "--bogus", "--format"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.starts_with("error: unknown option '--bogus'")) << run.err;
}

#endif

}  // namespace
