// How the library gives its routines and data their exact export names.
//
// Export names contain dots and "::", so they cannot be C++ identifiers: every
// export is declared with an assembler label. Each exported routine or object is
// an alias of a hidden definition, so the library's own calls and loads bind
// directly to it and never go through the PLT or GOT.
#pragma once

#if !defined(__x86_64__) || !defined(__ELF__)
#error "the library is built for x86-64 ELF only"
#endif

// GNU as needs symbol names with "::" quoted; clang quotes asm labels itself.
#if defined(__clang__)
#define QUENCH_ASM_NAME(name) __asm__(name)
#else
#define QUENCH_ASM_NAME(name) __asm__("\"" name "\"")
#endif

#define QUENCH_INTERNAL __attribute__((visibility("hidden")))

// An alias must carry its target's attributes (GCC infers some, like nothrow).
// It must be declared in the file that defines the target.
#if defined(__clang__)
#define QUENCH_ALIAS_OF(target) alias(#target)
#else
#define QUENCH_ALIAS_OF(target) alias(#target), copy(target)
#endif

// An exported, globally bound alias of the hidden extern "C" function `target`.
#define QUENCH_EXPORT_GLOBAL(ret, ident, params, symbol, target) \
    extern "C" __attribute__((visibility("default"), QUENCH_ALIAS_OF(target))) ret ident params QUENCH_ASM_NAME(symbol)

// An exported weak alias of the hidden extern "C" function `target`.
#define QUENCH_EXPORT_WEAK(ret, ident, params, symbol, target)                                                         \
    extern "C" __attribute__((weak, visibility("default"), QUENCH_ALIAS_OF(target))) ret ident params QUENCH_ASM_NAME( \
        symbol)

// An exported alias of the hidden extern "C" data object `target`.
#define QUENCH_EXPORT_DATA(type, ident, symbol, target) \
    extern "C" __attribute__((visibility("default"), QUENCH_ALIAS_OF(target))) type ident QUENCH_ASM_NAME(symbol)

// Every call to the host's abort service is followed by this.
#define QUENCH_TRAP() __builtin_trap()
