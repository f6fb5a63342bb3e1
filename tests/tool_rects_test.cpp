// `quench rects`, run as a process. Expected rectangles come from a plain
// scan of the decoded pixels, independent of the library's job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "support/tool_process.hpp"

#ifdef QUENCH_TOOL_PATH

namespace {

namespace fs = std::filesystem;

using quench::test::read_file;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::test::words_of;

// Runs `quench rects` as a process and checks its table, its JSON, its error lines and its exit
// codes. This helper puts the subcommand in front of the arguments, so the tests pass only what
// follows it. For the bundled sprites the expected rectangle is computed here by scanning decoded
// pixels, and both output forms are compared with it file by file, in sorted path order. The other
// tests build damaged files or wrong command lines and compare the messages.
ToolRun run_rects(std::vector<std::string> args) {
    args.insert(args.begin(), "rects");
    return quench::test::run_tool(args);
}

// {x, y, width, height} of the pixels with alpha above 0; width 0 when none.
std::array<int, 4> model_rect(const quench::tool::Image& image) {
    // The minimums start past the last column and row and the maximums at -1, so the first visible
    // pixel replaces all four.
    int min_x = image.width, min_y = image.height, max_x = -1, max_y = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.pixels[static_cast<std::size_t>(y) * image.width + x].a != 0) {
                min_x = std::min(min_x, x);
                max_x = std::max(max_x, x);
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
    // A maximum still at -1 means that no pixel was visible; without this return the width would
    // come out as -image.width.
    if (max_x < 0) return {0, 0, 0, 0};
    // Both ends are inclusive, hence the + 1: columns 5 to 17 and rows 3 to 28 give 13 by 26.
    return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

// Splits at newlines and drops them, so text ending in a newline yields no extra empty line, and a
// last line without one still counts.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const fs::path kSamples = fs::path(QUENCH_SOURCE_DIR) / "samples" / "sprites";

TEST(ToolRects, BundledSamplesMatchAPlainScan) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(kSamples))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    // Directory iteration has no fixed order, and the results are compared by index, so the files
    // are sorted into the order the tool must report them in.
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 6u);

    bool saw_empty = false, saw_full = false;
    // The expectations are the same for the three thread counts, so the setting may change neither
    // the results nor their order.
    for (const char* threads : {"0", "1", "3"}) {
        SCOPED_TRACE(std::string("--threads ") + threads);
        const ToolRun json_run = run_rects({"--json", "--threads", threads, kSamples.string()});
        ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
        EXPECT_EQ(json_run.err, "");
        const nlohmann::json doc = nlohmann::json::parse(json_run.out);
        ASSERT_EQ(doc["images"].size(), files.size());
        EXPECT_TRUE(doc["errors"].empty());

        const ToolRun table_run = run_rects({"--threads", threads, kSamples.string()});
        ASSERT_EQ(table_run.exit_code, 0) << table_run.err;
        const std::vector<std::string> rows = lines_of(table_run.out);
        // One header row and one row per file. The assertion ends the test here because rows[i +
        // 1] is read below.
        ASSERT_EQ(rows.size(), files.size() + 1) << table_run.out;
        EXPECT_EQ(words_of(rows[0]), (std::vector<std::string>{"file", "size", "x", "y", "width", "height"}));

        for (std::size_t i = 0; i < files.size(); ++i) {
            const quench::tool::Image image = quench::tool::decode_png_file(files[i]);
            const std::array<int, 4> want = model_rect(image);
            // Width 0 is how model_rect marks an image without visible pixels.
            const bool empty = want[2] == 0;
            saw_empty |= empty;
            // Set when the rectangle covers the entire image, for which visible pixels only have
            // to reach all four edges.
            saw_full |= want == std::array<int, 4>{0, 0, image.width, image.height};
            const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);

            const nlohmann::json& item = doc["images"][i];
            EXPECT_EQ(item["file"], files[i].string());
            EXPECT_EQ(item["width"], image.width);
            EXPECT_EQ(item["height"], image.height);
            EXPECT_EQ(item["empty"], empty) << files[i];
            // An image without visible pixels has a null rect in the JSON and the single word
            // "empty" in the table, in place of the four numbers.
            if (empty) {
                EXPECT_TRUE(item["rect"].is_null()) << files[i];
            } else {
                const nlohmann::json& r = item["rect"];
                EXPECT_EQ((std::array<int, 4>{r["x"], r["y"], r["width"], r["height"]}), want) << files[i];
            }

            std::vector<std::string> expected_row = {files[i].string(), size};
            if (empty) {
                expected_row.push_back("empty");
            } else {
                for (int v : want) expected_row.push_back(std::to_string(v));
            }
            EXPECT_EQ(words_of(rows[i + 1]), expected_row);
        }
    }
    // These two checks keep the special cases covered: if the samples lost their transparent
    // sprite, the empty branches above would no longer run and nothing else would fail.
    EXPECT_TRUE(saw_empty) << "the samples should include a fully transparent sprite";
    EXPECT_TRUE(saw_full) << "the samples should include a fully opaque sprite";
}

TEST(ToolRects, BadFilesAreNamedAndTheOthersStillReported) {
    const TempFolder scratch("rects");
    const fs::path& dir = scratch.path;
    // The prefixes a_ to d_ fix the sorted order, mixing good and bad files so that a failure is
    // followed by a file that must still be reported.
    fs::copy_file(kSamples / "hero.png", dir / "a_hero.png");
    fs::copy_file(kSamples / "crate.png", dir / "c_crate.png");
    const std::string hero = read_file(kSamples / "hero.png");
    // Half of a real PNG keeps its signature, so the expected reason is "truncated" and not "not a
    // PNG". The unnamed stream closes at the end of the statement, so the bytes are on disk before
    // the tool starts.
    std::ofstream(dir / "b_cut.png", std::ios::binary) << hero.substr(0, hero.size() / 2);
    // The .png ending gets this text file picked up from the folder; its content is what gets it
    // rejected.
    std::ofstream(dir / "d_notes.png") << "not an image\n";
    const std::string missing = (dir / "missing.png").string();

    const ToolRun table = run_rects({dir.string(), missing});
    // One bad file is enough for exit code 1, even though the good ones are still printed.
    EXPECT_EQ(table.exit_code, 1);
    EXPECT_EQ(lines_of(table.err),
              (std::vector<std::string>{"error: " + (dir / "b_cut.png").string() + ": truncated",
                                        "error: " + (dir / "d_notes.png").string() + ": not a PNG",
                                        "error: " + missing + ": unreadable: No such file or directory"}));
    const std::vector<std::string> rows = lines_of(table.out);
    // The header and the two readable images; a failed file gets no row in the table.
    ASSERT_EQ(rows.size(), 3u) << table.out;
    EXPECT_EQ(words_of(rows[1]),
              (std::vector<std::string>{(dir / "a_hero.png").string(), "23x31", "5", "3", "13", "26"}));
    EXPECT_EQ(words_of(rows[2]),
              (std::vector<std::string>{(dir / "c_crate.png").string(), "15x9", "0", "0", "15", "9"}));

    const ToolRun json = run_rects({"--json", dir.string(), missing});
    EXPECT_EQ(json.exit_code, 1);
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["images"].size(), 2u);
    // In JSON the same three failures are listed in the document, with file and reason as separate
    // fields and in the same order as the error lines.
    ASSERT_EQ(doc["errors"].size(), 3u);
    EXPECT_EQ(doc["errors"][0]["file"], (dir / "b_cut.png").string());
    EXPECT_EQ(doc["errors"][0]["reason"], "truncated");
    EXPECT_EQ(doc["errors"][2]["reason"], "unreadable: No such file or directory");
}

TEST(ToolRects, UsageErrorsExitTwoWithShortUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "error: no images given"},
        {{"--bogus", "x.png"}, "error: unknown option '--bogus'"},
        {{"x.png", "--threads"}, "error: --threads needs a value"},
        {{"--threads", "many", "x.png"}, "error: --threads expects an integer from 0 to 1024, not 'many'"},
        {{"--threads=-1", "x.png"}, "error: --threads expects an integer from 0 to 1024, not '-1'"},
    };
    for (const Case& c : cases) {
        const ToolRun run = run_rects(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.error;
        // A usage error leaves stdout empty; the message and the hint to run `quench rects -h`
        // both go to stderr.
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = lines_of(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.error);
        EXPECT_NE(run.err.find("quench rects -h"), std::string::npos) << run.err;
    }

    const ToolRun help = run_rects({"-h"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* option : {"--json", "--threads N", "--library PATH", "-h, --help"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    // "--" ends the options, so a file may start with a dash.
    const ToolRun dashed = run_rects({"--", "-odd.png"});
    // Exit code 1 and not 2 shows that "-odd.png" was taken as a file to open rather than as an
    // unknown option. The file must not exist where the test runs.
    EXPECT_EQ(dashed.exit_code, 1);
    EXPECT_EQ(dashed.err, "error: -odd.png: unreadable: No such file or directory\n");
}

TEST(ToolRects, AMissingLibraryIsAFailureNamingIt) {
    // The samples are readable, which leaves the library path as the reason for the failure.
    const ToolRun run = run_rects({"--library", "/nonexistent/lib.so", kSamples.string()});
    EXPECT_EQ(run.exit_code, 1);
    // rfind with position 0 looks only at the start of the text, so this tests that stderr begins
    // with "error: ".
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("/nonexistent/lib.so"), std::string::npos) << run.err;
}

}  // namespace

#endif  // QUENCH_TOOL_PATH
