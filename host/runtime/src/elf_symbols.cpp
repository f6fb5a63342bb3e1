// Reads the defined dynamic symbols of an ELF file from disk.
//
// The file is untrusted: every offset, size and count taken from it is checked
// against the file's length before use, so a truncated or corrupt file gives a
// LoadError naming it, never a read outside the buffer.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "quench/elf_symbols.hpp"

namespace quench {

namespace {

class ElfFile {
public:
    ElfFile(const std::filesystem::path& path, std::vector<unsigned char> bytes)
        : path_(path), bytes_(std::move(bytes)) {}

    [[noreturn]] void fail(std::string_view reason) const {
        throw LoadError(path_.string() + ": " + std::string(reason));
    }

    // A copy of the T at `offset`; fails when it does not lie wholly in the file.
    template <typename T>
    T read(uint64_t offset, std::string_view what) const {
        if (!contains(offset, sizeof(T))) fail(std::string(what) + " lies outside the file");
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    bool contains(uint64_t offset, uint64_t size) const noexcept {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    // A table of `count` entries of `entrySize` bytes starting at `offset`.
    void check_table(uint64_t offset, uint64_t count, uint64_t entrySize, std::string_view what) const {
        if (entrySize != 0 && count > UINT64_MAX / entrySize) fail(std::string(what) + " is too large");
        if (!contains(offset, count * entrySize)) fail(std::string(what) + " lies outside the file");
    }

    // The NUL-terminated name at `index` in the string table [offset, offset + size).
    std::string name(uint64_t tableOffset, uint64_t tableSize, uint32_t index) const {
        if (index >= tableSize) fail("a symbol name lies outside its string table");
        const auto* start = reinterpret_cast<const char*>(bytes_.data() + tableOffset + index);
        const void* nul = std::memchr(start, '\0', tableSize - index);
        if (nul == nullptr) fail("a symbol name is not terminated");
        return std::string(start, static_cast<const char*>(nul));
    }

    bool starts_with(const char* magic, size_t length) const noexcept {
        return bytes_.size() >= length && std::memcmp(bytes_.data(), magic, length) == 0;
    }

private:
    std::filesystem::path path_;
    std::vector<unsigned char> bytes_;
};

struct SymbolTable {
    uint64_t offset = 0;  // file offset of the first Elf64_Sym
    uint64_t count = 0;
    uint64_t entrySize = sizeof(Elf64_Sym);
    uint64_t stringsOffset = 0;
    uint64_t stringsSize = 0;
};

// From the section headers: the SHT_DYNSYM section and the string table it links.
std::optional<SymbolTable> from_sections(const ElfFile& file, const Elf64_Ehdr& header) {
    if (header.e_shoff == 0 || header.e_shnum == 0) return std::nullopt;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) file.fail("unexpected section header size");
    file.check_table(header.e_shoff, header.e_shnum, sizeof(Elf64_Shdr), "the section header table");
    auto section = [&](uint64_t index) {
        return file.read<Elf64_Shdr>(header.e_shoff + index * sizeof(Elf64_Shdr), "a section header");
    };
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM) continue;
        if (dynsym.sh_entsize != sizeof(Elf64_Sym)) file.fail("unexpected dynamic symbol size");
        if (dynsym.sh_link == 0 || dynsym.sh_link >= header.e_shnum)
            file.fail("the dynamic symbol table names no string table");
        const Elf64_Shdr strings = section(dynsym.sh_link);
        if (strings.sh_type != SHT_STRTAB) file.fail("the dynamic symbol table's strings are not a string table");
        SymbolTable table;
        table.offset = dynsym.sh_offset;
        table.count = dynsym.sh_size / sizeof(Elf64_Sym);
        table.stringsOffset = strings.sh_offset;
        table.stringsSize = strings.sh_size;
        return table;
    }
    return std::nullopt;
}

// The dynamic section as the loader sees it: the PT_LOAD mappings and the
// entries of PT_DYNAMIC up to DT_NULL.
struct DynamicSegment {
    std::vector<Elf64_Phdr> loads;
    std::vector<Elf64_Dyn> entries;

    // A virtual address to its file offset, through the PT_LOAD that maps it.
    uint64_t file_offset(const ElfFile& file, uint64_t address, std::string_view what) const {
        for (const Elf64_Phdr& ph : loads)
            if (address >= ph.p_vaddr && address - ph.p_vaddr < ph.p_filesz)
                return ph.p_offset + (address - ph.p_vaddr);
        file.fail(std::string(what) + " is not mapped from the file");
    }

    bool has(int64_t tag) const noexcept {
        for (const Elf64_Dyn& d : entries)
            if (d.d_tag == tag) return true;
        return false;
    }

    // The value of the first entry with `tag`, or 0.
    uint64_t value(int64_t tag) const noexcept {
        for (const Elf64_Dyn& d : entries)
            if (d.d_tag == tag) return d.d_un.d_val;
        return 0;
    }
};

std::optional<DynamicSegment> dynamic_segment(const ElfFile& file, const Elf64_Ehdr& header) {
    if (header.e_phoff == 0 || header.e_phnum == 0) return std::nullopt;
    if (header.e_phentsize != sizeof(Elf64_Phdr)) file.fail("unexpected program header size");
    file.check_table(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), "the program header table");
    DynamicSegment segment;
    std::optional<Elf64_Phdr> dynamic;
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        const auto ph = file.read<Elf64_Phdr>(header.e_phoff + i * sizeof(Elf64_Phdr), "a program header");
        if (ph.p_type == PT_LOAD) segment.loads.push_back(ph);
        if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    if (!dynamic) return std::nullopt;
    const uint64_t count = dynamic->p_filesz / sizeof(Elf64_Dyn);
    file.check_table(dynamic->p_offset, count, sizeof(Elf64_Dyn), "the dynamic section");
    for (uint64_t i = 0; i < count; ++i) {
        const auto d = file.read<Elf64_Dyn>(dynamic->p_offset + i * sizeof(Elf64_Dyn), "a dynamic entry");
        if (d.d_tag == DT_NULL) break;
        segment.entries.push_back(d);
    }
    return segment;
}

// From the program headers, for files whose section headers were stripped:
// DT_SYMTAB, DT_STRTAB and DT_STRSZ, with the symbol count from the hash table.
std::optional<SymbolTable> from_dynamic(const ElfFile& file, const Elf64_Ehdr& header) {
    const std::optional<DynamicSegment> dynamic = dynamic_segment(file, header);
    if (!dynamic) return std::nullopt;
    auto file_offset = [&](uint64_t address, std::string_view what) {
        return dynamic->file_offset(file, address, what);
    };
    const uint64_t symtab = dynamic->value(DT_SYMTAB), strtab = dynamic->value(DT_STRTAB);
    const uint64_t hash = dynamic->value(DT_HASH), gnuHash = dynamic->value(DT_GNU_HASH);
    if (symtab == 0 || strtab == 0) return std::nullopt;
    const uint64_t syment = dynamic->value(DT_SYMENT);
    if (syment != 0 && syment != sizeof(Elf64_Sym)) file.fail("unexpected dynamic symbol size");

    SymbolTable table;
    table.offset = file_offset(symtab, "the dynamic symbol table");
    table.stringsOffset = file_offset(strtab, "the dynamic string table");
    table.stringsSize = dynamic->value(DT_STRSZ);
    if (hash != 0) {
        // The chain count of the SysV hash table is the number of symbols.
        table.count = file.read<uint32_t>(file_offset(hash, "the hash table") + 4, "the hash table");
    } else if (gnuHash != 0) {
        // The GNU hash table covers symbols from symoffset on: follow the chain of
        // the highest bucket to its end marker (bit 0 set).
        const uint64_t at = file_offset(gnuHash, "the GNU hash table");
        const auto buckets = file.read<uint32_t>(at, "the GNU hash table");
        const auto symoffset = file.read<uint32_t>(at + 4, "the GNU hash table");
        const auto bloomWords = file.read<uint32_t>(at + 8, "the GNU hash table");
        const uint64_t bucketsAt = at + 16 + uint64_t{bloomWords} * 8;
        file.check_table(bucketsAt, buckets, 4, "the GNU hash buckets");
        uint32_t last = 0;
        for (uint32_t b = 0; b < buckets; ++b)
            last = std::max(last, file.read<uint32_t>(bucketsAt + 4ull * b, "a bucket"));
        if (last < symoffset) {
            table.count = symoffset;
        } else {
            const uint64_t chainsAt = bucketsAt + 4ull * buckets;
            uint64_t index = last;
            while ((file.read<uint32_t>(chainsAt + 4 * (index - symoffset), "the GNU hash chains") & 1) == 0) ++index;
            table.count = index + 1;
        }
    } else {
        file.fail("the dynamic section has no hash table to count its symbols");
    }
    return table;
}

// The whole file, checked to be a little-endian 64-bit ELF file.
ElfFile open_elf(const std::filesystem::path& elf, Elf64_Ehdr& header) {
    std::ifstream in(elf, std::ios::binary);
    if (!in) throw LoadError(elf.string() + ": cannot open the file");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw LoadError(elf.string() + ": cannot read the file");
    ElfFile file(elf, std::move(bytes));
    if (!file.starts_with(ELFMAG, SELFMAG)) file.fail("not an ELF file");
    header = file.read<Elf64_Ehdr>(0, "the ELF header");
    if (header.e_ident[EI_CLASS] != ELFCLASS64) file.fail("not a 64-bit ELF file");
    if (header.e_ident[EI_DATA] != ELFDATA2LSB) file.fail("not a little-endian ELF file");
    return file;
}

}  // namespace

std::vector<ExportedSymbol> read_exported_symbols(const std::filesystem::path& elf) {
    Elf64_Ehdr header;
    const ElfFile file = open_elf(elf, header);

    std::optional<SymbolTable> table = from_sections(file, header);
    if (!table) table = from_dynamic(file, header);
    if (!table) file.fail("no dynamic symbol table");
    file.check_table(table->offset, table->count, table->entrySize, "the dynamic symbol table");
    file.check_table(table->stringsOffset, table->stringsSize, 1, "the dynamic string table");

    std::vector<ExportedSymbol> symbols;
    for (uint64_t i = 1; i < table->count; ++i) {  // entry 0 is the null symbol
        const auto sym = file.read<Elf64_Sym>(table->offset + i * table->entrySize, "a dynamic symbol");
        if (sym.st_shndx == SHN_UNDEF) continue;
        const unsigned binding = ELF64_ST_BIND(sym.st_info);
        const unsigned type = ELF64_ST_TYPE(sym.st_info);
        if (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE) continue;
        if (type == STT_SECTION || type == STT_FILE) continue;
        ExportedSymbol out;
        out.name = file.name(table->stringsOffset, table->stringsSize, sym.st_name);
        out.value = sym.st_value;
        out.size = sym.st_size;
        out.function = type == STT_FUNC || type == STT_GNU_IFUNC;
        out.weak = binding == STB_WEAK;
        symbols.push_back(std::move(out));
    }
    return symbols;
}

std::string read_soname(const std::filesystem::path& elf) {
    Elf64_Ehdr header;
    const ElfFile file = open_elf(elf, header);
    const std::optional<DynamicSegment> dynamic = dynamic_segment(file, header);
    if (!dynamic) return {};
    if (!dynamic->has(DT_SONAME)) return {};
    const uint64_t soname = dynamic->value(DT_SONAME);
    const uint64_t strings = dynamic->file_offset(file, dynamic->value(DT_STRTAB), "the dynamic string table");
    const uint64_t size = dynamic->value(DT_STRSZ);
    file.check_table(strings, size, 1, "the dynamic string table");
    if (soname > UINT32_MAX) file.fail("the soname lies outside its string table");
    return file.name(strings, size, static_cast<uint32_t>(soname));
}

}  // namespace quench
