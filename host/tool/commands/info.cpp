// quench info: what a library build exports and what its debug query answers.
//
// The debug tables are decoded exactly as a host would read them: counts and
// addresses from quench.debug_query, records copied out with memcpy (they are
// byte-packed). The query needs no initialisation, so the library is only loaded.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "quench/elf_symbols.hpp"
#include "quench/runtime.hpp"
#include "util/args.hpp"
#include "util/completion.hpp"
#include "util/diagnostics.hpp"
#include "util/options.hpp"

namespace quench::tool {

namespace {

using nlohmann::ordered_json;

constexpr const char* kShortUsage =
    "usage: quench info [--library PATH] [--json]\n"
    "Run 'quench info -h' for help.\n";

constexpr const char* kIntro =
    "usage: quench info [--library PATH] [--json]\n"
    "\n"
    "Prints the library's path and soname, its exports, and its debug tables:\n"
    "per module the methods with their source files and sequence points, the\n"
    "module id and the method ids.\n"
    "\n";

// Larger answers than this are not a table a build could make: refuse them
// rather than read far outside the library.
constexpr int64_t kMaxCount = 1 << 20;

// Filled by the option table below and passed to run_info. An empty library path stays empty
// through parsing and is replaced only once the command starts its work.
struct Settings {
    std::filesystem::path library;  // empty: Library::default_path()
    bool json = false;
    bool help = false;
};

// The table is built on the first call and lives until the program ends, so the returned span
// stays valid. Parsing, the help text and shell completion all read this one table, which keeps
// them in step when an option is added.
std::span<const Option<Settings>> options() {
    static const std::vector<Option<Settings>> rows = {
        {{"options", "--library", "PATH",
          "the library file to inspect; a bare name is the file in the current folder, never one on the "
          "system's library path (default: ../lib/quench/ beside the executable, then $QUENCH_LIBRARY, then "
          "the one this build produced)"},
         path_value(ValueTakes::File),
         [](Settings& s, const Value& v) {
             // An empty path in Settings means the default library, so accepting --library ""
             // would silently inspect a different file from the one the caller tried to name.
             if (v.texts[0].empty()) throw UsageError("--library needs a PATH");
             s.library = v.texts[0];
         }},
        {{"options", "--json", "", "print one JSON document instead of text"},
         flag_value(),
         [](Settings& s, const Value& v) { s.json = v.flag; },
         [](const Settings& s) { return Value::of_flag(s.json); }},
        help_option<Settings>("options"),
    };
    return rows;
}

// A debug table or answer that cannot be decoded; what() says which.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes two lowercase digits per byte, high half first: 0x3a gives 3 from the shift and 10 from
// the mask, so "3a". A 16-byte id becomes 32 characters.
std::string hex(const uint8_t* bytes, size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Copies count records out of the loaded library. The address is an int64_t because that is how
// debug_query answers. The caller must have checked that count is not negative and is bounded,
// since it is cast to size_t and sets the allocation, and T must be a type that memcpy may fill.
template <typename T>
std::vector<T> copy_table(int64_t address, int64_t count) {
    std::vector<T> out(static_cast<size_t>(count));
    // An empty vector may return a null data(), which memcpy must not be given, so a count of zero
    // skips the copy.
    if (count > 0) std::memcpy(out.data(), reinterpret_cast<const void*>(address), out.size() * sizeof(T));
    return out;
}

// The file field is an index into Module::files, and range selects a run of Module::points. A
// Method therefore has meaning only together with the Module that holds it.
struct Method {
    uint32_t file;
    QuenchMethodRange range;
    std::string id;  // hex
};

// One module's tables, fully copied, so it does not depend on the library staying loaded. When
// decode_module returns one, each method's file index and point range have been checked against
// files and points, and to_json and print_text index with them unchecked.
struct Module {
    int32_t number;
    std::string name;  // the hash in its export names, when this build's header knows it
    // Hex like the method ids; left empty for a module without methods, because its tables are not
    // read.
    std::string moduleId;
    std::vector<std::string> files;
    std::vector<Method> methods;
    std::vector<QuenchSequencePoint> points;
};

// Asks for the counts first, then the table addresses, copies the tables and finally checks the
// links between them. Throws DecodeError with the module number in the message, so a bad module
// never reaches the printing code.
Module decode_module(const Library& lib, int32_t number) {
    Module m;
    m.number = number;
    if (number == 1) m.name = QUENCH_MODULE1_HASH;
    if (number == 2) m.name = QUENCH_MODULE2_HASH;
    // Returns the exception instead of throwing it, so each call site shows its own throw and the
    // compiler can see that control ends there.
    auto fail = [&](const std::string& what) { return DecodeError("module " + std::to_string(number) + ": " + what); };
    const int64_t methods = lib.debug_query(number, QUENCH_DEBUG_METHOD_COUNT);
    const int64_t files = lib.debug_query(number, QUENCH_DEBUG_FILE_COUNT);
    const int64_t points = lib.debug_query(number, QUENCH_DEBUG_SEQUENCE_POINT_COUNT);
    // These counts become vector sizes and memcpy lengths, so they are checked before any table is
    // touched. A negative count would turn into a huge size_t. The limit itself, 1048576, is still
    // accepted.
    if (methods < 0 || files < 0 || points < 0 || methods > kMaxCount || files > kMaxCount || points > kMaxCount)
        throw fail("implausible counts");
    // A module without methods has no tables to read.
    if (methods == 0) return m;

    // Fetches a table's address and treats 0 as a missing table, which keeps a null address from
    // reaching memcpy or the name lookup.
    auto table = [&](int32_t kind, const char* what) {
        const int64_t address = lib.debug_query(number, kind);
        if (address == 0) throw fail(std::string("no ") + what);
        return address;
    };
    const auto methodFiles = copy_table<uint32_t>(table(QUENCH_DEBUG_METHOD_FILE_TABLE, "method-file table"), methods);
    const auto ranges = copy_table<QuenchMethodRange>(table(QUENCH_DEBUG_METHOD_RANGE_TABLE, "method ranges"), methods);
    const auto offsets = copy_table<uint32_t>(table(QUENCH_DEBUG_FILE_NAME_OFFSETS, "file-name offsets"), files);
    // Only the offsets into the blob are counted, not its length, so it is read in place while the
    // library is loaded rather than copied like the others.
    const auto* blob = reinterpret_cast<const char*>(table(QUENCH_DEBUG_FILE_NAME_BLOB, "file-name blob"));
    m.points = copy_table<QuenchSequencePoint>(table(QUENCH_DEBUG_SEQUENCE_POINT_TABLE, "sequence points"), points);
    const auto id = copy_table<uint8_t>(table(QUENCH_DEBUG_MODULE_ID, "module id"), 16);
    const auto ids = copy_table<uint8_t>(table(QUENCH_DEBUG_METHOD_ID_TABLE, "method ids"), methods * 16);
    m.moduleId = hex(id.data(), 16);

    // Each offset marks the start of a NUL-terminated name, and the string constructor copies it
    // up to that NUL.
    for (uint32_t offset : offsets) m.files.emplace_back(blob + offset);
    for (int64_t i = 0; i < methods; ++i) {
        const QuenchMethodRange& r = ranges[static_cast<size_t>(i)];
        const uint32_t file = methodFiles[static_cast<size_t>(i)];
        if (file >= m.files.size()) throw fail("method " + std::to_string(i) + " names a missing file");
        // Widened to 64 bits before adding: a first point of 4294967295 with a count of 1 would
        // wrap to 0 in 32 bits and pass, while here the sum is 4294967296 and is refused. A range
        // ending exactly at the size is allowed.
        if (uint64_t{r.firstSequencePoint} + r.sequencePointCount > m.points.size())
            throw fail("method " + std::to_string(i) + " reaches past the sequence points");
        // The ids lie back to back, 16 bytes each, so method 2 takes bytes 32 to 47.
        m.methods.push_back({file, r, hex(ids.data() + 16 * i, 16)});
    }
    return m;
}

// ordered_json keeps keys in the order they are added, so the order of statements here is the
// order in the printed document.
ordered_json to_json(const Module& m) {
    ordered_json methods = ordered_json::array();
    for (size_t i = 0; i < m.methods.size(); ++i) {
        const Method& method = m.methods[i];
        ordered_json points = ordered_json::array();
        for (uint32_t p = 0; p < method.range.sequencePointCount; ++p) {
            const QuenchSequencePoint& s = m.points[method.range.firstSequencePoint + p];
            points.push_back({{"code_offset", s.codeOffset},
                              {"start", {{"line", s.startLine}, {"column", s.startColumn}}},
                              {"end", {{"line", s.endLine}, {"column", s.endColumn}}}});
        }
        methods.push_back({{"index", i},
                           {"id", method.id},
                           {"file", method.file},
                           {"path", m.files[method.file]},
                           {"first_sequence_point", method.range.firstSequencePoint},
                           {"sequence_points", points}});
    }
    ordered_json out = {{"number", m.number}};
    if (!m.name.empty()) out["name"] = m.name;
    // A module without methods has no id to show, and null tells that apart from a real id. The
    // name, by contrast, is left out altogether when it is empty.
    out["module_id"] = m.methods.empty() ? ordered_json(nullptr) : ordered_json(m.moduleId);
    out["method_count"] = m.methods.size();
    out["file_count"] = m.files.size();
    out["sequence_point_count"] = m.points.size();
    out["files"] = m.files;
    out["methods"] = methods;
    return out;
}

// The same data as to_json in readable form. Files are printed with their index because the method
// lines refer to them by that number.
void print_text(const Module& m) {
    std::printf("\nmodule %d%s%s\n", m.number, m.name.empty() ? "" : " ", m.name.c_str());
    if (m.methods.empty()) {
        std::printf("  no methods with source positions\n");
        return;
    }
    std::printf("  module id  %s\n", m.moduleId.c_str());
    std::printf("  %zu methods, %zu files, %zu sequence points\n", m.methods.size(), m.files.size(), m.points.size());
    std::printf("  files:\n");
    for (size_t f = 0; f < m.files.size(); ++f) std::printf("    %zu  %s\n", f, m.files[f].c_str());
    std::printf("  methods:\n");
    for (size_t i = 0; i < m.methods.size(); ++i) {
        const Method& method = m.methods[i];
        std::printf("    %zu  id %s  file %u  %s\n", i, method.id.c_str(), method.file, m.files[method.file].c_str());
        for (uint32_t p = 0; p < method.range.sequencePointCount; ++p) {
            const QuenchSequencePoint& s = m.points[method.range.firstSequencePoint + p];
            std::printf("        offset %4u  %u:%u - %u:%u\n", s.codeOffset, s.startLine, s.startColumn, s.endLine,
                        s.endColumn);
        }
    }
}

// The command takes no positional arguments, so the callback for them always throws.
Settings parse(std::span<char* const> args) {
    Settings settings;
    parse_arguments<Settings>(args, options(), settings, [](Settings&, std::string_view argument) {
        throw UsageError("unexpected argument '" + std::string(argument) + "'");
    });
    return settings;
}

std::string help_text() {
    static const HelpGroup groups[] = {{"options", "options:"}};
    return kIntro + format_options_help(groups, option_help(options()));
}

}  // namespace

std::string info_completion() { return completion_lines(options()); }

// Decodes all modules before printing anything, so a library with a bad table gives an error and
// no partial output on stdout.
int run_info(std::span<char* const> args) {
    Settings settings;
    // A returned code ends the command here; without one, settings holds the parsed arguments and
    // the work goes on.
    if (const std::optional<int> exit = parse_command_line<Settings>(
            settings, [&] { return parse(args); }, kShortUsage, help_text))
        return *exit;

    try {
        // Stored back into settings so that the two symbol readers and the error messages below
        // use the same path that is loaded.
        if (settings.library.empty()) settings.library = Library::default_path();
        // Must outlive the decode_module calls, which read memory at addresses inside the loaded
        // library.
        const Library lib(settings.library);
        const std::string soname = read_soname(settings.library);
        std::vector<ExportedSymbol> exports = read_exported_symbols(settings.library);
        // Sorted by name so that the listing does not depend on the order in which the symbols
        // were read.
        std::sort(exports.begin(), exports.end(),
                  [](const ExportedSymbol& a, const ExportedSymbol& b) { return a.name < b.name; });

        // Module 0 is the library itself: its kinds 0 and 1 (kind 1 is the module count).
        const int64_t version = lib.debug_query(0, QUENCH_DEBUG_LIBRARY_VERSION);
        const int64_t moduleCount = lib.debug_query(0, QUENCH_DEBUG_MODULE_COUNT);
        // Checked before the loop, whose 32-bit counter could not follow an arbitrary 64-bit
        // count.
        if (moduleCount < 0 || moduleCount > 1024) throw DecodeError("module 0: implausible module count");
        std::vector<Module> modules;
        for (int32_t n = 1; n <= moduleCount; ++n) modules.push_back(decode_module(lib, n));

        if (settings.json) {
            ordered_json doc;
            doc["library"] = {{"path", lib.path().string()}, {"soname", soname}};
            ordered_json list = ordered_json::array();
            for (const ExportedSymbol& s : exports)
                list.push_back({{"name", s.name},
                                {"kind", s.function ? "function" : "data"},
                                {"binding", s.weak ? "weak" : "global"},
                                {"size", s.size},
                                {"value", s.value}});
            doc["exports"] = list;
            doc["module0"] = {{"version", version}, {"module_count", moduleCount}};
            doc["modules"] = ordered_json::array();
            for (const Module& m : modules) doc["modules"].push_back(to_json(m));
            // dump() throws when a string is not valid UTF-8. It runs before puts prints anything,
            // so that case ends in the std::exception handler with stdout still empty.
            std::puts(doc.dump(2).c_str());
        } else {
            std::printf("library  %s\nsoname   %s\n", lib.path().c_str(), soname.empty() ? "(none)" : soname.c_str());
            std::printf("\nexports (%zu)\n", exports.size());
            std::printf("  %-8s  %-6s  %6s  %s\n", "kind", "bind", "size", "name");
            for (const ExportedSymbol& s : exports)
                std::printf("  %-8s  %-6s  %6" PRIu64 "  %s\n", s.function ? "function" : "data",
                            s.weak ? "weak" : "global", s.size, s.name.c_str());
            // The version is cast because PRIx64 expects an unsigned value.
            std::printf("\nmodule 0 (the library)\n  version  0x%" PRIx64 "\n  modules  %" PRId64 "\n",
                        static_cast<uint64_t>(version), moduleCount);
            for (const Module& m : modules) print_text(m);
        }
    } catch (const LoadError& e) {
        // Printed without the library path in front, unlike the two handlers below. It has to come
        // before the std::exception handler to have any effect.
        print_error(e.what());
        return 1;
    } catch (const DecodeError& e) {
        print_error(settings.library.string() + ": " + e.what());
        return 1;
    } catch (const std::exception& e) {
        print_error(settings.library.string() + ": " + e.what());
        return 1;
    }
    return 0;
}

}  // namespace quench::tool
