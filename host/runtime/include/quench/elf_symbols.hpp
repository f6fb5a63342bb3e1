// Reading an ELF shared object's dynamic symbols from its file, for tools
// that report what a library build exports. Loading a library does not need it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quench/runtime.hpp"  // LoadError

namespace quench {

// A defined dynamic symbol of an ELF shared object.
struct ExportedSymbol {
    std::string name;
    uint64_t value = 0;  // address relative to the load base
    uint64_t size = 0;
    bool function = false;  // STT_FUNC; otherwise data
    bool weak = false;      // STB_WEAK; otherwise global
};

// The defined dynamic symbols of an ELF file, in symbol-table order. Reads the
// file, not a loaded image; throws LoadError naming the file when it is not a
// readable 64-bit ELF object.
std::vector<ExportedSymbol> read_exported_symbols(const std::filesystem::path& elf);
// The DT_SONAME of an ELF file, or "" when it has none; throws as above.
std::string read_soname(const std::filesystem::path& elf);

}  // namespace quench
