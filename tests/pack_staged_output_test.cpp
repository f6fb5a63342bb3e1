// All-or-nothing output: a failure at any point leaves the folder exactly as
// it was, and success replaces every file at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "output/staged_output.hpp"
#include "output/state_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using quench::tool::pack::content_id;
using quench::tool::pack::FileRole;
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

// What a later run takes as the tool's own files there, sorted.
std::vector<std::string> owned(const fs::path& folder) {
    std::vector<std::string> names = StagedOutput(folder).owned_files();
    std::sort(names.begin(), names.end());
    return names;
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
    auto files = snapshot(tmp.path);
    EXPECT_EQ(files.erase(".quench-manifest"), 1u);
    const std::map<std::string, std::string> expected = {
        {"a.png", "new a"}, {"a.json", "new json"}, {"other.txt", "kept"}};
    EXPECT_EQ(files, expected);
    // The manifest lists what the tool wrote: other.txt is not its own.
    EXPECT_EQ(owned(tmp.path), (std::vector<std::string>{".quench-manifest", "a.json", "a.png"}));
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

TEST(StagedOutput, AFileGivenInPiecesIsStagedAsOneGivenWhole) {
    const TempFolder tmp("staged");
    write_file(tmp.path / "a.png", "old a");
    const auto before = snapshot(tmp.path);
    // Refused while a file is still open; one dropped unclosed leaves nothing behind.
    {
        StagedOutput out(tmp.path);
        const std::unique_ptr<StagedOutput::File> open = out.open_file("a.png");
        open->append(bytes("half"));
        EXPECT_THROW(out.open_file("a.png"), OutputError);  // one name, one file
        EXPECT_THROW(out.commit(), OutputError);
    }
    EXPECT_EQ(snapshot(tmp.path), before);
    // A piece that cannot be written fails the file, and the folder stays as it was.
    {
        int writes = 0;
        StagedOutput out(tmp.path, [&](int fd, std::span<const uint8_t> data) {
            if (writes++ == 1) {
                errno = ENOSPC;
                return false;
            }
            return StagedOutput::write_all(fd, data);
        });
        const std::unique_ptr<StagedOutput::File> file = out.open_file("a.png");
        file->append(bytes("new "));
        EXPECT_THROW(file->append(bytes("a")), OutputError);
    }
    EXPECT_EQ(snapshot(tmp.path), before);
    // Pieces, an empty one among them, make the file and its manifest entry
    // exactly as the whole bytes would.
    {
        StagedOutput out(tmp.path);
        const std::unique_ptr<StagedOutput::File> file = out.open_file("a.png");
        for (const char* piece : {"new", "", " ", "a"}) file->append(bytes(piece));
        file->close();
        out.add("a.json", bytes("data"), FileRole::Data);
        out.commit();
    }
    const std::string manifest = read_file(tmp.path / ".quench-manifest");
    EXPECT_EQ(read_file(tmp.path / "a.png"), "new a");
    EXPECT_EQ(owned(tmp.path), (std::vector<std::string>{".quench-manifest", "a.json", "a.png"}));
    {
        StagedOutput out(tmp.path);
        out.add("a.png", bytes("new a"));
        out.add("a.json", bytes("data"), FileRole::Data);
        out.commit();
    }
    EXPECT_EQ(read_file(tmp.path / ".quench-manifest"), manifest);
}

TEST(StagedOutput, OneNameIsStagedOnceWhenThreadsRaceForIt) {
    const TempFolder tmp("staged");
    {
        StagedOutput out(tmp.path);
        for (int round = 0; round < 50; ++round) {
            const std::string name = std::to_string(round) + ".png";
            std::atomic<int> staged{0}, refused{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    try {
                        out.add(name, bytes("x"));
                        ++staged;
                    } catch (const OutputError&) {
                        ++refused;
                    }
                });
            for (std::thread& t : threads) t.join();
            EXPECT_EQ(staged.load(), 1) << name;
            EXPECT_EQ(refused.load(), 3) << name;
        }
        out.commit();
    }
    EXPECT_EQ(owned(tmp.path).size(), 51u);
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
    auto files = snapshot(deep);
    EXPECT_EQ(files.erase(".quench-manifest"), 1u);
    EXPECT_EQ(files, (std::map<std::string, std::string>{{"x.png", "x"}}));
    EXPECT_EQ(owned(deep), (std::vector<std::string>{".quench-manifest", "x.png"}));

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
    const std::string s = "s p%\n";
    write_file(tmp.path / (s + "\n2"), "the user's");
    commit(s, {s + " 0", s + "\n1", s + "%2"});
    commit("other", {"other-q"});
    // The user's file is replaced (it has an output's name) and so becomes the tool's.
    commit(s, {s + " 0", s + "\n2"});
    commit(s, {s + " 0"});
    auto files = snapshot(tmp.path);
    files.erase(".quench-manifest");
    EXPECT_EQ(files,
              (std::map<std::string, std::string>{{s + " 0", s + ":" + s + " 0"}, {"other-q", "other:other-q"}}));
}

// "SIZE HASH" of `bytes` as the manifest and the journal record it.
std::string content_fields(const std::string& bytes) {
    const auto c = content_id(bytes);
    char hash[17];
    std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(c.hash));
    return std::to_string(c.size) + " " + hash;
}

struct RunResult {
    std::vector<std::string> warnings;
    std::string error;  // what() of the OutputError, if any
};

// One run of set `set` into `folder` writing `files` (name -> bytes; a name
// ending in ".json" as a data file), committed when `commit`.
RunResult run(const fs::path& folder, const std::string& set, const std::map<std::string, std::string>& files,
              bool commit = true) {
    RunResult r;
    StagedOutput::Options options;
    options.set = set;
    options.on_warning = [&](const std::string& w) { r.warnings.push_back(w); };
    try {
        StagedOutput out(folder, options);
        for (const auto& [name, data] : files)
            out.add(name, bytes(data), name.ends_with(".json") ? FileRole::Data : FileRole::Page);
        if (commit) out.commit();
    } catch (const OutputError& e) {
        r.error = e.what();
    }
    return r;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A manifest or journal from anywhere (an archive, a copy, a repository):
// nothing outside the folder is ever removed, replaced or moved in, nothing
// inside it that the tool did not write, and what is ignored is warned about.
// Each case runs twice: by a run that stops before committing (one that fails
// on its input), and by one that commits.
TEST(StagedOutput, HostileStateFilesTouchNothingTheToolDidNotWrite) {
    const TempFolder tmp("hostile");
    const fs::path out = tmp.path / "out";
    const fs::path outside = tmp.path / "v.txt";
    const std::string v = "the user's v", mine = "the user's mine";
    const std::string abs = outside.string();
    struct Case {
        const char* what;
        const char* file;  // .quench-manifest or .quench-journal
        std::string text;
    } cases[] = {
        {"manifest entry up and out", ".quench-manifest", "quench-manifest 1\natlas ../v.txt\n"},
        {"manifest entry absolute", ".quench-manifest", "quench-manifest 1\natlas " + abs + "\n"},
        {"manifest entry out, its content right", ".quench-manifest",
         "quench-manifest 2\natlas ../v.txt page " + content_fields(v) + "\n"},
        {"manifest entry not of the set's name", ".quench-manifest",
         "quench-manifest 2\natlas mine.txt page " + content_fields(mine) + "\n"},
        {"manifest entry of a folder's own name", ".quench-manifest",
         "quench-manifest 2\natlas atlas/../../v.txt page " + content_fields(v) + "\n"},
        {"journal drops outside", ".quench-journal",
         "quench-journal 2\nstate forward\ndrop ../v.txt .quench-old-AAAAAA\nend\n"},
        {"journal drops absolute", ".quench-journal",
         "quench-journal 2\nstate forward\ndrop " + abs + " .quench-old-AAAAAA\nend\n"},
        {"journal puts outside", ".quench-journal",
         "quench-journal 2\nstate forward\nput .quench-AAAAAA ../v.txt - " + content_fields("planted") + "\nend\n"},
        {"journal moves an outside file in", ".quench-journal",
         "quench-journal 2\nstate forward\nput ../v.txt atlas.png - " + content_fields(v) + "\nend\n"},
        {"journal rolls back a put outside", ".quench-journal",
         "quench-journal 2\nstate back\nput .quench-ZZZZZZ ../v.txt - " + content_fields(v) + "\nend\n"},
        {"journal of the first version", ".quench-journal", "quench-journal 1\nstate forward\ndrop ../v.txt -\nend\n"},
        {"journal drops a file its backup is not", ".quench-journal",
         "quench-journal 2\nstate forward\ndrop mine.txt .quench-old-AAAAAA\nend\n"},
        {"journal rolls back a put it did not make", ".quench-journal",
         "quench-journal 2\nstate back\nput .quench-ZZZZZZ mine.txt - " + content_fields("other") + "\nend\n"},
        {"journal puts over a file it kept no link of", ".quench-journal",
         "quench-journal 2\nstate forward\nput .quench-AAAAAA mine.txt .quench-old-BBBBBB " +
             content_fields("planted") + "\nend\n"},
    };
    for (const bool commit : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (commit ? ", committed" : ", not committed"));
            fs::remove_all(tmp.path);
            fs::create_directories(out);
            write_file(outside, v);
            write_file(out / "mine.txt", mine);
            write_file(out / ".quench-AAAAAA", "planted");
            write_file(out / ".quench-old-AAAAAA", "planted backup");
            write_file(out / c.file, c.text);
            const RunResult r = run(out, "atlas", {{"atlas.png", "page"}}, commit);
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(read_file(outside), v);
            EXPECT_EQ(read_file(out / "mine.txt"), mine);
            EXPECT_FALSE(fs::exists(out / "v.txt"));
            auto files = snapshot(tmp.path);
            files.erase("out/.quench-manifest");
            files.erase("out/.quench-journal");  // an ignored one stays until a commit replaces it
            std::map<std::string, std::string> expected = {{"out", "<dir>"}, {"v.txt", v}, {"out/mine.txt", mine}};
            if (commit) expected["out/atlas.png"] = "page";
            EXPECT_EQ(files, expected);
            // Naming the state file, or the file a step of it was not taken on.
            EXPECT_NE(joined(r.warnings).find(out.string() + "/"), std::string::npos) << joined(r.warnings);
        }
    }
}

// Bookkeeping files that are not regular files, or larger than the tool
// writes them, are not read (a FIFO would hang the run, /dev/zero fill its
// memory), and not followed through a link.
TEST(StagedOutput, StateFilesThatAreNotFilesAreIgnored) {
    const TempFolder tmp("hostile");
    const fs::path out = tmp.path / "out";
    write_file(tmp.path / "v.png", "the user's");
    const std::string listing = "quench-manifest 1\natlas ../v.png\n";
    write_file(tmp.path / "listing", listing);
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a link to a file outside", [&](const fs::path& p) { fs::create_symlink(tmp.path / "listing", p); }},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"larger than the tool writes", [&](const fs::path& p) { write_file(p, listing + std::string(5 << 20, '#')); }},
    };
    for (const char* file : {StagedOutput::kManifest, StagedOutput::kJournal}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(file) + " is " + c.what);
            fs::remove_all(out);
            fs::create_directories(out);
            c.make(out / file);
            const RunResult r = run(out, "atlas", {{"atlas.png", "page"}}, false);
            EXPECT_EQ(r.error, "");
            EXPECT_NE(joined(r.warnings).find((out / file).string() + ": "), std::string::npos) << joined(r.warnings);
            EXPECT_EQ(read_file(tmp.path / "v.png"), "the user's");
        }
    }
}

// A file that one set's commit wrote is never replaced by another set's
// (--name x --maps _n writes x_n.png, which --name x_n would also write):
// refused before anything changes, naming both. Once the file is no longer
// what that set wrote, it is anyone's.
TEST(StagedOutput, OneSetNeverReplacesAnothersFile) {
    const TempFolder tmp("sets");
    ASSERT_EQ(run(tmp.path, "x", {{"x.png", "x page"}, {"x_n.png", "x map"}, {"x.json", "x data"}}).error, "");
    const auto before = snapshot(tmp.path);
    const RunResult refused = run(tmp.path, "x_n", {{"x_n.png", "x_n page"}, {"x_n.json", "x_n data"}});
    EXPECT_NE(refused.error.find((tmp.path / "x_n.png").string() + ": written for the atlas 'x', which the atlas "
                                                                   "'x_n' would replace"),
              std::string::npos)
        << refused.error;
    EXPECT_EQ(snapshot(tmp.path), before);

    write_file(tmp.path / "x_n.png", "the user's");
    ASSERT_EQ(run(tmp.path, "x_n", {{"x_n.png", "x_n page"}, {"x_n.json", "x_n data"}}).error, "");
    EXPECT_EQ(read_file(tmp.path / "x_n.png"), "x_n page");
    // Set x no longer claims it: its next commit writes its own again.
    EXPECT_NE(run(tmp.path, "x", {{"x_n.png", "x map"}}).error, "");
    ASSERT_EQ(run(tmp.path, "x", {{"x.png", "x page"}, {"x.json", "x data"}}).error, "");
    EXPECT_EQ(read_file(tmp.path / "x_n.png"), "x_n page");
    EXPECT_FALSE(fs::exists(tmp.path / "x_n.json") && read_file(tmp.path / "x_n.json") != "x_n data");
}

// Stale files go only while they hold what the tool wrote: a page the user
// put where an earlier, larger run had one stays (with a warning), and so
// does a file an older manifest listed without its content. The content is
// what counts, so a copied folder (new inodes and times) still loses its
// stale pages.
TEST(StagedOutput, StaleRemovalChecksWhatTheToolWrote) {
    const TempFolder tmp("stale");
    const fs::path out = tmp.path / "out";
    std::map<std::string, std::string> four = {{"atlas.json", "data 4"}};
    for (int p = 0; p < 4; ++p) four["atlas-" + std::to_string(p) + ".png"] = "page " + std::to_string(p);
    ASSERT_EQ(run(out, "atlas", four).error, "");
    write_file(out / "atlas-3.png", "the user's page");
    const fs::path copy = tmp.path / "copy";
    fs::copy(out, copy);

    const RunResult smaller = run(out, "atlas", {{"atlas.png", "page"}, {"atlas.json", "data 1"}});
    ASSERT_EQ(smaller.error, "");
    auto files = snapshot(out);
    files.erase(".quench-manifest");
    EXPECT_EQ(files, (std::map<std::string, std::string>{
                         {"atlas.png", "page"}, {"atlas.json", "data 1"}, {"atlas-3.png", "the user's page"}}));
    EXPECT_NE(joined(smaller.warnings).find((out / "atlas-3.png").string() + ": left in place"), std::string::npos)
        << joined(smaller.warnings);

    ASSERT_EQ(run(copy, "atlas", {{"atlas.png", "page"}, {"atlas.json", "data 1"}}).error, "");
    EXPECT_EQ(snapshot(copy).size(), 4u) << joined(run(copy, "atlas", {}, false).warnings);

    // The first manifest version named files without their content.
    const fs::path old = tmp.path / "old";
    fs::create_directories(old);
    write_file(old / "atlas-1.png", "page 1");
    write_file(old / ".quench-manifest", "quench-manifest 1\natlas atlas-1.png\n");
    ASSERT_EQ(run(old, "atlas", {{"atlas.png", "page"}}).error, "");
    EXPECT_EQ(read_file(old / "atlas-1.png"), "page 1");
}

}  // namespace
