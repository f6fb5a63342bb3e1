// Where the tool looks for the library: beside its own executable first (the
// installed layout, bin/ and lib/quench/), then $QUENCH_LIBRARY, then the
// build tree.
#include <gtest/gtest.h>
#include <quench/runtime.hpp>

#include <filesystem>
#include <string>

#include "support/temp_folder.hpp"
#include "support/tool_process.hpp"

namespace {

namespace fs = std::filesystem;
using quench::test::run_program;
using quench::test::TempFolder;

const std::string kSoname = fs::path(QUENCH_LIBRARY_PATH).filename().string();

// The library path `quench info` reports having loaded.
std::string loaded_by(const fs::path& tool, const std::string& environment) {
    const quench::test::ToolRun run = run_program({"/usr/bin/env", environment, tool.string(), "info"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::size_t at = run.out.find("library  ");
    if (at == std::string::npos) return {};
    return run.out.substr(at + 9, run.out.find('\n', at) - at - 9);
}

TEST(LibrarySearch, BesideTheExecutableThenTheEnvironmentThenTheBuild) {
    TempFolder prefix("library-search");
    fs::create_directories(prefix.path / "bin");
    fs::create_directories(prefix.path / "lib" / "quench");
    const fs::path tool = prefix.path / "bin" / "quench";
    fs::copy_file(QUENCH_TOOL_PATH, tool);
    const fs::path elsewhere = prefix.path / "elsewhere.so";
    fs::copy_file(QUENCH_LIBRARY_PATH, elsewhere);

    // No library beside it yet: $QUENCH_LIBRARY, else the build's.
    EXPECT_EQ(loaded_by(tool, "QUENCH_LIBRARY=" + elsewhere.string()), elsewhere.string());
    EXPECT_EQ(loaded_by(tool, "QUENCH_LIBRARY="), QUENCH_LIBRARY_PATH);
    // Installed beside it: that one, whatever the environment says.
    const fs::path installed = prefix.path / "lib" / "quench" / kSoname;
    fs::copy_file(QUENCH_LIBRARY_PATH, installed);
    EXPECT_EQ(loaded_by(tool, "QUENCH_LIBRARY=" + elsewhere.string()), installed.string());
    // And after the tree moves.
    const fs::path moved = prefix.path / "moved";
    fs::create_directories(moved);
    fs::rename(prefix.path / "bin", moved / "bin");
    fs::rename(prefix.path / "lib", moved / "lib");
    EXPECT_EQ(loaded_by(moved / "bin" / "quench", "QUENCH_LIBRARY="), (moved / "lib" / "quench" / kSoname).string());
}

TEST(LibrarySearch, PlacesInOrder) {
    const char* old = std::getenv("QUENCH_LIBRARY");
    const std::string saved = old ? old : "";
    setenv("QUENCH_LIBRARY", "/nowhere/x.so", 1);
    const std::vector<fs::path> places = quench::Library::search_places();
    if (old)
        setenv("QUENCH_LIBRARY", saved.c_str(), 1);
    else
        unsetenv("QUENCH_LIBRARY");
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].filename(), kSoname);
    EXPECT_EQ(places[0].parent_path().filename(), "quench");
    EXPECT_EQ(places[1], "/nowhere/x.so");
    EXPECT_EQ(places[2], QUENCH_LIBRARY_PATH);
}

}  // namespace
