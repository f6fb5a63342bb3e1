/*
 * Loads the library, checks two of its debug answers, then initialises it and confirms that.
 */
#include <gtest/gtest.h>

#include "quench/runtime.hpp"

TEST(Boundary, LoadsAndAnswersTheLibraryQuery) {
    quench::Library library(QUENCH_LIBRARY_PATH);
    EXPECT_EQ(library.debug_query(0, 0), 131072);
    EXPECT_EQ(library.debug_query(0, 1), 2);
    library.initialize();
    EXPECT_TRUE(library.initialized());
}
