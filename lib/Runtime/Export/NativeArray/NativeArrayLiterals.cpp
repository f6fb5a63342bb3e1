/*
 * Builds each message piece at compile time as one constant record with two names: a hidden one
 * for the library's own code and an exported alias of the same bytes. The count is part of the
 * type, so a piece of a new length needs its count changed both here and in the header's
 * declaration.
 */
#include "Runtime/Export/NativeArray/NativeArrayLiterals.h"

#include <quench/abi.h>

using quench::NativeArray::LengthPrefixedString;
using quench::NativeArray::MakeLengthPrefixed;

// The declared counts pin each text: a changed piece no longer compiles.
#define QUENCH_LITERAL(ident, count, symbol, text)                                                 \
    extern "C" {                                                                                   \
    QUENCH_INTERNAL extern constexpr LengthPrefixedString<count> ident = MakeLengthPrefixed(text); \
    }                                                                                              \
    static_assert(sizeof(ident) == 2 + (count) + 1 && ident.chars[count] == '\0');                 \
    QUENCH_EXPORT_DATA(const LengthPrefixedString<count>, ident##_export, symbol, ident)

// The trailing space counts, the NUL does not: 6 characters give a record of 2 + 6 + 1 = 9 bytes.
QUENCH_LITERAL(quench_literal_index, 6, QUENCH_SYM_LITERAL_INDEX, "Index ");
QUENCH_LITERAL(quench_literal_out_of_range_of, 21, QUENCH_SYM_LITERAL_OUT_OF_RANGE_OF, " is out of range of '");
QUENCH_LITERAL(quench_literal_length, 9, QUENCH_SYM_LITERAL_LENGTH, "' Length.");
QUENCH_LITERAL(quench_literal_out_of_restricted_range, 45, QUENCH_SYM_LITERAL_OUT_OF_RESTRICTED,
               " is out of restricted IJobParallelFor range [");
QUENCH_LITERAL(quench_literal_range_separator, 3, QUENCH_SYM_LITERAL_RANGE_SEPARATOR, "...");
// The newline escape is one character: 21 before it make 22.
QUENCH_LITERAL(quench_literal_in_read_write_buffer, 22, QUENCH_SYM_LITERAL_IN_READ_WRITE_BUFFER,
               "] in ReadWriteBuffer.\n");
