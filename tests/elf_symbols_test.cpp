// The ELF symbol reader, on the built library and on damaged copies of it.
#include <dlfcn.h>
#include <elf.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "quench/elf_symbols.hpp"

namespace {

namespace fs = std::filesystem;

// Checks the symbol reader against the dynamic loader, then against altered copies of the library.
// The tests read the library into a byte vector, change fields with get and put, write the result
// to a TempFile and hand its path to the reader. An intact read supplies the expected symbols for
// the fallback paths, while damaged files must produce a LoadError that names the path. In the
// random test, success is accepted as well.
std::vector<char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file in the temporary directory, removed when the test ends.
class TempFile {
public:
    // The process id keeps test processes running at the same time apart, and the counter
    // separates files within one process.
    explicit TempFile(const std::vector<char>& bytes)
        : path_(fs::temp_directory_path() /
                ("quench_elf_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the reader opens the file.
        std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // A TempFile created inside a call's argument lives until the full expression ends, so the
    // file still exists while the callee reads it.
    ~TempFile() { fs::remove(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// If a name occurs twice, the later symbol replaces the earlier one.
std::map<std::string, quench::ExportedSymbol> by_name(const std::vector<quench::ExportedSymbol>& symbols) {
    std::map<std::string, quench::ExportedSymbol> out;
    for (const auto& s : symbols) out[s.name] = s;
    return out;
}

// Copies rather than casts, since the offset need not be aligned for T. There is no bounds check,
// so callers must pass offsets that lie inside the vector.
template <typename T>
T get(const std::vector<char>& bytes, uint64_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}
template <typename T>
void put(std::vector<char>& bytes, uint64_t offset, const T& v) {
    std::memcpy(bytes.data() + offset, &v, sizeof v);
}

// Other exception types are not caught here and fail the test by escaping. The message must
// contain the path, so that a user can tell which file was refused.
void expect_load_error_naming(const fs::path& path) {
    try {
        quench::read_exported_symbols(path);
        ADD_FAILURE() << "no LoadError for " << path;
    } catch (const quench::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

TEST(ElfSymbols, ReadsTheLibrarysExports) {
    EXPECT_EQ(quench::read_soname(QUENCH_LIBRARY_PATH), QUENCH_LIBRARY_SONAME);
    const auto symbols = by_name(quench::read_exported_symbols(QUENCH_LIBRARY_PATH));

    const auto& init = symbols.at(QUENCH_SYM_INITIALIZE);
    EXPECT_TRUE(init.function);
    EXPECT_FALSE(init.weak);
    const auto& slot = symbols.at(QUENCH_SYM_SLOT_ABORT);
    EXPECT_FALSE(slot.function);
    EXPECT_FALSE(slot.weak);
    EXPECT_EQ(slot.size, 8u);
    const auto& inner = symbols.at(QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE);
    EXPECT_TRUE(inner.function);
    EXPECT_TRUE(inner.weak);

    // Every symbol sits where the dynamic loader puts it.
    quench::Library lib(QUENCH_LIBRARY_PATH);
    Dl_info info{};
    // dladdr supplies the address at which the library was loaded. Each symbol's value is an
    // offset from it, so base + value must equal what the loader returns for that name.
    ASSERT_NE(dladdr(lib.symbol(QUENCH_SYM_INITIALIZE), &info), 0);
    const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    for (const auto& [name, s] : symbols)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lib.find_symbol(name.c_str())), base + s.value) << name;
}

// With the section headers gone, the reader falls back to PT_DYNAMIC and
// counts the symbols from the SysV hash table or, without it, the GNU one.
TEST(ElfSymbols, FallsBackToTheDynamicSegment) {
    // Taken from the intact file, before the section header fields are cleared in the copy.
    const auto expected = quench::read_exported_symbols(QUENCH_LIBRARY_PATH);
    std::vector<char> bytes = read_file(QUENCH_LIBRARY_PATH);
    auto header = get<Elf64_Ehdr>(bytes, 0);
    header.e_shoff = 0;
    header.e_shnum = 0;
    header.e_shstrndx = 0;
    put(bytes, 0, header);

    // Compares position by position, so the fallback must return the symbols in the same order,
    // not merely the same set.
    auto same = [&](const fs::path& path) {
        const auto got = quench::read_exported_symbols(path);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, expected[i].name);
            EXPECT_EQ(got[i].value, expected[i].value);
            EXPECT_EQ(got[i].size, expected[i].size);
            EXPECT_EQ(got[i].function, expected[i].function);
            EXPECT_EQ(got[i].weak, expected[i].weak);
        }
    };
    same(TempFile(bytes).path());

    // Hide DT_HASH (retagged as DT_DEBUG, which the reader ignores).
    bool hidden = false;
    // The program header fields were left untouched, so the dynamic segment can still be found
    // through them.
    for (uint16_t i = 0; i < header.e_phnum; ++i) {
        const auto ph = get<Elf64_Phdr>(bytes, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (ph.p_type != PT_DYNAMIC) continue;
        for (uint64_t at = ph.p_offset; at < ph.p_offset + ph.p_filesz; at += sizeof(Elf64_Dyn)) {
            auto d = get<Elf64_Dyn>(bytes, at);
            if (d.d_tag != DT_HASH) continue;
            // Changing the tag in place keeps the entry count and the position of every other
            // entry.
            d.d_tag = DT_DEBUG;
            put(bytes, at, d);
            hidden = true;
        }
    }
    ASSERT_TRUE(hidden) << "the library is expected to carry both hash tables";
    // The section headers are still cleared in bytes, so neither they nor DT_HASH can supply the
    // symbol count now.
    same(TempFile(bytes).path());
}

TEST(ElfSymbols, RefusesFilesThatAreNotSoundElf) {
    const std::vector<char> library = read_file(QUENCH_LIBRARY_PATH);
    ASSERT_GT(library.size(), 4096u);

    // Truncated: nothing, the magic only, mid-header, mid-file, one byte short.
    for (size_t length : {size_t{0}, size_t{4}, size_t{40}, library.size() / 2, library.size() - 1}) {
        SCOPED_TRACE(length);
        // The first three lengths are below the 64 bytes of an ELF header; the other two keep the
        // header but lose data behind it.
        expect_load_error_naming(TempFile({library.begin(), library.begin() + static_cast<long>(length)}).path());
    }

    const std::string text = "this is not an ELF file\n";
    const TempFile notElf({text.begin(), text.end()});
    expect_load_error_naming(notElf.path());
    EXPECT_THROW(quench::read_soname(notElf.path()), quench::LoadError);
    expect_load_error_naming(fs::temp_directory_path() / "quench_no_such_file.so");

    // Header fields that point the reader outside the file.
    const auto header = get<Elf64_Ehdr>(library, 0);
    // Each damage function gets a fresh copy of the library and the undamaged header, so the cases
    // do not build on each other.
    const struct {
        const char* what;
        void (*damage)(std::vector<char>&, const Elf64_Ehdr&);
    } cases[] = {
        {"32-bit class", [](std::vector<char>& b, const Elf64_Ehdr&) { b[EI_CLASS] = ELFCLASS32; }},
        {"big-endian", [](std::vector<char>& b, const Elf64_Ehdr&) { b[EI_DATA] = ELFDATA2MSB; }},
        {"section table far away",
         [](std::vector<char>& b, const Elf64_Ehdr& h) {
             auto m = h;
             // Chosen to overflow: adding one 64-byte section header wraps round to 55, which a
             // plain end-of-table comparison would accept.
             m.e_shoff = UINT64_MAX - 8;
             put(b, 0, m);
         }},
        {"huge section count",
         [](std::vector<char>& b, const Elf64_Ehdr& h) {
             auto m = h;
             // 65,535 headers of 64 bytes would need 4,194,240 bytes after e_shoff.
             m.e_shnum = 0xFFFF;
             put(b, 0, m);
         }},
        {"dynsym beyond the end",
         [](std::vector<char>& b, const Elf64_Ehdr& h) {
             for (uint16_t i = 0; i < h.e_shnum; ++i) {
                 const uint64_t at = h.e_shoff + i * sizeof(Elf64_Shdr);
                 auto s = get<Elf64_Shdr>(b, at);
                 // One tebibyte of symbols, while the table's start stays valid; only a check on
                 // its end can notice.
                 if (s.sh_type == SHT_DYNSYM) s.sh_size = uint64_t{1} << 40;
                 put(b, at, s);
             }
         }},
        {"string table index past its end",
         [](std::vector<char>& b, const Elf64_Ehdr& h) {
             for (uint16_t i = 0; i < h.e_shnum; ++i) {
                 const uint64_t at = h.e_shoff + i * sizeof(Elf64_Shdr);
                 auto s = get<Elf64_Shdr>(b, at);
                 if (s.sh_type == SHT_DYNSYM) {
                     // Entry 0 of a symbol table is the reserved null symbol, so entry 1 is the
                     // first real one.
                     auto sym = get<Elf64_Sym>(b, s.sh_offset + sizeof(Elf64_Sym));
                     sym.st_name = 0x7FFFFFFF;
                     put(b, s.sh_offset + sizeof(Elf64_Sym), sym);
                 }
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = library;
        c.damage(bytes, header);
        expect_load_error_naming(TempFile(bytes).path());
    }
}

// Random damage to the headers and tables: the reader either succeeds or throws
// LoadError; it never reads outside the file (the sanitizer build checks that).
TEST(ElfSymbols, SurvivesRandomDamage) {
    const std::vector<char> library = read_file(QUENCH_LIBRARY_PATH);
    const auto header = get<Elf64_Ehdr>(library, 0);
    const uint64_t shdrs = header.e_shoff;
    // The fixed seed repeats the same damage on every run, so a failure can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<char> bytes = library;
        for (int flips = 0; flips < 4; ++flips) {
            // Mostly the ELF, program and section headers, sometimes anywhere.
            const uint64_t region = rng() % 3;
            // Region 0 is the first 512 bytes, region 1 runs from the section header table to the
            // end of the file, and region 2 is the whole file.
            uint64_t at = region == 0   ? rng() % 0x200
                          : region == 1 ? shdrs + rng() % (bytes.size() - shdrs)
                                        : rng() % bytes.size();
            // The new byte may equal the old one, and positions may repeat, so a round changes at
            // most four bytes.
            bytes[at] = static_cast<char>(rng());
        }
        const TempFile file(bytes);
        try {
            // Only LoadError is swallowed; any other exception ends the test as a failure.
            quench::read_exported_symbols(file.path());
        } catch (const quench::LoadError&) {}
    }
}

}  // namespace
