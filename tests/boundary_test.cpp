// The library's boundary: initialisation and its slots, the top-level debug
// query, and errors raised through the library's frames.
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "quench/runtime.hpp"
#include "support/recording_host.hpp"

namespace {

using quench::Library;

// Whether the library's sources are linked into this test binary instead of
// loaded from the shared object.
bool hosted() { return std::string_view(QUENCH_LIBRARY_PATH) == Library::kThisProcess; }

// A private copy of the library: the loader maps it afresh, with its slots
// still zero, whatever the rest of the process has done with the original.
// (A hosted build has only the one copy, already used.)
class FreshLibrary {
public:
    FreshLibrary() {
        if (hosted()) {
            library_ = std::make_unique<Library>(QUENCH_LIBRARY_PATH);
            return;
        }
        path_ = std::filesystem::temp_directory_path() /
                ("quench-fresh-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".so");
        std::filesystem::copy_file(QUENCH_LIBRARY_PATH, path_, std::filesystem::copy_options::overwrite_existing);
        library_ = std::make_unique<Library>(path_);
    }
    ~FreshLibrary() {
        library_.reset();
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    Library& operator*() { return *library_; }
    Library* operator->() { return library_.get(); }

    void* slot(const char* name) { return *static_cast<void**>(library_->symbol(name)); }

private:
    inline static int counter_ = 0;
    std::filesystem::path path_;
    std::unique_ptr<Library> library_;
};

const char* const kSlots[] = {QUENCH_SYM_SLOT_ABORT, QUENCH_SYM_SLOT_GET_WORK_STEALING_RANGE,
                              QUENCH_SYM_SLOT_PATCH_BUFFER_MIN_MAX_RANGES, QUENCH_SYM_SLOT_CHECK_READ,
                              QUENCH_SYM_SLOT_CHECK_WRITE};

// The resolver has no context: it answers from this log, whose addresses are
// distinct for every request so that each slot shows which request filled it.
std::vector<std::string> g_requests;
void* recording_resolver(const char* name) {
    g_requests.emplace_back(name);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 * g_requests.size()));
}

TEST(Boundary, InitializeResolvesSixNamesInOrderAndTheLastAbortWins) {
#if defined(QUENCH_HOSTED_LIBRARY)
    GTEST_SKIP() << "needs a fresh copy of the shared object, with its slots at zero";
#endif
    FreshLibrary library;
    if (!hosted()) {
        for (const char* slot : kSlots) EXPECT_EQ(library.slot(slot), nullptr) << slot << " before initialisation";
    }
    EXPECT_EQ(library->debug_query(0, 1), 2) << "the query works before initialisation";

    const auto initialize = library->function<quench_initialize_fn>(QUENCH_SYM_INITIALIZE);
    for (int round = 0; round < 2; ++round) {  // a second call resolves everything again
        g_requests.clear();
        initialize(&recording_resolver);
        const std::vector<std::string> expected{QUENCH_SERVICE_ABORT,
                                                QUENCH_SERVICE_GET_WORK_STEALING_RANGE,
                                                QUENCH_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES,
                                                QUENCH_SERVICE_CHECK_READ,
                                                QUENCH_SERVICE_CHECK_WRITE,
                                                QUENCH_SERVICE_ABORT};
        EXPECT_EQ(g_requests, expected);
        // Answer n went to request n; the abort slot holds the sixth answer.
        const uintptr_t answers[] = {0x6000, 0x2000, 0x3000, 0x4000, 0x5000};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(reinterpret_cast<uintptr_t>(library.slot(kSlots[i])), answers[i]) << kSlots[i];
    }

    // Each module's externals alone: module 1 asks five names, module 2 one.
    g_requests.clear();
    reinterpret_cast<void (*)(quench_resolver_fn)>(library->symbol(QUENCH_SYM_INITIALIZE_EXTERNALS_2))(
        &recording_resolver);
    EXPECT_EQ(g_requests, std::vector<std::string>{QUENCH_SERVICE_ABORT});
    EXPECT_EQ(reinterpret_cast<uintptr_t>(library.slot(QUENCH_SYM_SLOT_ABORT)), 0x1000u);
    g_requests.clear();
    reinterpret_cast<void (*)(quench_resolver_fn)>(library->symbol(QUENCH_SYM_INITIALIZE_EXTERNALS_1))(
        &recording_resolver);
    EXPECT_EQ(g_requests.size(), 5u);
    // The static initialisers do nothing at all.
    library->function<quench_initialize_statics_fn>(QUENCH_SYM_INITIALIZE_STATICS_1)();
    library->function<quench_initialize_statics_fn>(QUENCH_SYM_INITIALIZE_STATICS_2)();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(library.slot(QUENCH_SYM_SLOT_ABORT)), 0x1000u);
}

// Module 0 is the library itself, module 2 (the blit) has no debug data, and
// unknown modules answer 0. Module 1's own tables are tested with them.
TEST(Boundary, DebugQueryOfTheLibraryAndUnknownModules) {
    Library library(QUENCH_LIBRARY_PATH);
    struct Case {
        int32_t module, kind;
        int64_t expected;
    };
    const Case cases[] = {
        {0, 0, 131072}, {0, 1, 2}, {0, 2, 0},  {0, -1, 0}, {0, 12, 0},        {0, INT32_MIN, 0},
        {3, 0, 0},      {3, 1, 0}, {-1, 0, 0}, {-1, 1, 0}, {INT32_MAX, 0, 0}, {INT32_MIN, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library.debug_query(c.module, c.kind), c.expected) << "module " << c.module << " kind " << c.kind;
    const auto module2 = library.function<quench_module_debug_query_fn>(QUENCH_SYM_DEBUG_QUERY_2);
    for (int32_t kind : {0, 1, 2, 5, 7, 11, 12, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(library.debug_query(2, kind), 0) << "kind " << kind;
        EXPECT_EQ(module2(kind), 0) << "kind " << kind;
    }
}

// A job whose widths view admits no index: the first access fails.
struct FailingJob {
    quench::test::TestJob job{4};
    FailingJob() { job.view(quench::test::TestJob::Widths).maxIndex = -1; }
};

// The runtime's abort service throws a C++ exception that unwinds through
// the report, the body, the driver and the entry point.
TEST(Boundary, AnAbortThatThrowsUnwindsThroughTheLibrary) {
    quench::test::ScriptedLibrary scripted;
    FailingJob failing;
    try {
        scripted.execute(failing.job, 2);
        FAIL() << "the out-of-range access returned";
    } catch (const quench::ManagedError& e) {
        EXPECT_EQ(e.type_name(), "System.IndexOutOfRangeException");
    }
    // The library is in a sound state afterwards: the next job runs.
    quench::test::TestJob good(4);
    scripted.execute(good, 2);
    EXPECT_EQ(good.job.rects.buffer, good.rects.data());
    EXPECT_EQ(good.rects[2].x, 0);
}

// An abort service that returns against its contract stops the thread at the
// trap instruction that follows the call.
TEST(BoundaryDeathTest, AnAbortThatReturnsEndsAtTheTrap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            quench::test::ScriptedLibrary scripted;
            scripted.host.abort_returns = true;
            FailingJob failing;
            scripted.execute(failing.job, 1);
            std::_Exit(0);  // not reached
        },
        testing::KilledBySignal(SIGILL), "");
}

}  // namespace
