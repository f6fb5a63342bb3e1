// The built shared object, read as a file with the ELF structures alone: its
// form (freestanding, no start-up code) and its exact set of exports.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <quench/abi.h>

#include "quench/runtime.hpp"

namespace {

// Parses the built shared object from its bytes and compares its form and exports with fixed
// expectations. ElfFile decodes headers, segments, dynamic entries and symbols once, and
// library_file shares that one instance among the tests. The export tests turn its symbols into a
// map by name and hold that map against two lists of Export entries, each giving a name, a form
// and, for text, the exact contents. Every test starts with the skip macro, because a build
// without a shared object has no file to parse.
struct Symbol {
    std::string name;
    unsigned char bind = 0, type = 0;
    uint16_t section = 0;
    uint64_t value = 0, size = 0;
};

// The constructor does all the parsing and fills the public vectors; the methods afterwards only
// look things up. A read that fails the bounds check in at throws std::runtime_error.
class ElfFile {
public:
    explicit ElfFile(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), {});
        // A file that cannot be opened yields no bytes and ends here too.
        if (bytes_.size() < sizeof(Elf64_Ehdr)) throw std::runtime_error("not an ELF file");
        header = at<Elf64_Ehdr>(0);
        for (int i = 0; i < header.e_phnum; ++i)
            segments.push_back(at<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr)));
        for (int i = 0; i < header.e_shnum; ++i)
            sections.push_back(at<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr)));
        for (const auto& p : segments) {
            if (p.p_type != PT_DYNAMIC) continue;
            // An entry is read only if it fits wholly inside the segment's bytes in the file.
            for (uint64_t off = p.p_offset; off + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz;
                 off += sizeof(Elf64_Dyn)) {
                const auto d = at<Elf64_Dyn>(off);
                // DT_NULL marks the end of the dynamic array; whatever follows in the segment is
                // not an entry.
                if (d.d_tag == DT_NULL) break;
                dynamic.push_back(d);
            }
        }
        for (const auto& s : sections)
            if (s.sh_type == SHT_DYNSYM) {
                // For a symbol table, sh_link is the index of the section holding its names. This
                // is why all sections have to be loaded before the symbols.
                const Elf64_Shdr& strings = sections.at(s.sh_link);
                // Starts at 1 because entry 0 is the reserved null symbol.
                for (uint64_t i = 1; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
                    const auto raw = at<Elf64_Sym>(s.sh_offset + i * sizeof(Elf64_Sym));
                    // st_info packs the binding into the high four bits and the type into the low
                    // four: 0x22 is a weak function, 0x12 a global one.
                    symbols.push_back(Symbol{c_string(strings.sh_offset + raw.st_name), ELF64_ST_BIND(raw.st_info),
                                             ELF64_ST_TYPE(raw.st_info), raw.st_shndx, raw.st_value, raw.st_size});
                }
            }
    }

    // Copies the value out, so the offset does not have to be aligned for T.
    template <typename T>
    T at(uint64_t offset) const {
        if (offset + sizeof(T) > bytes_.size()) throw std::runtime_error("read beyond the file");
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    // The offset must lie inside the file with a NUL somewhere after it, because the string is
    // read up to that NUL.
    std::string c_string(uint64_t offset) const {
        return std::string(reinterpret_cast<const char*>(bytes_.data() + offset));
    }
    std::string section_name(const Elf64_Shdr& s) const {
        return c_string(sections.at(header.e_shstrndx).sh_offset + s.sh_name);
    }
    // Returns the first section with that name, or null. The pointer refers into sections and
    // lasts as long as this object.
    const Elf64_Shdr* section(const std::string& name) const {
        for (const auto& s : sections)
            if (section_name(s) == name) return &s;
        return nullptr;
    }
    bool has_segment(uint32_t type) const {
        for (const auto& p : segments)
            if (p.p_type == type) return true;
        return false;
    }
    // An empty result means the tag is absent, which differs from a tag whose value is 0. The
    // entry's value and address share one union, so this also serves address tags such as
    // DT_STRTAB.
    std::optional<uint64_t> dynamic_value(int64_t tag) const {
        for (const auto& d : dynamic)
            if (d.d_tag == tag) return d.d_un.d_val;
        return std::nullopt;
    }
    // The file bytes behind a loaded address range; empty when not in the file.
    std::vector<uint8_t> loaded_bytes(uint64_t address, uint64_t size) const {
        for (const auto& p : segments)
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address + size <= p.p_vaddr + p.p_filesz) {
                // Moves from address to file offset: with p_vaddr 0x2000 and p_offset 0x1000,
                // address 0x2010 is read at 0x1010.
                const uint64_t off = p.p_offset + (address - p.p_vaddr);
                return std::vector<uint8_t>(bytes_.begin() + off, bytes_.begin() + off + size);
            }
        return {};
    }

    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> segments;
    std::vector<Elf64_Shdr> sections;
    std::vector<Elf64_Dyn> dynamic;
    std::vector<Symbol> symbols;

private:
    std::vector<uint8_t> bytes_;
};

const ElfFile& library_file() {
    // Parsed on the first call and reused afterwards. Tests must run the skip macro before calling
    // this, since construction reads the path.
    static const ElfFile file(QUENCH_LIBRARY_PATH);
    return file;
}

// A build that links the library's sources into the test binary has no shared
// object to read.
#define SKIP_WITHOUT_SHARED_OBJECT()                                            \
    if (std::string_view(QUENCH_LIBRARY_PATH) == quench::Library::kThisProcess) \
    GTEST_SKIP() << "the library is linked into this binary"

TEST(ElfFile, IsAFreestandingSharedObject) {
    SKIP_WITHOUT_SHARED_OBJECT();
    const ElfFile& elf = library_file();
    ASSERT_EQ(std::memcmp(elf.header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(elf.header.e_ident[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(elf.header.e_ident[EI_DATA], ELFDATA2LSB);
    EXPECT_EQ(elf.header.e_type, ET_DYN);
    EXPECT_EQ(elf.header.e_machine, EM_X86_64);

    // Without entries the loop below would check nothing and still pass.
    ASSERT_FALSE(elf.dynamic.empty());
    for (const auto& d : elf.dynamic) {
        EXPECT_NE(d.d_tag, DT_NEEDED) << "the library links against nothing";
        EXPECT_NE(d.d_tag, DT_TEXTREL);
        EXPECT_NE(d.d_tag, DT_INIT) << "no start-up code";
        EXPECT_NE(d.d_tag, DT_INIT_ARRAY) << "no static constructors";
        EXPECT_NE(d.d_tag, DT_PREINIT_ARRAY);
        EXPECT_NE(d.d_tag, DT_FINI);
        EXPECT_NE(d.d_tag, DT_FINI_ARRAY) << "no static destructors";
    }
    // Text relocations can be announced by this flag as well as by the DT_TEXTREL tag, so both are
    // checked. A missing DT_FLAGS counts as no flags set.
    EXPECT_EQ(elf.dynamic_value(DT_FLAGS).value_or(0) & DF_TEXTREL, 0u);
    for (const char* name :
         {".ctors", ".dtors", ".init_array", ".preinit_array", ".fini_array", ".init", ".tbss", ".tdata", ".interp"})
        EXPECT_EQ(elf.section(name), nullptr) << name;

    const auto strtab = elf.dynamic_value(DT_STRTAB);
    const auto soname = elf.dynamic_value(DT_SONAME);
    ASSERT_TRUE(strtab && soname);
    // DT_STRTAB is an address and DT_SONAME an offset into that table, so their sum is a loaded
    // address that has to be mapped back to the file. The sizeof includes the terminating NUL,
    // which the string comparison below needs.
    const auto name_bytes = elf.loaded_bytes(*strtab + *soname, sizeof(QUENCH_LIBRARY_SONAME));
    ASSERT_EQ(name_bytes.size(), sizeof(QUENCH_LIBRARY_SONAME));
    EXPECT_STREQ(reinterpret_cast<const char*>(name_bytes.data()), "78639774377d69ddda35750e5f321bd3.so");

    EXPECT_FALSE(elf.has_segment(PT_TLS)) << "no thread-local state";
    EXPECT_FALSE(elf.has_segment(PT_INTERP));
    // Without this flag, a file lacking the PT_GNU_STACK header would pass, because the check in
    // the loop would not run.
    bool stack_seen = false;
    for (const auto& p : elf.segments)
        if (p.p_type == PT_GNU_STACK) {
            stack_seen = true;
            EXPECT_EQ(p.p_flags & PF_X, 0u) << "the stack must not be executable";
        }
    EXPECT_TRUE(stack_seen);
    // Unwind tables: host exceptions pass through the library's frames.
    EXPECT_TRUE(elf.has_segment(PT_GNU_EH_FRAME));
    const Elf64_Shdr* eh_frame = elf.section(".eh_frame");
    // Must be fatal, since the next line dereferences the pointer.
    ASSERT_NE(eh_frame, nullptr);
    EXPECT_GT(eh_frame->sh_size, 0u);

    // Every symbol is defined in the library itself, so the dynamic loader has no name to look up
    // elsewhere.
    for (const Symbol& s : elf.symbols) EXPECT_NE(s.section, SHN_UNDEF) << "undefined symbol " << s.name;
}

// Decides which checks expect_export applies. A String is its characters plus a NUL; a Literal
// also has a two-byte length in front.
enum class Form { GlobalFunction, WeakFunction, Slot, String, Literal };

// String and Literal entries must set text, because expect_export builds a std::string from it.
// The other forms leave it null.
struct Export {
    const char* name;
    Form form;
    const char* text = nullptr;  // String: its bytes; Literal: its characters
};

// A new export has to be added here or to text_exports, or ExportsExactlyTheAbi reports it as
// unexpected.
const std::vector<Export>& abi_exports() {
    static const std::vector<Export> list{
        {QUENCH_SYM_INITIALIZE, Form::GlobalFunction},
        {QUENCH_SYM_DEBUG_QUERY, Form::GlobalFunction},
        {QUENCH_SYM_INITIALIZE_EXTERNALS_1, Form::GlobalFunction},
        {QUENCH_SYM_INITIALIZE_EXTERNALS_2, Form::GlobalFunction},
        {QUENCH_SYM_INITIALIZE_STATICS_1, Form::GlobalFunction},
        {QUENCH_SYM_INITIALIZE_STATICS_2, Form::GlobalFunction},
        {QUENCH_SYM_DEBUG_QUERY_1, Form::GlobalFunction},
        {QUENCH_SYM_DEBUG_QUERY_2, Form::GlobalFunction},
        {QUENCH_SYM_TIGHT_RECT_ENTRY, Form::GlobalFunction},
        {QUENCH_SYM_BLIT_ENTRY, Form::GlobalFunction},
        {QUENCH_SYM_SLOT_ABORT, Form::Slot},
        {QUENCH_SYM_SLOT_GET_WORK_STEALING_RANGE, Form::Slot},
        {QUENCH_SYM_SLOT_PATCH_BUFFER_MIN_MAX_RANGES, Form::Slot},
        {QUENCH_SYM_SLOT_CHECK_READ, Form::Slot},
        {QUENCH_SYM_SLOT_CHECK_WRITE, Form::Slot},
        {QUENCH_SYM_STRING_SERVICE_ABORT, Form::String, "quench_abort"},
        {QUENCH_SYM_STRING_SERVICE_GET_WORK_STEALING_RANGE, Form::String,
         "Orvane.Jobs.LowLevel.Unsafe.JobsUtility::GetWorkStealingRange"},
        {QUENCH_SYM_STRING_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES, Form::String,
         "Orvane.Jobs.LowLevel.Unsafe.JobsUtility::PatchBufferMinMaxRanges"},
        {QUENCH_SYM_STRING_SERVICE_CHECK_READ, Form::String,
         "Orvane.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"},
        {QUENCH_SYM_STRING_SERVICE_CHECK_WRITE, Form::String,
         "Orvane.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"},
        {QUENCH_SYM_STRING_INDEX_OUT_OF_RANGE_EXCEPTION, Form::String, "System.IndexOutOfRangeException"},
        {QUENCH_SYM_STRING_ARGUMENT_NULL_EXCEPTION, Form::String, "System.ArgumentNullException"},
        {QUENCH_SYM_STRING_SOURCE, Form::String, "source"},
        {QUENCH_SYM_STRING_DESTINATION, Form::String, "destination"},
        {QUENCH_SYM_STRING_RESTRICTED_EXPLANATION, Form::String,
         "ReadWriteBuffers are restricted to only read & write the element at the job index. You can use double "
         "buffering strategies to avoid race conditions due to reading & writing in parallel to the same elements "
         "from a job."},
        {QUENCH_SYM_PARALLEL_FOR_EXECUTE, Form::WeakFunction},
        {QUENCH_SYM_FIND_TIGHT_RECT_EXECUTE, Form::WeakFunction},
        {QUENCH_SYM_FAIL_OUT_OF_RANGE_INT, Form::WeakFunction},
        {QUENCH_SYM_FAIL_OUT_OF_RANGE_INTPTR, Form::WeakFunction},
        {QUENCH_SYM_FAIL_OUT_OF_RANGE_RECTINT, Form::WeakFunction},
        {QUENCH_SYM_BLIT, Form::WeakFunction},
        {QUENCH_SYM_MEMCPY, Form::WeakFunction},
        {QUENCH_SYM_MEMSET, Form::WeakFunction},
    };
    return list;
}

// Exports of the text formatter and the message pieces, which land with the
// exact out-of-range reports; until then only these may be missing.
const std::vector<Export>& text_exports() {
    // A missing entry of this list fails only ExportsTheTextRoutinesAndMessagePieces;
    // ExportsExactlyTheAbi uses it just to recognise names.
    static const std::vector<Export> list{
        {QUENCH_SYM_LITERAL_INDEX, Form::Literal, "Index "},
        {QUENCH_SYM_LITERAL_OUT_OF_RANGE_OF, Form::Literal, " is out of range of '"},
        {QUENCH_SYM_LITERAL_LENGTH, Form::Literal, "' Length."},
        {QUENCH_SYM_LITERAL_OUT_OF_RESTRICTED, Form::Literal, " is out of restricted IJobParallelFor range ["},
        {QUENCH_SYM_LITERAL_RANGE_SEPARATOR, Form::Literal, "..."},
        {QUENCH_SYM_LITERAL_IN_READ_WRITE_BUFFER, Form::Literal, "] in ReadWriteBuffer.\n"},
        {QUENCH_SYM_FORMAT_BYTES, Form::WeakFunction},
        {QUENCH_SYM_FORMAT_INT32, Form::WeakFunction},
        {QUENCH_SYM_CONVERT_INTEGER, Form::WeakFunction},
        {QUENCH_SYM_CONVERT_UNSIGNED, Form::WeakFunction},
        {QUENCH_SYM_FORMAT_NUMBER, Form::WeakFunction},
        {QUENCH_SYM_FORMAT_GENERAL, Form::WeakFunction},
        {QUENCH_SYM_ROUND_NUMBER, Form::WeakFunction},
        {QUENCH_SYM_LENGTH_FORMAT_GENERAL, Form::WeakFunction},
        {QUENCH_SYM_LENGTH_INTEGER, Form::WeakFunction},
        {QUENCH_SYM_ALIGN_LEFT, Form::WeakFunction},
        {QUENCH_SYM_ALIGN_RIGHT, Form::WeakFunction},
    };
    return list;
}

// Checks one export's kind, binding, size and, for data, its bytes.
void expect_export(const ElfFile& elf, const std::map<std::string, Symbol>& defined, const Export& e) {
    SCOPED_TRACE(e.name);
    const auto it = defined.find(e.name);
    // Ends only this call, so the caller's loop still goes on to the remaining exports.
    ASSERT_NE(it, defined.end()) << "missing export";
    const Symbol& s = it->second;
    switch (e.form) {
    case Form::GlobalFunction:
    case Form::WeakFunction:
        EXPECT_EQ(s.type, STT_FUNC);
        EXPECT_EQ(s.bind, e.form == Form::WeakFunction ? STB_WEAK : STB_GLOBAL);
        EXPECT_GT(s.size, 0u);
        break;
    case Form::Slot:
        EXPECT_EQ(s.type, STT_OBJECT);
        EXPECT_EQ(s.bind, STB_GLOBAL);
        // Eight bytes is the size of one pointer on this 64-bit target.
        EXPECT_EQ(s.size, 8u);
        break;
    case Form::String: {
        EXPECT_EQ(s.type, STT_OBJECT);
        const std::string text = e.text;
        // One extra byte for the NUL, so "source" must have size 7. The size is fatal because the
        // bytes read next depend on it.
        ASSERT_EQ(s.size, text.size() + 1);
        // The symbol's value is an address, which loaded_bytes translates. Text without bytes in
        // the file comes back empty and fails the next check.
        const auto bytes = elf.loaded_bytes(s.value, s.size);
        ASSERT_EQ(bytes.size(), s.size);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text + '\0');
        break;
    }
    case Form::Literal: {
        EXPECT_EQ(s.type, STT_OBJECT);
        const std::string text = e.text;
        // Two bytes of count and one NUL surround the characters: "..." occupies 6 bytes, 03 00,
        // three dots and 00.
        ASSERT_EQ(s.size, text.size() + 3);
        const auto bytes = elf.loaded_bytes(s.value, s.size);
        ASSERT_EQ(bytes.size(), s.size);
        // The low byte comes first: 06 00 gives 6, the length of "Index ". The count leaves out
        // both itself and the NUL.
        EXPECT_EQ(bytes[0] | bytes[1] << 8, static_cast<int>(text.size())) << "little-endian count";
        EXPECT_EQ(std::string(bytes.begin() + 2, bytes.end()), text + '\0');
        break;
    }
    }
}

// Maps each defined symbol by name and leaves undefined ones out. When a name repeats, the first
// symbol stays in the map and the test is marked as failed.
std::map<std::string, Symbol> defined_symbols(const ElfFile& elf) {
    std::map<std::string, Symbol> out;
    for (const Symbol& s : elf.symbols) {
        if (s.section != SHN_UNDEF) {
            EXPECT_TRUE(out.emplace(s.name, s).second) << "duplicate " << s.name;
        }
    }
    return out;
}

// Nothing is exported beyond the ABI header's list, and every entry of it is
// there in its form.
TEST(ElfFile, ExportsExactlyTheAbi) {
    SKIP_WITHOUT_SHARED_OBJECT();
    const ElfFile& elf = library_file();
    const auto defined = defined_symbols(elf);
    // The names of both lists together, so text routines are accepted here even though their
    // details are checked elsewhere.
    std::set<std::string> known;
    for (const auto* list : {&abi_exports(), &text_exports()})
        for (const Export& e : *list) known.insert(e.name);
    // This direction finds exports that no list names; the next line finds listed ones that are
    // absent or have the wrong form.
    for (const auto& [name, symbol] : defined) EXPECT_TRUE(known.count(name)) << "unexpected export " << name;
    for (const Export& e : abi_exports()) expect_export(elf, defined, e);
}

TEST(ElfFile, ExportsTheTextRoutinesAndMessagePieces) {
    SKIP_WITHOUT_SHARED_OBJECT();
    const ElfFile& elf = library_file();
    const auto defined = defined_symbols(elf);
    for (const Export& e : text_exports()) expect_export(elf, defined, e);
}

}  // namespace
