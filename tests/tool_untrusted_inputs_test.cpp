// The files `quench build` reads besides the sprites, as a hostile folder can
// hold them: the project file, a template and the build cache may be FIFOs,
// devices, folders or far too large. A user's file is an error naming it; the
// tool's own state is ignored with a warning naming it. Every run has a
// timeout, so a hang fails the test instead of stopping it.
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "image/image.hpp"
#include "layout/layout.hpp"
#include "project/build_cache.hpp"
#include "project/input_patterns.hpp"
#include "project/layout_memo.hpp"
#include "project/project_file.hpp"
#include "project/stable_layout.hpp"
#include "support/temp_folder.hpp"
#include "support/tool_process.hpp"

namespace {

namespace pack = quench::tool::pack;
namespace project = quench::tool::project;

// Every layout the search makes passes the check a cached layout must pass,
// and each way of spoiling one fails it.
TEST(CachedLayouts, TheSearchesOwnLayoutsFitAndSpoiledOnesDoNot) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        pack::LayoutOptions options;
        options.max_width = 32 + int32_t(rng() % 200);
        options.max_height = round % 3 == 0 ? options.max_width : 32 + int32_t(rng() % 200);
        options.padding = int32_t(rng() % 3);
        options.border = int32_t(rng() % 3);
        options.rotate = rng() % 2;
        options.pot = round % 4 == 1;
        options.square = round % 3 == 0 && round % 2 == 0;
        std::vector<pack::LayoutItem> items(1 + rng() % 40);
        for (pack::LayoutItem& item : items) item = {1 + int32_t(rng() % 30), 1 + int32_t(rng() % 30)};
        const std::vector<pack::PageLayout> pages = pack::find_layout(items, options);
        ASSERT_TRUE(project::layout_fits(pages, items, options)) << "round " << round;

        auto spoiled = [&](const char* what, auto spoil) {
            std::vector<pack::PageLayout> copy = pages;
            spoil(copy);
            EXPECT_FALSE(project::layout_fits(copy, items, options)) << what << ", round " << round;
        };
        spoiled("page above the largest size", [&](auto& c) { c[0].width = options.max_width + 1; });
        spoiled("a 60000x60000 page", [&](auto& c) { c[0].width = c[0].height = 60000; });
        spoiled("item off the page", [&](auto& c) { c[0].items[0].x = c[0].width; });
        spoiled("item into the border", [&](auto& c) { c[0].items[0].x = options.border - 1; });
        spoiled("item placed twice", [&](auto& c) { c[0].items.push_back(c[0].items[0]); });
        spoiled("item missing", [&](auto& c) { c.back().items.pop_back(); });
        spoiled("item of another set", [&](auto& c) { c[0].items[0].item = uint32_t(items.size()); });
        if (pages[0].items.size() > 1)
            spoiled("two items on one spot", [&](auto& c) {
                c[0].items[1].x = c[0].items[0].x;
                c[0].items[1].y = c[0].items[0].y;
            });
        if (!options.rotate) spoiled("turned without rotate", [&](auto& c) { c[0].items[0].rotated = true; });
        if (options.pot) spoiled("not a power of two", [&](auto& c) { c[0].width -= 1; });
    }
}

// Remembered layouts whose counts do not match their length read as nothing,
// including counts so large that the length they imply wraps around.
TEST(CachedLayouts, RememberedCountsMustMatchTheRecordsLength) {
    auto record = [](std::vector<int64_t> words) {
        std::vector<uint8_t> bytes(words.size() * sizeof(int64_t));
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    const std::vector<std::pair<const char*, std::vector<int64_t>>> cases = {
        {"one page, one place", {1, 1, 64, 64, 7, 9, 0, 2, 3, 1}},
        {"no pages, no places", {0, 0}},
        {"a place short", {1, 1, 64, 64, 7, 9, 0, 2, 3}},
        {"pages wrapping the length to six words", {INT64_MAX, 1, 0, 0, 0, 0}},
        {"places wrapping the length", {0, 3074457345618258603, 0, 0}},
        {"negative count", {-1, 0}},
    };
    for (const auto& [what, words] : cases) {
        const bool valid = what == cases[0].first || what == cases[1].first;
        EXPECT_EQ(project::decode_remembered(record(words)).has_value(), valid) << what;
    }
}

// A manifest naming an output that is not a plain name in the output folder
// was not written by a build: it reads as no manifest, however its checksum.
TEST(CachedManifests, OutputsArePlainNamesOrTheManifestIsIgnored) {
    const quench::test::TempFolder tmp("manifest-names");
    for (const char* name : {"a.png", "../v.txt", "/etc/passwd", "sub/a.png", "..", ""}) {
        project::Manifest m;
        m.outputs.push_back({name, {}});
        project::write_manifest(tmp.path / "manifest", m, "v");
        const bool plain = std::string(name) == "a.png";
        EXPECT_EQ(project::read_manifest(tmp.path / "manifest", "v").has_value(), plain) << "'" << name << "'";
    }
}

// Keys of many parts and deep nesting are refused before the TOML parser
// recurses into them; dots and brackets inside strings and comments, and
// values nested as deep as a real project nests them, pass.
TEST(ProjectLimits, DeepKeysAndNestingAreRefusedBeforeParsing) {
    auto repeat = [](const std::string& part, std::size_t n, const std::string& glue = "") {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? glue : "") + part;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // nullptr: the limits hold (the file may still be wrong)
    } cases[] = {
        {"dotted key of 100,000 parts", repeat("a", 100000, ".") + " = 1\n",
         "p.toml:1:64: a key of more than 32 parts"},
        {"table header of 100,000 parts", "[" + repeat("a", 100000, ".") + "]\n", "a key of more than 32 parts"},
        {"array of arrays", "x = " + repeat("[", 100000) + repeat("]", 100000), "values nested more than 32 deep"},
        {"inline tables", "x = " + repeat("{a = ", 100000) + "1" + repeat("}", 100000),
         "values nested more than 32 deep"},
        {"inline table keys", "x = {" + repeat("a", 40, ".") + " = 1}", "a key of more than 32 parts"},
        {"second line", "x = 1\ny." + repeat("b", 40, ".") + " = 2", "p.toml:2:"},
        {"quoted key", "\"" + repeat("a", 1000, ".") + "\" = 1\n", nullptr},
        {"dots in a value", "x = \"" + repeat("a", 1000, ".") + "\"\ny = 1.5\n", nullptr},
        {"brackets in strings", "x = \"\"\"\n" + repeat("[{", 1000) + "\n\"\"\"\ny = '" + repeat("[", 99) + "'\n",
         nullptr},
        {"brackets in a comment", "# " + repeat("[", 100) + "\nx = 1\n", nullptr},
        {"32 levels", "x = " + repeat("[", 32) + repeat("]", 32) + "\n", nullptr},
        {"a real project", "[defaults]\noutput = \"out\"\n[[atlas]]\nname = \"a\"\ninputs = [\"art/*.png\", \"b\"]\n",
         nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            project::parse_project(c.text, "p.toml");
        } catch (const project::ProjectError& e) {
            error = e.messages().front();
        }
        if (c.error == nullptr) {
            EXPECT_EQ(error.find("more than 32"), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

// The matcher against the C library's fnmatch on single components and
// against a plain recursive model on paths, over random patterns; and
// patterns of many "**" over deep paths, which a backtracking matcher takes
// exponential time over, answer at once.
TEST(Globs, MatchLikeTheReferenceInPolynomialTime) {
    std::mt19937 rng(11);
    const char* pieces[] = {"a", "b", "ab", "*", "?", "[ab]", "[!a]", "[a-c]", "\\*", "\\?", "[[:digit:]]", "1", "."};
    const char* letters = "ab1.*?";
    for (int round = 0; round < 20000; ++round) {
        std::string pattern, name;
        for (int k = 1 + int(rng() % 5); k > 0; --k) pattern += pieces[rng() % std::size(pieces)];
        for (int k = 1 + int(rng() % 6); k > 0; --k) name += letters[rng() % 6];
        const bool expected = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        ASSERT_EQ(project::glob_match(pattern, name), expected) << "'" << pattern << "' ~ '" << name << "'";
    }
    // Paths: "**" as a component takes any number of components.
    std::function<bool(std::span<const std::string>, std::span<const std::string>)> model =
        [&](std::span<const std::string> p, std::span<const std::string> s) -> bool {
        if (p.empty()) return s.empty();
        if (p[0] == "**") {
            for (std::size_t k = 0; k <= s.size(); ++k)
                if (model(p.subspan(1), s.subspan(k))) return true;
            return false;
        }
        return !s.empty() && ::fnmatch(p[0].c_str(), s[0].c_str(), 0) == 0 && model(p.subspan(1), s.subspan(1));
    };
    const char* parts[] = {"**", "**", "a", "b", "*", "?"};
    auto join = [](const std::vector<std::string>& v) {
        std::string out;
        for (const std::string& x : v) out += (out.empty() ? "" : "/") + x;
        return out;
    };
    for (int round = 0; round < 5000; ++round) {
        std::vector<std::string> p, s;
        for (int k = 1 + int(rng() % 5); k > 0; --k) p.push_back(parts[rng() % std::size(parts)]);
        for (int k = int(rng() % 6); k > 0; --k) s.push_back(rng() % 2 ? "a" : "b");
        ASSERT_EQ(project::glob_match(join(p), join(s)), model(p, s)) << join(p) << " ~ " << join(s);
    }
    std::string many, deep;
    for (int k = 0; k < 40; ++k) many += "**/a/";
    many += "x.png";
    for (int k = 0; k < 200; ++k) deep += "a/";
    EXPECT_FALSE(project::glob_match(many, deep + "y.png"));
    EXPECT_TRUE(project::glob_match(many, deep + "x.png"));
    EXPECT_FALSE(project::glob_match(std::string(200, '*') + "b", std::string(250, 'a')));
}

#ifdef QUENCH_TOOL_PATH

namespace fs = std::filesystem;
using quench::test::read_file;
using quench::test::run_tool;
using quench::test::RunOptions;
using quench::test::TempFolder;
using quench::test::ToolRun;
using quench::test::write_file;

std::string sprite(uint8_t seed, int w = 3, int h = 2) {
    quench::tool::Image image{w, h, std::vector<Color32>(std::size_t(w) * h, Color32{seed, 10, 20, 255})};
    const std::vector<uint8_t> png = quench::tool::encode_png(image);
    return {png.begin(), png.end()};
}

RunOptions bounded(const fs::path& cwd) {
    RunOptions options;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(20);
    options.address_space = uint64_t{2} << 30;  // reading /dev/zero whole would exceed it
#if defined(__SANITIZE_ADDRESS__)
    options.address_space = 0;  // the sanitizer's shadow memory needs more address space
#endif
    return options;
}

// Replaces `path` (whatever it is) by a FIFO, a link to /dev/zero, a folder or
// a sparse file past every cap.
enum class Hostile { Fifo, DevZero, Folder, Huge };
const char* kind_text(Hostile h) {
    switch (h) {
    case Hostile::Fifo: return "not a regular file (a FIFO)";
    case Hostile::DevZero: return "not a regular file (a character device)";
    case Hostile::Folder: return "not a regular file (a folder)";
    case Hostile::Huge: return "larger than";
    }
    return "";
}
void make_hostile(const fs::path& path, Hostile h) {
    fs::remove_all(path);
    switch (h) {
    case Hostile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Hostile::DevZero: fs::create_symlink("/dev/zero", path); break;
    case Hostile::Folder: fs::create_directory(path); break;
    case Hostile::Huge:
        write_file(path, "");
        fs::resize_file(path, uint64_t{1} << 40);  // a sparse terabyte
        break;
    }
}
constexpr Hostile kHostile[] = {Hostile::Fifo, Hostile::DevZero, Hostile::Folder, Hostile::Huge};

class Untrusted : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "art");
        for (const char* name : {"s0.png", "s1.png", "s2.png"}) write_file(root() / "art" / name, sprite(name[1]));
        write_file(root() / "quench.toml", "[[atlas]]\nname = \"a\"\noutput = \"out\"\ninputs = [\"art\"]\n");
    }
    fs::path root() const { return folder_.path; }
    ToolRun build(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "build");
        return run_tool(args, bounded(root()));
    }

private:
    TempFolder folder_{"untrusted"};
};

// The project file and a template are the user's: an error names the file
// and what it is, and nothing is written.
TEST_F(Untrusted, UserFilesThatAreNotRegularAreErrorsNamingThem) {
    for (const Hostile h : kHostile) {
        make_hostile(root() / "quench.toml", h);
        const ToolRun run = build();
        ASSERT_FALSE(run.timed_out) << kind_text(h);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("error: quench.toml: cannot read the project file: " + std::string(kind_text(h))),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(root() / "out"));
    }
    write_file(root() / "quench.toml",
               "[[atlas]]\nname = \"a\"\noutput = \"out\"\ninputs = [\"art\"]\nformat = \"template:t.mustache\"\n");
    for (const Hostile h : kHostile) {
        make_hostile(root() / "t.mustache", h);
        const ToolRun run = build();
        ASSERT_FALSE(run.timed_out) << kind_text(h);
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find("t.mustache: cannot read the template: " + std::string(kind_text(h))), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(root() / "out" / "a.png"));
    }
}

// Each cache file replaced: the build warns naming it, builds in full and
// gives the same files.
TEST_F(Untrusted, CacheFilesThatAreNotRegularAreIgnoredWithAWarning) {
    ASSERT_EQ(build().exit_code, 0);
    const std::string page = read_file(root() / "out/a.png");
    const std::string data = read_file(root() / "out/a.json");
    for (const char* file : {"manifest", "sprites", "layout", "placements"}) {
        for (const Hostile h : kHostile) {
            const fs::path cached = root() / ".quench-cache/a" / file;
            // A full build: the outputs are gone, so the manifest alone cannot make it "up to date".
            fs::remove(root() / "out/a.json");
            make_hostile(cached, h);
            const ToolRun run = build();
            ASSERT_FALSE(run.timed_out) << file << ": " << kind_text(h);
            EXPECT_EQ(run.exit_code, 0) << file << ": " << run.err;
            std::string warning = "warning: ";
            warning += ".quench-cache/a/";
            warning += file;
            warning += ": build cache ignored: ";
            warning += kind_text(h);
            EXPECT_NE(run.err.find(warning), std::string::npos) << file << ": " << run.err;
            EXPECT_EQ(read_file(root() / "out/a.png"), page) << file;
            EXPECT_EQ(read_file(root() / "out/a.json"), data) << file;
            // A folder cannot be replaced by the new record; the others are.
            fs::remove_all(cached);
        }
    }
}

// A cache whose checksums hold but whose layouts no build within the
// options wrote (a 60000x60000 page under max-size 64, frames off the page)
// is not used: the build gives the files a clean build gives.
TEST_F(Untrusted, ImpossibleCachedLayoutsAreNotUsed) {
    write_file(root() / "quench.toml",
               "[[atlas]]\nname = \"a\"\noutput = \"out\"\ninputs = [\"art\"]\nmax-size = \"64\"\n");
    for (const bool stable : {false, true}) {
        fs::remove_all(root() / ".quench-cache");
        fs::remove_all(root() / "out");
        std::vector<std::string> args;
        if (stable) args.push_back("--stable-layout");
        ASSERT_EQ(build(args).exit_code, 0);
        const std::string page = read_file(root() / "out/a.png");
        const std::string data = read_file(root() / "out/a.json");
        const fs::path file = root() / ".quench-cache/a" / (stable ? "placements" : "layout");
        const project::RecordStore store = project::RecordStore::read(file, QUENCH_VERSION);
        ASSERT_EQ(store.size(), 1u) << file;
        project::RecordStore forged;
        for (const auto& [key, record] : store.records()) {
            if (stable) {
                auto remembered = project::decode_remembered(record);
                ASSERT_TRUE(remembered.has_value());
                for (auto& p : remembered->pages) p.width = p.height = 60000;
                for (auto& place : remembered->places) place.x = 59990;
                forged.put(key, project::encode_remembered(*remembered));
            } else {
                auto pages = project::decode_pages(record, 3);
                ASSERT_TRUE(pages.has_value());
                for (auto& p : *pages) p.width = p.height = 60000;
                (*pages)[0].items[0].x = 59990;
                forged.put(key, project::encode_pages(*pages));
            }
        }
        forged.write(file, QUENCH_VERSION);
        fs::remove(root() / "out/a.json");  // so that the build cannot be "up to date"
        const ToolRun run = build(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(read_file(root() / "out/a.png"), page) << (stable ? "placements" : "layout");
        EXPECT_EQ(read_file(root() / "out/a.json"), data) << (stable ? "placements" : "layout");
    }
}

// Templates nested past any real use, or repeating a list inside itself,
// are refused by line before rendering; a deep but sane one renders.
TEST(TemplateLimits, DeepOrSelfRepeatingSectionsAreRefused) {
    const TempFolder tmp("template-limits");
    fs::create_directories(tmp.path / "art");
    write_file(tmp.path / "art" / "a.png", sprite(1));
    write_file(tmp.path / "art" / "b.png", sprite(2));
    auto repeat = [](const std::string& part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        const char* error;  // nullptr: renders
    } cases[] = {
        {"20,000 nested sections", repeat("{{#a}}", 20000) + "x" + repeat("{{/a}}", 20000),
         "t.mustache:1: sections nested more than 32 deep"},
        {"deep after a delimiter change", "\n{{=<% %>=}}\n" + repeat("<%^a%>", 40) + repeat("<%/a%>", 40),
         "t.mustache:3: sections nested more than 32 deep"},
        {"a list inside itself", "{{#rects}}\n{{#rects}}{{name}}{{/rects}}\n{{/rects}}",
         "t.mustache:2: section 'rects' inside a section of the same name"},
        {"32 levels", repeat("{{^a}}", 31) + "{{#rects}}{{name}}\n{{/rects}}" + repeat("{{/a}}", 31), nullptr},
        {"siblings and triple braces", "{{#rects}}{{{name}}}\n{{/rects}}{{#rects}}{{name}}\n{{/rects}}", nullptr},
    };
    for (const Case& c : cases) {
        write_file(tmp.path / "t.mustache", c.text);
        fs::remove_all(tmp.path / "out");
        RunOptions options = bounded(tmp.path);
        const ToolRun run = run_tool({"pack", "art", "-o", "out", "--format", "template:t.mustache"}, options);
        ASSERT_FALSE(run.timed_out) << c.what;
        if (c.error == nullptr) {
            EXPECT_EQ(run.exit_code, 0) << c.what << ": " << run.err;
            EXPECT_NE(read_file(tmp.path / "out/atlas.txt").find("a.png\n"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(run.exit_code, 1) << c.what << ": " << run.err;
            EXPECT_NE(run.err.find(c.error), std::string::npos) << c.what << ": " << run.err;
            EXPECT_FALSE(fs::exists(tmp.path / "out")) << c.what;
        }
    }
}

// Whatever folder names init meets, the project it writes builds: sprites
// lying in the folder that holds the output, names with wildcard characters
// or DEL, and names that are not UTF-8 (left out, with a warning naming them).
TEST(InitProjects, BuildWhateverTheFolderNames) {
    struct Case {
        const char* what;
        std::vector<std::string> files;        // below the sprites folder
        std::string sprites;                   // init's argument, "" for none
        std::vector<std::string> atlasFrames;  // "atlas-name: frame" for every frame built; <root>: the folder's name
        const char* warning;                   // nullptr: none
    } cases[] = {
        {"sprites beside the project, in a folder named like the output",
         {"a.png", "build/b.png"},
         "",
         {"<root>: a.png", "build: b.png"},
         nullptr},
        {"wildcards and DEL in folder names",
         {"art/s[1]/a.png", "art/w*?/b.png", "art/d\x7f/c.png"},
         "art",
         {"d\x7f: c.png", "s[1]: a.png", "w*?: b.png"},
         nullptr},
        {"wildcards in the sprites folder", {"a[b]/x.png"}, "a[b]", {"a[b]: x.png"}, nullptr},
        {"not UTF-8", {"art/ok.png", "art/bad\xff.png", "art/f\xfe/c.png"}, "art", {"art: ok.png"}, "bad\\xff.png"},
    };
    for (const Case& c : cases) {
        const TempFolder tmp("init-names");
        const fs::path root = tmp.path;
        for (const std::string& f : c.files) {
            fs::create_directories((root / f).parent_path());
            write_file(root / f, sprite(uint8_t(f.size())));
        }
        std::vector<std::string> args{"init"};
        if (!c.sprites.empty()) args.push_back(c.sprites);
        const ToolRun init = run_tool(args, bounded(root));
        ASSERT_EQ(init.exit_code, 0) << c.what << ": " << init.err;
        if (c.warning) {
            EXPECT_NE(init.err.find(c.warning), std::string::npos) << c.what << ": " << init.err;
        }
        for (int round = 0; round < 2; ++round) {
            const ToolRun run = run_tool({"build"}, bounded(root));
            ASSERT_EQ(run.exit_code, 0) << c.what << ": " << run.err << read_file(root / "quench.toml");
            if (round == 1) {
                EXPECT_EQ(run.out.find("built"), std::string::npos) << c.what << ": " << run.out;
            }
        }
        std::vector<std::string> frames;
        for (const auto& e : fs::directory_iterator(root / "build/atlases")) {
            if (e.path().extension() != ".json") continue;
            const auto data = nlohmann::json::parse(read_file(e.path()));
            for (const auto& [name, frame] : data["frames"].items())
                frames.push_back(e.path().stem().string() + ": " + name);
        }
        std::vector<std::string> expected = c.atlasFrames;
        for (std::string& e : expected)
            if (e.starts_with("<root>")) e.replace(0, 6, root.filename().string());
        std::sort(frames.begin(), frames.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(frames, expected) << c.what;
    }
}

// Watch mode keeps seeing its inputs: through an input written with a
// trailing slash, in a folder made while a rebuild runs, and in an input
// folder deleted and made again. A large sprite keeps each rebuild busy long
// enough for a file to land while it runs.
TEST(Watch, SeesEveryChangeToTheInputs) {
    const TempFolder tmp("watch-inputs");
    const fs::path root = tmp.path;
    fs::create_directories(root / "art");
    std::mt19937 rng(3);
    quench::tool::Image big{2048, 2048, std::vector<Color32>(2048 * 2048)};
    for (Color32& c : big.pixels) {
        const auto v = static_cast<uint32_t>(rng());
        c = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 255};
    }
    const std::vector<uint8_t> bigPng = quench::tool::encode_png(big);
    write_file(root / "art/big.png", std::string(bigPng.begin(), bigPng.end()));
    write_file(root / "art/a.png", sprite(1));
    write_file(root / "quench.toml", "[[atlas]]\nname = \"a\"\noutput = \"out\"\ninputs = [\"art/\"]\n");
    RunOptions options = bounded(root);
    options.timeout = std::chrono::minutes(3);
    options.address_space = 0;
    quench::test::ToolProcess watch({"build", "--watch"}, options);
    ASSERT_TRUE(watch.wait_for("watching quench.toml")) << watch.out() << watch.err();
    ASSERT_NE(watch.out().find("a: built 2 sprites"), std::string::npos) << watch.out();

    write_file(root / "art/b.png", sprite(2));
    ASSERT_TRUE(watch.wait_for("a: built 3 sprites")) << "a file directly in \"art/\"\n" << watch.out() << watch.err();

    // Files land in the new folder over the time the rebuild it set off runs.
    fs::create_directories(root / "art/new");
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        std::string name = std::to_string(i);
        name += ".png";
        write_file(root / "art/new" / name, sprite(uint8_t(10 + i)));
    }
    ASSERT_TRUE(watch.wait_for("a: built 13 sprites")) << "files in a new folder\n" << watch.out() << watch.err();

    fs::remove_all(root / "art");
    ASSERT_TRUE(watch.wait_for("a: not built", 1, true)) << watch.out() << watch.err();
    fs::create_directories(root / "art");
    write_file(root / "art/d.png", sprite(4));
    ASSERT_TRUE(watch.wait_for("a: built 1 sprites")) << "an input folder made again\n" << watch.out() << watch.err();

    EXPECT_EQ(watch.stop().exit_code, 0);
}

// The pixel budget counts every image a job holds at once: the maps beside
// their sprites and each scaled copy, not the inputs alone.
TEST(PixelBudget, CountsScaledCopiesAndMaps) {
    const TempFolder tmp("budget");
    write_file(tmp.path / "a.png", sprite(1, 10, 10));    // 100 pixels
    write_file(tmp.path / "a_n.png", sprite(2, 10, 10));  // its map
    struct Case {
        std::vector<std::string> args;
        bool fits;
    } cases[] = {
        {{"a.png", "--max-total-pixels", "100"}, true},
        // The decoded image stays while its copy is made.
        {{"a.png", "--max-total-pixels", "124", "--scale", "0.5"}, false},
        {{"a.png", "--max-total-pixels", "124", "--scale", "1,0.5"}, false},
        {{"a.png", "--max-total-pixels", "125", "--scale", "1,0.5"}, true},
        {{"a.png", "--max-total-pixels", "10000", "--scale", "10"}, false},
        {{"a.png", "--max-total-pixels", "10100", "--scale", "10"}, true},
        {{"a.png", "a_n.png", "--maps", "_n", "--format", "phaser3", "--max-total-pixels", "199"}, false},
        {{"a.png", "a_n.png", "--maps", "_n", "--format", "phaser3", "--max-total-pixels", "200"}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"pack", "-o", "out"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        fs::remove_all(tmp.path / "out");
        const ToolRun run = run_tool(args, bounded(tmp.path));
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        if (c.fits) {
            EXPECT_EQ(run.exit_code, 0) << shown << run.err;
        } else {
            EXPECT_EQ(run.exit_code, 1) << shown << run.err;
            EXPECT_NE(run.err.find("more than the budget of"), std::string::npos) << shown << run.err;
            EXPECT_FALSE(fs::exists(tmp.path / "out")) << shown;
        }
    }
}

// Two names that differ only in a control character stay two names in every
// format: escaped exactly where the format can, refused by name where it
// cannot (XML has no way to write U+0001), never merged into one.
TEST(Names, ControlCharactersAreEscapedExactlyOrRefused) {
    const TempFolder tmp("control-names");
    fs::create_directories(tmp.path / "d");
    write_file(tmp.path / "d" / "a\x01.png", sprite(1));
    write_file(tmp.path / "d" / "a\x02.png", sprite(2));
    struct Case {
        const char* format;
        const char* data;  // the data file, or nullptr when the names are refused
    } cases[] = {
        {"json-hash", "atlas.json"}, {"phaser3", "atlas.json"}, {"godot3", "atlas.tres"}, {"godot4", "atlas.tres"},
        {"starling", nullptr},       {"cocos2d", nullptr},      {"spine", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path out = tmp.path / (std::string("out-") + c.format);
        const ToolRun run = run_tool({"pack", "d", "-o", out.string(), "--format", c.format}, bounded(tmp.path));
        if (c.data == nullptr) {
            EXPECT_EQ(run.exit_code, 1) << c.format << ": " << run.err;
            EXPECT_NE(run.err.find("a\\x01"), std::string::npos) << c.format << ": " << run.err;
            EXPECT_FALSE(fs::exists(out)) << c.format;
            continue;
        }
        ASSERT_EQ(run.exit_code, 0) << c.format << ": " << run.err;
        const std::string data = read_file(out / c.data);
        EXPECT_NE(data.find("a\\u0001"), std::string::npos) << c.format << ": " << data;
        EXPECT_NE(data.find("a\\u0002"), std::string::npos) << c.format << ": " << data;
        EXPECT_EQ(data.find("\xEF\xBF\xBD"), std::string::npos) << c.format << ": " << data;
    }
}

}  // namespace

#endif
