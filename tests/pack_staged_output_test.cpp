// All-or-nothing output: a failure at any point leaves the folder exactly as
// it was, and success replaces every file at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "output/staged_output.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quench::tool::pack::OutputError;
using quench::tool::pack::StagedOutput;

using quench::test::read_file;
using quench::test::TempFolder;
using quench::test::write_file;

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Every entry below `root` with its contents ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string key = fs::relative(e.path(), root).string();
        out[key] = e.is_directory() ? "<dir>" : read_file(e.path());
    }
    return out;
}

TEST(StagedOutput, CommitReplacesEveryFileAndLeavesNoTemporary) {
    const TempFolder tmp("staged");
    write_file(tmp.path / "a.png", "old a");
    write_file(tmp.path / "other.txt", "kept");
    {
        StagedOutput out(tmp.path);
        out.add("a.png", bytes("new a"));
        out.add("a.json", bytes("new json"));
        EXPECT_EQ(snapshot(tmp.path).at("a.png"), "old a");  // nothing visible before commit
        out.commit();
    }
    // The manifest lists what the tool wrote: other.txt is not its own.
    const std::map<std::string, std::string> expected = {
        {"a.png", "new a"},
        {"a.json", "new json"},
        {"other.txt", "kept"},
        {".quench-manifest", "quench-manifest 1\n% a.json\n% a.png\n"}};
    EXPECT_EQ(snapshot(tmp.path), expected);
}

TEST(StagedOutput, FailuresLeaveTheFolderUntouched) {
    struct Case {
        const char* name;
        int failingWrite;  // the write that fails, -1 for none
        bool blockLast;    // the last name is taken by a folder, so its rename fails
        bool commit;
    } cases[] = {
        {"first write fails", 0, false, true},
        {"second write fails", 1, false, true},
        {"rename fails after others succeeded", -1, true, true},
        {"abandoned without commit", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder tmp("staged");
        write_file(tmp.path / "p0.png", "old p0");
        write_file(tmp.path / "p1.png", "old p1");
        if (c.blockLast) {
            fs::create_directory(tmp.path / "atlas.json");
            write_file(tmp.path / "atlas.json" / "inside", "x");
        }
        const auto before = snapshot(tmp.path);
        int writes = 0;
        auto write = [&](int fd, std::span<const uint8_t> data) {
            if (writes++ == c.failingWrite) {
                errno = ENOSPC;
                return false;
            }
            return StagedOutput::write_all(fd, data);
        };
        try {
            StagedOutput out(tmp.path, write);
            out.add("p0.png", bytes("new p0"));
            out.add("p1.png", bytes("new p1"));
            out.add("p2.png", bytes("new p2"));
            out.add("atlas.json", bytes("new data"));
            if (c.commit) out.commit();
            EXPECT_FALSE(c.commit) << "no error";
        } catch (const OutputError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.blockLast ? "atlas.json" : "p"), std::string::npos) << what;
        }
        EXPECT_EQ(snapshot(tmp.path), before);
    }
}

TEST(StagedOutput, CreatesTheFolderAndRemovesItOnFailure) {
    const TempFolder tmp("staged");
    const fs::path deep = tmp.path / "new" / "out";
    {
        StagedOutput out(deep);
        out.add("x.png", bytes("x"));
        EXPECT_TRUE(fs::is_directory(deep));
    }
    EXPECT_FALSE(fs::exists(tmp.path / "new"));
    {
        StagedOutput out(deep);
        out.add("x.png", bytes("x"));
        out.commit();
    }
    EXPECT_EQ(snapshot(deep), (std::map<std::string, std::string>{
                                  {"x.png", "x"}, {".quench-manifest", "quench-manifest 1\n% x.png\n"}}));

    write_file(tmp.path / "file", "");
    EXPECT_THROW(StagedOutput(tmp.path / "file"), OutputError);
}

// A set's files that a commit does not write again are removed with it; files
// of other sets and files the tool never wrote stay. Names with spaces,
// newlines and '%' survive the manifest.
TEST(StagedOutput, StaleFilesOfTheSetGoOthersStay) {
    const TempFolder tmp("staged");
    auto commit = [&](const std::string& set, const std::vector<std::string>& names) {
        StagedOutput::Options options;
        options.set = set;
        StagedOutput out(tmp.path, options);
        for (const std::string& n : names) out.add(n, bytes(set + ":" + n));
        out.commit();
    };
    write_file(tmp.path / "p\n2", "the user's");
    commit("s p%\n", {"p 0", "p\n1", "p%2"});
    commit("other", {"q"});
    // The user's file is replaced (it has an output's name) and so becomes the tool's.
    commit("s p%\n", {"p 0", "p\n2"});
    commit("s p%\n", {"p 0"});
    auto files = snapshot(tmp.path);
    files.erase(".quench-manifest");
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"p 0", "s p%\n:p 0"}, {"q", "other:q"}}));

    // Two sets that claimed one name: the last writer owns it.
    commit("a", {"shared"});
    commit("b", {"shared"});
    commit("a", {"a-only"});
    EXPECT_TRUE(std::filesystem::exists(tmp.path / "shared"));
}

}  // namespace
