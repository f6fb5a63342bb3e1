// The text routines of a loaded library, resolved by their export names.
// Free of GoogleTest, so the tests and the text fuzzer share it.
#pragma once

#include <quench/abi.h>

#include "quench/runtime.hpp"

namespace quench::test {

// Resolves the library's text exports once, at construction, into typed function pointers that
// tests then call directly. LibraryWithTextRoutines joins these pointers to the handle they came
// from, while TextRoutines alone keeps no handle, so whoever builds it must keep the library
// loaded for as long as the pointers are used. Nothing here calls initialize(); TextLibrary::get()
// does that before handing out its instance.
struct TextRoutines {
    // Each lookup pairs a type with a name that the compiler cannot check against each other, so a
    // mismatch would still build.
    explicit TextRoutines(const quench::Library& library)
        : format_bytes(library.function<quench_format_bytes_fn>(QUENCH_SYM_FORMAT_BYTES)),
          format_int32(library.function<quench_format_int32_fn>(QUENCH_SYM_FORMAT_INT32)),
          convert_integer(library.function<quench_convert_integer_fn>(QUENCH_SYM_CONVERT_INTEGER)),
          convert_unsigned(library.function<quench_convert_unsigned_fn>(QUENCH_SYM_CONVERT_UNSIGNED)),
          format_number(library.function<quench_format_number_fn>(QUENCH_SYM_FORMAT_NUMBER)),
          format_general(library.function<quench_format_general_fn>(QUENCH_SYM_FORMAT_GENERAL)),
          round_number(library.function<quench_round_number_fn>(QUENCH_SYM_ROUND_NUMBER)),
          length_format_general(library.function<quench_length_format_general_fn>(QUENCH_SYM_LENGTH_FORMAT_GENERAL)),
          length_integer(library.function<quench_length_integer_fn>(QUENCH_SYM_LENGTH_INTEGER)),
          align_left(library.function<quench_align_fn>(QUENCH_SYM_ALIGN_LEFT)),
          align_right(library.function<quench_align_fn>(QUENCH_SYM_ALIGN_RIGHT)) {}

    quench_format_bytes_fn format_bytes;
    quench_format_int32_fn format_int32;
    quench_convert_integer_fn convert_integer;
    quench_convert_unsigned_fn convert_unsigned;
    quench_format_number_fn format_number;
    quench_format_general_fn format_general;
    quench_round_number_fn round_number;
    quench_length_format_general_fn length_format_general;
    quench_length_integer_fn length_integer;
    // Both align pointers share one type, so swapping their symbols would also compile.
    quench_align_fn align_left;
    quench_align_fn align_right;
};

// A library handle with its text routines; the handle is constructed first.
struct LoadedLibrary {
    // Sits in a base because a plain member of the derived struct would be constructed only after
    // TextRoutines had used it.
    quench::Library library;
};

// Base order matters: bases are constructed in the order listed here, whatever the initialiser
// list says, and TextRoutines reads `library` in its constructor.
struct LibraryWithTextRoutines : LoadedLibrary, TextRoutines {
    explicit LibraryWithTextRoutines(const std::filesystem::path& path)
        : LoadedLibrary{quench::Library(path)}, TextRoutines(library) {}
};

}  // namespace quench::test
