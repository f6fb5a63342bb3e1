// The output commit under crashes, signals, failures and a second run: the
// real tool is driven with QUENCH_FAULT_INJECT, which stops it (SIGKILL,
// SIGINT, SIGTERM) or fails a call (EIO) at its Nth file operation in the
// output folder, for every N until a run gets through. Afterwards, and once a
// later run has recovered the folder, it must hold exactly the old set of
// files or exactly the new one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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
using quench::test::ToolProcess;
using quench::test::ToolRun;
using quench::test::write_file;

using Snapshot = std::map<std::string, std::string>;

// Every entry of the folder, hidden ones included, with its bytes.
Snapshot snapshot(const fs::path& folder) {
    Snapshot out;
    for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = read_file(e.path());
    return out;
}

void restore(const fs::path& folder, const Snapshot& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) write_file(folder / name, bytes);
}

std::string describe(const Snapshot& s) {
    std::string out;
    for (const auto& [name, bytes] : s) out += name + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out;
}

// What a reader of the folder sees wrong at this moment: a data file naming a
// page that is missing or of other dimensions than the data file says, or ""
// when every data file it read is whole. A reader that reads a data file and
// then its pages can always race a commit that begins in between, as any
// cache of the folder can; so a data file counts only if it is still the same
// file (the descriptor held open) once its pages were read. `judged` counts those.
std::string torn_atlas(const fs::path& folder, int* judged = nullptr) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;  // gone since the listing
        struct stat held;
        ::fstat(fd, &held);
        std::string text;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        std::string problem;
        std::vector<std::pair<std::string, nlohmann::json>> pages;  // image, size
        const nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
        if (data.is_discarded()) problem = "a data file is not whole";
        if (data.contains("meta") && data["meta"].contains("image"))
            pages.emplace_back(data["meta"]["image"], data["meta"]["size"]);
        if (data.contains("textures"))
            for (const nlohmann::json& t : data["textures"]) pages.emplace_back(t["image"], t["size"]);
        if (problem.empty() && pages.empty()) problem = "a data file names no page";
        for (const auto& [image, size] : pages) {
            if (!problem.empty()) break;
            const std::string png = read_file(folder / image);
            std::ostringstream why;
            why << name << " names " << image;
            if (png.size() < 24) {
                why << ", which is missing";
                problem = why.str();
                break;
            }
            // The IHDR chunk: width and height, big-endian, at bytes 16 and 20.
            auto be32 = [&](size_t at) {
                return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                       (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
            };
            if (be32(16) != size["w"].get<uint32_t>() || be32(20) != size["h"].get<uint32_t>()) {
                why << " as " << size.dump() << ", but it is " << be32(16) << "x" << be32(20);
                problem = why.str();
            }
        }
        struct stat now;
        const bool same = ::stat(e.path().c_str(), &now) == 0 && now.st_ino == held.st_ino;
        ::close(fd);
        if (!same) continue;
        if (judged != nullptr) ++*judged;
        if (!problem.empty()) return problem;
    }
    return "";
}

// 16 opaque 10x10 sprites: four pages at --max-size 24 ("old"), one at 48 ("new").
class Commit : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(in());
        std::mt19937 rng(5);
        for (int i = 0; i < 16; ++i) {
            quench::tool::Image image{10, 10, std::vector<Color32>(100)};
            for (Color32& p : image.pixels) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
            const std::vector<uint8_t> png = quench::tool::encode_png(image);
            std::string name(1, 's');
            name += std::to_string(i);
            write_file(in() / (name + ".png"), std::string(png.begin(), png.end()));
        }
        write_file(tmp_.path / "broken.png", "not a PNG");
        old_ = pack_fresh(kOld);
        new_ = pack_fresh(kNew);
        ASSERT_EQ(old_.size(), 10u) << describe(old_);  // 4 pages, 4 data files, the manifest, mine.txt
        ASSERT_EQ(new_.size(), 4u) << describe(new_);
    }

    fs::path in() const { return tmp_.path / "in"; }
    fs::path out() const { return tmp_.path / "out"; }

    std::vector<std::string> pack_args(const char* size, const fs::path& folder) const {
        return {"pack", in().string(), "-o", folder.string(), "--threads", "2", "--max-size", size};
    }

    // The set a run writes into a folder that holds only a file of the user's.
    Snapshot pack_fresh(const char* size) {
        const fs::path folder = tmp_.path / (std::string("fresh-") + size);
        restore(folder, {{"mine.txt", "the user's"}});
        const ToolRun run = run_tool(pack_args(size, folder), RunOptions{});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return snapshot(folder);
    }

    ToolRun pack_new_with_fault(const std::string& fault) {
        RunOptions options;
        options.environment = {"QUENCH_FAULT_INJECT=" + fault};
        return run_tool(pack_args(kNew, out()), options);
    }

    // A run that takes the folder, finishes what it finds, and then fails on a bad input.
    void recover() {
        const ToolRun run = run_tool({"pack", (tmp_.path / "broken.png").string(), "-o", out().string()}, RunOptions{});
        ASSERT_EQ(run.exit_code, 1) << run.err;
        ASSERT_NE(run.err.find("broken.png: not a PNG"), std::string::npos) << run.err;
    }

    // Whether the folder holds exactly the old or exactly the new set; counts which.
    void expect_one_set(const std::string& context) {
        const Snapshot now = snapshot(out());
        if (now == old_) {
            ++saw_old_;
        } else if (now == new_) {
            ++saw_new_;
        } else {
            ADD_FAILURE() << context << ": a mix: " << describe(now);
        }
    }

    static constexpr const char* kOld = "24";
    static constexpr const char* kNew = "48";
    TempFolder tmp_{"commit"};
    Snapshot old_, new_;
    int saw_old_ = 0, saw_new_ = 0;
};

constexpr int kMaxSteps = 200;

TEST_F(Commit, KillAtAnyStepLeavesOneSetOnceRecovered) {
    int n = 1;
    for (; n < kMaxSteps; ++n) {
        restore(out(), old_);
        const ToolRun run = pack_new_with_fault("kill@" + std::to_string(n));
        if (run.exit_code == 0) break;  // the run has fewer steps
        ASSERT_EQ(run.exit_code, 128 + SIGKILL) << "step " << n << ": " << run.err;
        recover();
        expect_one_set("killed at step " + std::to_string(n));
    }
    EXPECT_TRUE(snapshot(out()) == new_) << describe(snapshot(out()));
    EXPECT_GT(n, 20) << "fewer file operations than a four-page commit needs";
    EXPECT_GT(saw_old_, 0);
    EXPECT_GT(saw_new_, 0);
}

// SIGINT and SIGTERM clean up by themselves: no later run is needed, and a
// commit that has begun is finished first.
TEST_F(Commit, SignalsAtAnyStepLeaveOneSetAndNoTemporary) {
    for (const auto& [kind, signal] : {std::pair{"int", SIGINT}, std::pair{"term", SIGTERM}}) {
        int n = 1;
        for (; n < kMaxSteps; ++n) {
            restore(out(), old_);
            const ToolRun run = pack_new_with_fault(std::string(kind) + "@" + std::to_string(n));
            if (run.exit_code == 0) break;
            ASSERT_EQ(run.exit_code, 128 + signal) << kind << " at step " << n << ": " << run.err;
            expect_one_set(std::string(kind) + " at step " + std::to_string(n));
        }
        EXPECT_TRUE(snapshot(out()) == new_) << kind << ": " << describe(snapshot(out()));
    }
    EXPECT_GT(saw_old_, 0);
    EXPECT_GT(saw_new_, 0);
}

// A call that fails in the commit rolls it back: the old set, and an error.
// A kill during that rollback leaves one set once recovered: the new one when
// it came before the rollback was journalled, the old one after.
TEST_F(Commit, FailureAtAnyStepRollsBackEvenWhenKilledDuringIt) {
    int n = 1;
    for (; n < kMaxSteps; ++n) {
        restore(out(), old_);
        const ToolRun run = pack_new_with_fault("fail@" + std::to_string(n));
        if (run.exit_code == 0) {
            // Only removing a leftover may fail without failing the run; the
            // next run removes it. A step past the last one stops the loop.
            recover();
            EXPECT_TRUE(snapshot(out()) == new_) << "failed at step " << n << ": " << describe(snapshot(out()));
            restore(out(), old_);
            if (pack_new_with_fault("kill@" + std::to_string(n)).exit_code == 0) break;
            continue;
        }
        ASSERT_EQ(run.exit_code, 1) << "step " << n << ": " << run.err;
        ASSERT_NE(run.err.find("error: " + out().string()), std::string::npos) << run.err;
        EXPECT_TRUE(snapshot(out()) == old_) << "failed at step " << n << ": " << describe(snapshot(out()));
        for (int k = 1; k <= 3; ++k) {
            restore(out(), old_);
            const std::string fault = "fail@" + std::to_string(n) + ",kill@" + std::to_string(n + k);
            const ToolRun killed = pack_new_with_fault(fault);
            if (killed.exit_code != 128 + SIGKILL) continue;
            recover();
            expect_one_set(fault);
        }
    }
    EXPECT_LT(n, kMaxSteps);
}

// Two runs into one folder: the second waits for the first (and says so),
// then replaces its set whole.
TEST_F(Commit, ASecondRunWaitsForTheFirst) {
    restore(out(), {{"mine.txt", "the user's"}});
    RunOptions slow;
    slow.environment = {"QUENCH_FAULT_INJECT=slow@1"};
    ToolProcess first(pack_args(kOld, out()), slow);
    // The first run holds the folder from its start; wait until it is writing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto writing = [&] {
        for (const auto& e : fs::directory_iterator(out()))
            if (e.path().filename().string().starts_with(".quench-") && e.path().filename() != ".quench-manifest")
                return true;
        return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ToolProcess second(pack_args(kNew, out()), RunOptions{});
    const ToolRun a = first.wait();
    const ToolRun b = second.wait();
    EXPECT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_NE(b.err.find("warning: " + out().string() + ": another quench run"), std::string::npos) << b.err;
    EXPECT_TRUE(snapshot(out()) == new_) << describe(snapshot(out()));
}

// Stale pages go only when the manifest lists them: a page-like file of the
// user's stays, and so does everything in a folder written before manifests.
TEST_F(Commit, OnlyFilesTheToolWroteAreRemoved) {
    Snapshot before = old_;
    before.erase(".quench-manifest");
    before["atlas-7.png"] = "the user's page";
    restore(out(), before);
    ASSERT_EQ(run_tool(pack_args(kNew, out()), RunOptions{}).exit_code, 0);
    Snapshot expected = before;
    for (const auto& [name, bytes] : new_) expected[name] = bytes;
    EXPECT_TRUE(snapshot(out()) == expected) << describe(snapshot(out()));
}

// A reader of the folder (a game's dev server while --watch rebuilds it)
// never sees a data file naming a missing page or a page of other
// dimensions: not while a commit runs, and not after a kill at any of its
// file operations, before any later run has recovered the folder. Data files
// replaced or removed go first, pages next, new data files last. Between
// --max-size 32 (two 30x30 pages) and 24 (four 20x20 ones) the names
// atlas-0.png and atlas-1.png change dimensions.
TEST_F(Commit, ReadersNeverSeeATornAtlas) {
    auto args = [&](const char* size, const fs::path& folder, const char* format) {
        std::vector<std::string> a = pack_args(size, folder);
        a.insert(a.end(), {"--format", format});
        return a;
    };
    std::atomic<bool> done{false};
    std::atomic<int> polls{0}, judged{0};
    std::string seen;
    std::thread reader([&] {
        while (!done.load()) {
            int n = 0;
            const std::string problem = torn_atlas(out(), &n);
            judged += n;
            ++polls;
            if (!problem.empty() && seen.empty()) seen = problem;
        }
    });
    for (int i = 0; i < 100; ++i) {
        const char* sizes[] = {"32", "24", "32", kNew};
        const ToolRun run = run_tool(args(sizes[i % 4], out(), i % 8 < 4 ? "json-hash" : "phaser3"), RunOptions{});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    done = true;
    reader.join();
    EXPECT_EQ(seen, "") << "a reader saw a torn atlas during one of 100 commits";
    EXPECT_GT(judged.load(), 100) << polls.load() << " polls";

    for (const char* format : {"json-hash", "phaser3"}) {
        const fs::path fresh = tmp_.path / "fresh-format";
        restore(fresh, {});
        ASSERT_EQ(run_tool(args("32", fresh, format), RunOptions{}).exit_code, 0);
        const Snapshot old = snapshot(fresh);
        int n = 1;
        for (; n < kMaxSteps; ++n) {
            restore(out(), old);
            RunOptions options;
            options.environment = {"QUENCH_FAULT_INJECT=kill@" + std::to_string(n)};
            const ToolRun run = run_tool(args("24", out(), format), options);
            EXPECT_EQ(torn_atlas(out()), "") << format << ", killed at step " << n;
            if (run.exit_code == 0) break;
            ASSERT_EQ(run.exit_code, 128 + SIGKILL) << run.err;
            recover();
            EXPECT_EQ(torn_atlas(out()), "") << format << ", killed at step " << n << " and recovered";
        }
        EXPECT_GT(n, 20) << format;
    }
}

// Through the tool: an output folder's state files never reach outside it
// (even for a run that then fails on its input), a page the user put where
// an earlier run had one is not removed as stale, and one atlas's file is not
// replaced by another's (--name x --maps _n writes x_n.png; --name x_n would too).
TEST_F(Commit, NothingButTheToolsOwnFilesIsRemovedOrReplaced) {
    write_file(tmp_.path / "v.txt", "the user's");
    restore(out(), {{".quench-manifest", "quench-manifest 1\natlas ../v.txt\n"}});
    ToolRun run = run_tool(pack_args(kNew, out()), RunOptions{});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("warning: " + (out() / ".quench-manifest").string()), std::string::npos) << run.err;
    restore(out(), {{".quench-journal", "quench-journal 2\nstate forward\ndrop ../v.txt .quench-old-AAAAAA\nend\n"}});
    recover();
    EXPECT_EQ(read_file(tmp_.path / "v.txt"), "the user's");

    Snapshot before = old_;
    before["atlas-3.png"] = "the user's page";
    restore(out(), before);
    ASSERT_EQ(run_tool(pack_args(kNew, out()), RunOptions{}).exit_code, 0);
    EXPECT_EQ(read_file(out() / "atlas-3.png"), "the user's page");
    EXPECT_FALSE(fs::exists(out() / "atlas-2.png"));

    const fs::path maps = tmp_.path / "maps";
    fs::create_directories(maps);
    fs::copy_file(in() / "s0.png", maps / "a.png");
    fs::copy_file(in() / "s1.png", maps / "a_n.png");
    restore(out(), {});
    run = run_tool({"pack", maps.string(), "-o", out().string(), "--name", "x", "--maps", "_n", "--format", "phaser3"},
                   RunOptions{});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const Snapshot packed = snapshot(out());
    ASSERT_TRUE(packed.contains("x_n.png")) << describe(packed);
    run = run_tool({"pack", maps.string(), "-o", out().string(), "--name", "x_n", "--format", "phaser3"}, RunOptions{});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("error: " + (out() / "x_n.png").string() +
                           ": written for the atlas 'x', which the atlas "
                           "'x_n' would replace"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(snapshot(out()) == packed) << describe(snapshot(out()));
}

}  // namespace

#endif  // QUENCH_TOOL_PATH
