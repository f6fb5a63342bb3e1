// Inputs as a hostile user would give them: link cycles, FIFOs and devices
// behind .png names, decompression bombs, names that are not text, inputs
// that the output would replace, and a library named by a bare file name.
// Every run has a timeout, so a hang fails the test instead of stopping it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "support/temp_folder.hpp"
#include "support/tool_process.hpp"

#ifdef QUENCH_TOOL_PATH

namespace {

namespace fs = std::filesystem;
using quench::test::read_file;
using quench::test::run_tool;
using quench::test::RunOptions;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::test::write_file;

std::string sprite(uint8_t seed) {
    quench::tool::Image image{3, 2, std::vector<Color32>(6, Color32{seed, 10, 20, 255})};
    const std::vector<uint8_t> png = quench::tool::encode_png(image);
    return {png.begin(), png.end()};
}

RunOptions with_timeout(const fs::path& cwd = {}) {
    RunOptions options;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(20);
    return options;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path());
    return out;
}

// A folder that links to itself twice: the search ends, lists the sprite once
// and warns once per link.
TEST(Inputs, LinkCyclesEndWithOneWarningPerLink) {
    const TempFolder tmp("cycle");
    const fs::path d = tmp.path / "d";
    fs::create_directories(d / "sub");
    write_file(d / "a.png", sprite(1));
    write_file(d / "sub" / "b.png", sprite(2));
    fs::create_directory_symlink(".", d / "s1");
    fs::create_directory_symlink("..", d / "sub" / "up");
    for (const char* command : {"rects", "pack"}) {
        std::vector<std::string> args{command, d.string()};
        if (std::string(command) == "pack") args.insert(args.end(), {"-o", (tmp.path / "out").string()});
        const ToolRun run = run_tool(args, with_timeout());
        ASSERT_FALSE(run.timed_out) << command;
        EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err;
        EXPECT_EQ(count(run.err, "warning: " + (d / "s1").string() + ": not followed"), 1u) << run.err;
        EXPECT_EQ(count(run.err, "warning: " + (d / "sub" / "up").string() + ": not followed"), 1u) << run.err;
        EXPECT_EQ(count(run.err, "warning:"), 2u) << run.err;
        if (std::string(command) == "rects") {
            EXPECT_EQ(count(run.out, "a.png"), 1u) << run.out;
            EXPECT_EQ(count(run.out, "b.png"), 1u) << run.out;
        }
    }
    const auto data = nlohmann::json::parse(read_file(tmp.path / "out" / "atlas.json"));
    EXPECT_EQ(data["frames"].size(), 2u);
}

// FIFOs, devices and sockets behind .png names are refused by name without a
// blocking open, whether found in a folder or given directly; the good file
// is still reported by rects.
TEST(Inputs, OnlyRegularFilesAreRead) {
    const TempFolder tmp("special");
    const fs::path d = tmp.path / "d";
    fs::create_directories(d);
    write_file(d / "good.png", sprite(3));
    ASSERT_EQ(::mkfifo((d / "fifo.png").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", tmp.path / "zero.png");
    fs::create_symlink("/dev/urandom", tmp.path / "random.png");
    struct Case {
        std::vector<std::string> args;
        std::string named;
        std::string kind;
    } cases[] = {
        {{"rects", d.string()}, (d / "fifo.png").string(), "a FIFO"},
        {{"rects", (d / "fifo.png").string(), (d / "good.png").string()}, (d / "fifo.png").string(), "a FIFO"},
        {{"rects", "zero.png", (d / "good.png").string()}, "zero.png", "a character device"},
        {{"rects", "random.png", (d / "good.png").string()}, "random.png", "a character device"},
        {{"pack", d.string(), "-o", (tmp.path / "out").string()}, (d / "fifo.png").string(), "a FIFO"},
        {{"pack", "zero.png", (d / "good.png").string(), "-o", (tmp.path / "out").string()},
         "zero.png",
         "a character device"},
    };
    for (const Case& c : cases) {
        RunOptions options = with_timeout(tmp.path);
        options.address_space = uint64_t{1} << 30;  // /dev/zero read whole would exceed it
#if defined(__SANITIZE_ADDRESS__)
        options.address_space = 0;  // the sanitizer's shadow memory needs more address space
#endif
        const ToolRun run = run_tool(c.args, options);
        ASSERT_FALSE(run.timed_out) << c.args[1];
        EXPECT_EQ(run.exit_code, 1) << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find("error: " + c.named + ": not a regular file (" + c.kind + ")"), std::string::npos)
            << run.err;
        if (c.args[0] == "rects") {
            EXPECT_NE(run.out.find("good.png"), std::string::npos) << run.out;
        }
    }
    EXPECT_FALSE(fs::exists(tmp.path / "out"));
}

// A PNG of `side` x `side` transparent pixels in a few hundred kilobytes.
std::string bomb(uint32_t side) {
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const char* type, const std::string& data) {
        auto put32 = [&](uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) png += char(v >> s);
        };
        put32(static_cast<uint32_t>(data.size()));
        const std::string body = type + data;
        png += body;
        put32(static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    for (uint32_t v : {side, side})
        for (int s = 24; s >= 0; s -= 8) ihdr += char(v >> s);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, 1);
    const std::vector<uint8_t> row(1 + std::size_t{side} * 4, 0);
    std::string idat;
    std::vector<uint8_t> buffer(1 << 16);
    for (uint32_t y = 0; y <= side; ++y) {
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = y < side ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < side ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", idat);
    chunk("IEND", "");
    return png;
}

// Five 8192x8192 bombs, each within the per-image limit: their total is
// refused from the headers, before anything is decoded, under a memory cap
// that decoding two of them at once would break.
TEST(Inputs, TheTotalPixelBudgetIsCheckedBeforeDecoding) {
    const TempFolder tmp("bomb");
    const fs::path d = tmp.path / "d";
    fs::create_directories(d);
    write_file(d / "bomb0.png", bomb(8192));
    for (int i = 1; i < 5; ++i) fs::create_hard_link(d / "bomb0.png", d / ("bomb" + std::to_string(i) + ".png"));
    RunOptions options = with_timeout();
    options.address_space = uint64_t{768} << 20;
#if defined(__SANITIZE_ADDRESS__)
    options.address_space = 0;
#endif
    const ToolRun run = run_tool(
        {"pack", d.string(), "-o", (tmp.path / "out").string(), "--threads", "2", "--max-total-pixels", "300000000"},
        options);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(
        run.err.find("error: the inputs hold 335544320 pixels (1.2 GiB as RGBA), more than the budget of 300000000 "
                     "(--max-total-pixels 300000000); the largest is " +
                     (d / "bomb0.png").string()),
        std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("out of memory"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tmp.path / "out"));

    // Within the budget the same files are packed (they trim to nothing).
    const ToolRun within = run_tool(
        {"pack", (d / "bomb0.png").string(), "-o", (tmp.path / "out").string(), "--threads", "2"}, with_timeout());
    EXPECT_EQ(within.exit_code, 0) << within.err;
}

// File names that are not UTF-8 cannot be frame names: pack refuses them by
// name, escaped, before writing anything; rects --json reports them as errors
// and still lists every other file.
TEST(Inputs, NamesThatAreNotTextAreErrors) {
    const TempFolder tmp("names");
    const fs::path d = tmp.path / "d";
    fs::create_directories(d);
    write_file(d / "good.png", sprite(4));
    write_file(d / "bad\xff.png", sprite(5));
    write_file(d / "bad\xfe.png", sprite(6));

    const ToolRun pack = run_tool({"pack", d.string(), "-o", (tmp.path / "out").string()}, with_timeout());
    EXPECT_EQ(pack.exit_code, 1) << pack.err;
    for (const char* escaped : {"bad\\xff.png", "bad\\xfe.png"})
        EXPECT_NE(pack.err.find("error: " + d.string() + "/" + escaped + ": the file name is not valid UTF-8"),
                  std::string::npos)
            << pack.err;
    EXPECT_FALSE(fs::exists(tmp.path / "out"));

    const ToolRun rects = run_tool({"rects", "--json", d.string()}, with_timeout());
    EXPECT_EQ(rects.exit_code, 1) << rects.err;
    const auto json = nlohmann::json::parse(rects.out);
    ASSERT_EQ(json["images"].size(), 1u) << rects.out;
    EXPECT_EQ(json["images"][0]["file"], (d / "good.png").string());
    ASSERT_EQ(json["errors"].size(), 2u) << rects.out;
    EXPECT_EQ(json["errors"][0]["file"], d.string() + "/bad\\xfe.png");
    EXPECT_EQ(json["errors"][1]["file"], d.string() + "/bad\\xff.png");
    EXPECT_EQ(json["errors"][0]["reason"], "the file name is not valid UTF-8");
}

// The output never replaces an input, and never becomes one.
TEST(Inputs, InputsAreNeverOutputs) {
    const TempFolder tmp("in-out");
    const fs::path d = tmp.path / "d";
    fs::create_directories(d);
    write_file(d / "a.png", sprite(7));
    write_file(d / "b.png", sprite(8));

    // A sprite named like the atlas, packed into its own folder: refused, naming both.
    write_file(d / "atlas.png", sprite(9));
    const auto before = snapshot(d);
    const ToolRun refused = run_tool({"pack", d.string(), "-o", d.string()}, with_timeout());
    EXPECT_EQ(refused.exit_code, 1) << refused.err;
    EXPECT_NE(refused.err.find("error: " + (d / "atlas.png").string() + ": an input, which the output " +
                               (d / "atlas.png").string() + " would replace"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(snapshot(d), before);
    fs::remove(d / "atlas.png");

    // The tool's own output is not an input on the next run, in the folder or below it.
    for (const fs::path& out : {d, d / "out"}) {
        for (const char* name : {"atlas.png", "atlas.json", ".quench-manifest"}) fs::remove(d / name);
        ASSERT_EQ(run_tool({"pack", d.string(), "-o", out.string()}, with_timeout()).exit_code, 0);
        const auto first = snapshot(out);
        const ToolRun again = run_tool({"pack", d.string(), "-o", out.string()}, with_timeout());
        EXPECT_EQ(again.exit_code, 0) << again.err;
        EXPECT_EQ(snapshot(out), first) << out;
        EXPECT_EQ(nlohmann::json::parse(read_file(out / "atlas.json"))["frames"].size(), 2u) << out;
    }
}

TEST(Inputs, NoPngFilesNamesTheArguments) {
    const TempFolder tmp("none");
    fs::create_directories(tmp.path / "x.png");
    fs::create_directories(tmp.path / "y");
    for (const char* command : {"rects", "pack"}) {
        std::vector<std::string> args{command, "x.png", "y"};
        if (std::string(command) == "pack") args.insert(args.end(), {"-o", "out"});
        const ToolRun run = run_tool(args, with_timeout(tmp.path));
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("error: no PNG files in 'x.png' and 'y'"), std::string::npos) << run.err;
    }
}

// --library takes a path as written: a bare name is the file in the current
// folder, never a library found on the system's search path.
TEST(Inputs, LibraryIsAPathAsWritten) {
    const TempFolder tmp("library");
    fs::copy_file(QUENCH_LIBRARY_PATH, tmp.path / "q.so");
    const ToolRun found = run_tool({"info", "--library", "q.so"}, with_timeout(tmp.path));
    EXPECT_EQ(found.exit_code, 0) << found.err;
    EXPECT_NE(found.out.find("q.so"), std::string::npos);
    const ToolRun system = run_tool({"info", "--library", "libc.so.6"}, with_timeout(tmp.path));
    EXPECT_EQ(system.exit_code, 1) << system.out;
    EXPECT_NE(system.err.find("'libc.so.6'"), std::string::npos) << system.err;
    EXPECT_NE(system.err.find("./libc.so.6"), std::string::npos) << system.err;
}

}  // namespace

#endif  // QUENCH_TOOL_PATH
