// The real shared object (or, in a sanitizer build, the library's sources
// linked into the test binary), loaded once per process and shared by every
// test that needs no services of its own.
#pragma once

#include "quench/runtime.hpp"

namespace quench::test {

// Loaded, not initialised: for the debug query, symbol reads, or tests that
// initialise it with services of their own.
inline Library& loaded_library() {
    static Library library(QUENCH_LIBRARY_PATH);
    return library;
}

// Loaded and initialised once with the runtime's services (its abort service
// throws ManagedError).
inline Library& initialised_library() {
    static Library& library = []() -> Library& {
        Library& l = loaded_library();
        l.initialize();
        return l;
    }();
    return library;
}

}  // namespace quench::test
