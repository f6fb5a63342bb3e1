// The tool under bad input, run as a process: truncated, corrupt, empty,
// oversized (a small file whose header claims a huge image) and non-PNG files,
// missing and unreadable folders, and an output folder that cannot be written.
// Every case must end with exit status 1 and an "error:" line naming the file;
// `pack` must leave no half-written output and keep existing outputs untouched.
// Under the sanitize preset the tool is built with ASan, so a leak or an
// overrun on any of these paths fails the run too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/image.hpp"

#ifdef QUENCH_TOOL_PATH

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int status = -1;
    std::string err;
};

std::string Quoted(const std::string& s) {
    std::string q(1, '\'');
    for (char c : s) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

ToolRun Tool(const std::vector<std::string>& args, const fs::path& dir) {
    std::string command = Quoted(QUENCH_TOOL_PATH);
    for (const auto& a : args) {
        command.push_back(' ');
        command.append(Quoted(a));
    }
    const fs::path err = dir / "stderr.txt";
    command.append(" >/dev/null 2>");
    command.append(Quoted(err.string()));
    const int raw = std::system(command.c_str());
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), Slurp(err)};
}

fs::path Scratch(const std::string& name) {
    static int calls = 0;
    const fs::path dir = fs::path(testing::TempDir()) /
                         ("quench_bad_" + name + "_" + std::to_string(::getpid()) + "_" + std::to_string(++calls));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string GoodPng() {
    quench::tool::Image image{3, 2, std::vector<Color32>(6, Color32{10, 20, 30, 255})};
    const auto bytes = quench::tool::encode_png(image);
    return std::string(bytes.begin(), bytes.end());
}

// A valid header that claims width x height, with a tiny IDAT: the image a
// decoder would allocate is what a crafted file exhausts memory with.
std::string BombPng(uint32_t width, uint32_t height) {
    std::string png = GoodPng();
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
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
        const fs::path dir = Scratch("file");
        Write(dir / "good.png", GoodPng());
        Write(dir / bad.name, bad.bytes);
        const fs::path out = dir / "out";
        std::vector<std::string> args{command};
        args.insert(args.end(), bad.extra.begin(), bad.extra.end());
        args.push_back((dir / "good.png").string());
        args.push_back((dir / bad.name).string());
        if (command == "pack") {
            fs::create_directories(out);
            Write(out / "atlas.png", "old page");
            Write(out / "atlas.json", "old data");
            args.insert(args.end(), {"-o", out.string()});
        }
        const ToolRun run = Tool(args, dir);
        EXPECT_EQ(run.status, 1) << bad.name << ": " << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << bad.name << ": " << run.err;
        EXPECT_NE(run.err.find(bad.name), std::string::npos) << bad.name << ": " << run.err;
        if (command == "pack") {
            EXPECT_EQ(Slurp(out / "atlas.png"), "old page") << bad.name;
            EXPECT_EQ(Slurp(out / "atlas.json"), "old data") << bad.name;
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
            EXPECT_EQ(left.size(), 2u) << bad.name << ": something was left in the output folder";
        }
        fs::remove_all(dir);
    }
}

// Inputs that are not there or cannot be listed: a missing path, and a path
// through a regular file (refused even to root, unlike permission bits).
TEST_P(BadInput, MissingAndUnreadableFoldersAreErrors) {
    const std::string command = GetParam();
    const fs::path dir = Scratch("folder");
    Write(dir / "plain_file", "x");
    for (const fs::path& input : {dir / "missing_folder", dir / "plain_file" / "inside"}) {
        std::vector<std::string> args{command, input.string()};
        if (command == "pack") args.insert(args.end(), {"-o", (dir / "out").string()});
        const ToolRun run = Tool(args, dir);
        EXPECT_EQ(run.status, 1) << input << ": " << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(input.filename().string()), std::string::npos) << run.err;
        if (command == "pack") {
            EXPECT_FALSE(fs::exists(dir / "out")) << "output created for a failed run";
        }
    }
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Commands, BadInput, testing::Values("rects", "pack"));

// An output folder that cannot be made or written: under a regular file (fails
// even for root), and an output name taken by a folder, which the final rename
// cannot replace. The error names the path; nothing is left behind.
TEST(BadOutput, UnwritableOutputIsAnErrorAndLeavesNothing) {
    const fs::path dir = Scratch("output");
    Write(dir / "good.png", GoodPng());
    Write(dir / "plain_file", "x");
    {
        const fs::path out = dir / "plain_file" / "out";
        const ToolRun run = Tool({"pack", (dir / "good.png").string(), "-o", out.string()}, dir);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("plain_file"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(dir / "plain_file"), "x");
    }
    {
        const fs::path out = dir / "taken";
        fs::create_directories(out / "atlas.png");  // a folder where the page must go
        Write(out / "atlas.json", "old data");
        const ToolRun run = Tool({"pack", (dir / "good.png").string(), "-o", out.string()}, dir);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("error:"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("atlas"), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(out / "atlas.json"), "old data");
        EXPECT_TRUE(fs::is_directory(out / "atlas.png"));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left.size(), 2u) << "temporary files were left in the output folder";
    }
    fs::remove_all(dir);
}

// A limit of 0 or a negative one is a usage error, not a silent default.
TEST(BadOutput, LimitOptionsRefuseValuesOutOfRange) {
    const fs::path dir = Scratch("limits");
    for (const char* option : {"--max-image-side", "--max-image-pixels"})
        for (const char* value : {"0", "-5", "x"}) {
            const ToolRun run = Tool({"rects", option, value, (dir / "a.png").string()}, dir);
            EXPECT_EQ(run.status, 2) << option << " " << value << ": " << run.err;
        }
    fs::remove_all(dir);
}

}  // namespace

#endif  // QUENCH_TOOL_PATH
