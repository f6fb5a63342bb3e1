// The project file on arbitrary text: parse_project gives atlases with unique,
// non-empty names and an output, or a ProjectError whose every message names
// the file; nothing else escapes, and no input overflows the stack (keys of
// many parts and deep nesting are refused by the scan before the parser).
//
// The first byte picks a mode. Raw: the rest is the file. Shaped: the rest
// chooses a key of N parts and values nested D deep, and the scan must refuse
// the file exactly when N or D passes its limit, whatever text surrounds them.
#include <cstdint>
#include <exception>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "project/project_file.hpp"
#include "project/toml_limits.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
using quench::fuzz::Reader;
namespace project = quench::tool::project;

constexpr const char* kFile = "fuzz.toml";

std::string test_case(const std::string& text) {
    return "const std::string text(" + Literal(text) + ", " + std::to_string(text.size()) +
           ");\nquench::tool::project::parse_project(text, \"fuzz.toml\");";
}

void check_parse(const std::string& text) {
    try {
        const project::Project p = project::parse_project(text, kFile);
        std::set<std::string> names;
        for (const project::AtlasEntry& a : p.atlases) {
            if (a.name.empty() || !names.insert(a.name).second)
                Fail("an atlas name empty or taken twice", test_case(text));
            if (a.output.empty()) Fail("an atlas without an output", test_case(text));
        }
    } catch (const project::ProjectError& e) {
        if (e.messages().empty()) Fail("a ProjectError without a message", test_case(text));
        for (const std::string& m : e.messages())
            if (m.rfind(std::string(kFile) + ":", 0) != 0) Fail("a message not naming the file: " + m, test_case(text));
    } catch (const std::exception& e) {
        Fail(std::string("an exception other than ProjectError: ") + e.what(), test_case(text));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const uint8_t mode = in.take<uint8_t>();
    if (mode % 2 == 0) {
        check_parse(in.bytes(in.remaining()));
        return 0;
    }
    // Shaped: a comment line, then "key = value" or "[key]" and "v = value".
    const auto parts = static_cast<std::size_t>(in.in_range(1, 80));
    const auto depth = static_cast<std::size_t>(in.in_range(0, 80));
    const bool header = in.take<uint8_t>() % 2 == 1;
    const bool inlineTables = in.take<uint8_t>() % 2 == 1;
    std::string key = "k";
    for (std::size_t i = 1; i < parts; ++i) key += (i % 3 == 0 ? ".\"q.\"" : ".k");
    std::string value = "1";
    for (std::size_t i = 0; i < depth; ++i) value = inlineTables ? "{ a = " + value + " }" : "[" + value + "]";
    // A comment of the fuzzer's bytes first (one line), which the scan must skip.
    std::string comment = in.bytes(16);
    for (char& c : comment)
        if (c == '\n' || c == '\r') c = ' ';
    const std::string text =
        "# " + comment + "\n" + (header ? "[" + key + "]\nv = " + value + "\n" : key + " = " + value + "\n");
    const auto problem = project::toml_limit_problem(text);
    const bool tooDeep = parts > project::kMaxTomlKeyParts || depth > project::kMaxTomlNesting;
    if (problem.has_value() != tooDeep)
        Fail("the scan " + std::string(problem ? "refused" : "passed") + " a key of " + std::to_string(parts) +
                 " parts nested " + std::to_string(depth) + " deep",
             test_case(text));
    check_parse(text);
    return 0;
}
