// The tool under bad input, run as a process: truncated, corrupt, empty,
// oversized (a small file whose header claims a huge image) and non-PNG files,
// missing and unreadable folders, and an output folder that cannot be written.
// Every case must end with exit status 1 and an "error:" line naming the file;
// `pack` must leave no half-written output and keep existing outputs untouched.
// Under the sanitize preset the tool is built with ASan, so a leak or an
// overrun on any of these paths fails the run too.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "support/tool_process.hpp"

#ifdef QUENCH_TOOL_PATH

namespace {

namespace fs = std::filesystem;

using quench::test::read_file;
using quench::test::run_tool;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::test::write_file;

std::string GoodPng() {
    quench::tool::Image image{3, 2, std::vector<Color32>(6, Color32{10, 20, 30, 255})};
    const auto bytes = quench::tool::encode_png(image);
    return std::string(bytes.begin(), bytes.end());
}

// A valid header that claims width x height (at `depth` bits per sample),
// with a tiny IDAT: the image a decoder would allocate is what a crafted file
// exhausts memory with.
std::string BombPng(uint32_t width, uint32_t height, uint8_t depth = 8) {
    std::string png = GoodPng();
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    png[24] = static_cast<char>(depth);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

struct BadFile {
    const char* name;
    std::string bytes;
    std::vector<std::string> extra;  // options for the run
};

std::vector<BadFile> BadFiles() {
    const std::string good = GoodPng();
    std::string corrupt = good;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x40);
    return {
        {"truncated.png", good.substr(0, good.size() / 2), {}},
        {"header_only.png", good.substr(0, 33), {}},
        {"corrupt.png", corrupt, {}},
        {"empty.png", "", {}},
        {"text.png", "this is not an image\n", {}},
        {"signature_only.png", good.substr(0, 8), {}},
        {"bomb_side.png", BombPng(1u << 30, 1u << 30), {}},
        {"bomb_pixels.png", BombPng(16384, 16384), {}},
        // Within the default limits, over the ones given.
        {"over_limit.png", BombPng(4000, 4000), {"--max-image-pixels", "1000000"}},
        {"over_side.png", good, {"--max-image-side", "2"}},
    };
}

class BadInput : public testing::TestWithParam<const char*> {};

// rects: each bad file is named in an error, the good one is still reported.
TEST_P(BadInput, EveryBadFileIsAnErrorNamingIt) {
    const std::string command = GetParam();
    for (const BadFile& bad : BadFiles()) {
        const TempFolder scratch("bad-file");
        const fs::path& dir = scratch.path;
        write_file(dir / "good.png", GoodPng());
        write_file(dir / bad.name, bad.bytes);
        const fs::path out = dir / "out";
        std::vector<std::string> args{command};
        args.insert(args.end(), bad.extra.begin(), bad.extra.end());
        args.push_back((dir / "good.png").string());
        args.push_back((dir / bad.name).string());
        if (command == "pack") {
            fs::create_directories(out);
            write_file(out / "atlas.png", "old page");
            write_file(out / "atlas.json", "old data");
            args.insert(args.end(), {"-o", out.string()});
        }
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 1) << bad.name << ": " << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << bad.name << ": " << run.err;
        EXPECT_NE(run.err.find(bad.name), std::string::npos) << bad.name << ": " << run.err;
        if (command == "pack") {
            EXPECT_EQ(read_file(out / "atlas.png"), "old page") << bad.name;
            EXPECT_EQ(read_file(out / "atlas.json"), "old data") << bad.name;
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
            EXPECT_EQ(left.size(), 2u) << bad.name << ": something was left in the output folder";
        }
    }
}

// Inputs that are not there or cannot be listed: a missing path, and a path
// through a regular file (refused even to root, unlike permission bits).
TEST_P(BadInput, MissingAndUnreadableFoldersAreErrors) {
    const std::string command = GetParam();
    const TempFolder scratch("bad-folder");
    const fs::path& dir = scratch.path;
    write_file(dir / "plain_file", "x");
    for (const fs::path& input : {dir / "missing_folder", dir / "plain_file" / "inside"}) {
        std::vector<std::string> args{command, input.string()};
        if (command == "pack") args.insert(args.end(), {"-o", (dir / "out").string()});
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 1) << input << ": " << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(input.filename().string()), std::string::npos) << run.err;
        if (command == "pack") {
            EXPECT_FALSE(fs::exists(dir / "out")) << "output created for a failed run";
        }
    }
}

// Running out of memory while reading a file is that file's error, named like
// any other; a process limit makes the read buffer's allocation fail. ASan
// reserves far more address space than any such limit allows.
TEST_P(BadInput, OutOfMemoryWhileReadingNamesTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address-space limit cannot hold an ASan build";
#else
    const TempFolder scratch("out-of-memory");
    const fs::path& dir = scratch.path;
    fs::create_directories(dir / "in");
    // A header that claims a 16384x8192 image of 16-bit samples, whose
    // compressed data may take more than 1 GiB, and 1 GiB after it (sparse, so
    // nothing is stored): reading it needs a buffer of the file's size.
    write_file(dir / "in" / "big.png", BombPng(16384, 8192, 16));
    fs::resize_file(dir / "in" / "big.png", std::uintmax_t{1} << 30);
    std::vector<std::string> args = {GetParam(), "--threads", "1", (dir / "in").string()};
    if (std::string(GetParam()) == "pack") args.insert(args.end(), {"-o", (dir / "out").string()});
    const ToolRun run = quench::test::run_tool_with_address_space(uint64_t{256} << 20, args);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("error: " + (dir / "in" / "big.png").string() + ": too large: out of memory"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Commands, BadInput, testing::Values("rects", "pack"));

// An output folder that cannot be made or written: under a regular file (fails
// even for root), and an output name taken by a folder, which the final rename
// cannot replace. The error names the path; nothing is left behind.
TEST(BadOutput, UnwritableOutputIsAnErrorAndLeavesNothing) {
    const TempFolder scratch("bad-output");
    const fs::path& dir = scratch.path;
    write_file(dir / "good.png", GoodPng());
    write_file(dir / "plain_file", "x");
    {
        const fs::path out = dir / "plain_file" / "out";
        const ToolRun run = run_tool({"pack", (dir / "good.png").string(), "-o", out.string()});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("plain_file"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(dir / "plain_file"), "x");
    }
    {
        const fs::path out = dir / "taken";
        fs::create_directories(out / "atlas.png");  // a folder where the page must go
        write_file(out / "atlas.json", "old data");
        const ToolRun run = run_tool({"pack", (dir / "good.png").string(), "-o", out.string()});
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("atlas"), std::string::npos) << run.err;
        EXPECT_EQ(read_file(out / "atlas.json"), "old data");
        EXPECT_TRUE(fs::is_directory(out / "atlas.png"));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left.size(), 2u) << "temporary files were left in the output folder";
    }
}

// A limit of 0 or a negative one is a usage error, not a silent default.
TEST(BadOutput, LimitOptionsRefuseValuesOutOfRange) {
    const TempFolder scratch("bad-limits");
    const fs::path& dir = scratch.path;
    for (const char* option : {"--max-image-side", "--max-image-pixels"})
        for (const char* value : {"0", "-5", "x"}) {
            const ToolRun run = run_tool({"rects", option, value, (dir / "a.png").string()});
            EXPECT_EQ(run.exit_code, 2) << option << " " << value << ": " << run.err;
        }
}

}  // namespace

#endif  // QUENCH_TOOL_PATH
