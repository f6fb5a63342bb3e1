// `quench info`, run as a separate process on the built library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quench/abi.h"
#include "support/tool_process.hpp"

namespace {

#ifdef QUENCH_TOOL_PATH

using quench::test::ToolRun;

// Runs the info subcommand in a child process against the built library and checks its exit code,
// stdout and stderr. One test parses the JSON output and checks its totals against each other, one
// looks for the same facts in the plain text, and one covers refused command lines and help. They
// all go through run_info, which puts the subcommand first, so the argument lists in the tests
// hold only what follows it.
ToolRun run_info(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    return quench::test::run_tool(args);
}

TEST(ToolInfo, JsonDecodesTheDebugTables) {
    const ToolRun run = run_info({"--json", "--library", QUENCH_LIBRARY_PATH});
    // Stops here with the tool's stderr shown; parsing the output of a failed run would only throw
    // a less useful JSON error.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);

    EXPECT_EQ(doc["library"]["soname"], QUENCH_LIBRARY_SONAME);
    EXPECT_EQ(doc["module0"]["version"], 131072);
    EXPECT_EQ(doc["module0"]["module_count"], 2);

    // The checks inside the loop run only for a matching name, so without these flags a missing
    // symbol would pass unnoticed.
    bool sawInitialize = false, sawAbortSlot = false;
    for (const auto& e : doc["exports"]) {
        if (e["name"] == QUENCH_SYM_INITIALIZE) {
            sawInitialize = true;
            EXPECT_EQ(e["kind"], "function");
            EXPECT_EQ(e["binding"], "global");
        }
        if (e["name"] == QUENCH_SYM_SLOT_ABORT) {
            sawAbortSlot = true;
            EXPECT_EQ(e["kind"], "data");
            EXPECT_EQ(e["size"], 8);
        }
    }
    EXPECT_TRUE(sawInitialize);
    EXPECT_TRUE(sawAbortSlot);

    const auto& modules = doc["modules"];
    ASSERT_EQ(modules.size(), 2u);
    const auto& m1 = modules[0];
    EXPECT_EQ(m1["module_id"], QUENCH_MODULE1_HASH);
    // Fatal, because methods[3] is read below and operator[] on a const JSON array does no range
    // check.
    ASSERT_EQ(m1["methods"].size(), 21u);
    EXPECT_EQ(m1["files"].size(), 6u);
    size_t points = 0;
    for (const auto& method : m1["methods"]) {
        points += method["sequence_points"].size();
        EXPECT_EQ(method["path"], m1["files"][method["file"].get<size_t>()]);
        EXPECT_EQ(method["id"].get<std::string>().size(), 32u);
    }
    // The sum over the methods must agree with the total that the module itself reports.
    EXPECT_EQ(points, 86u);
    EXPECT_EQ(m1["sequence_point_count"], 86);

    // Method 3's third record spans lines 326 to 330.
    const auto& p = m1["methods"][3]["sequence_points"][2];
    EXPECT_EQ(p["code_offset"], 47);
    EXPECT_EQ(p["start"]["line"], 326);
    EXPECT_EQ(p["start"]["column"], 17);
    EXPECT_EQ(p["end"]["line"], 330);
    EXPECT_EQ(p["end"]["column"], 87);

    EXPECT_EQ(modules[1]["method_count"], 0);
    EXPECT_TRUE(modules[1]["methods"].empty());
}

TEST(ToolInfo, TextNamesTheLibraryAndItsModules) {
    const ToolRun run = run_info({"--library", QUENCH_LIBRARY_PATH});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    for (const char* needle : {QUENCH_LIBRARY_SONAME, QUENCH_SYM_INITIALIZE, "21 methods, 6 files, 86 sequence points",
                               "Runtime/Export/NativeArray/NativeArray.cs", "326:17 - 330:87", QUENCH_MODULE2_HASH})
        EXPECT_NE(run.out.find(needle), std::string::npos) << needle;
}

TEST(ToolInfo, ErrorsAndUsage) {
    // Usage errors exit 2 with a short usage; a library that cannot be loaded exits 1.
    const struct {
        std::vector<std::string> args;
        int exit;
        const char* stderrHas;
    } cases[] = {
        {{"--frobnicate"}, 2, "usage: quench info"},
        {{"--library"}, 2, "usage: quench info"},
        {{"extra-argument"}, 2, "usage: quench info"},
        {{"--library", "/nonexistent/quench.so"}, 1, "error: "},
        {{"--json", "--library", QUENCH_SOURCE_DIR "/README.md"}, 1, "README.md"},
    };
    for (const auto& c : cases) {
        const std::string what = testing::PrintToString(c.args);
        const ToolRun run = run_info(c.args);
        EXPECT_EQ(run.exit_code, c.exit) << what;
        EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << what << ": " << run.err;
        // Failures leave stdout empty, even with --json, so a reader of the pipe never gets half a
        // document.
        EXPECT_TRUE(run.out.empty()) << what;
    }
    const ToolRun help = run_info({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("--json"), std::string::npos);
}

#endif  // QUENCH_TOOL_PATH

}  // namespace
