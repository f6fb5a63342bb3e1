// The host runtime: loads 78639774377d69ddda35750e5f321bd3.so, supplies its five
// services, and runs its jobs on a thread pool.
//
// Everything the tool, the tests and the benchmarks need to drive the library
// goes through this header; it depends only on the ABI header.
#pragma once

#include <quench/abi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quench {

// An error raised inside the library and delivered to the host: the library's
// abort service and the safety checks raise it with a managed exception type
// name (e.g. "System.IndexOutOfRangeException") and the exact message.
class ManagedError : public std::runtime_error {
public:
    ManagedError(std::string typeName, std::string message);
    const std::string& type_name() const noexcept { return type_name_; }
    const std::string& message() const noexcept { return message_; }

private:
    std::string type_name_;
    std::string message_;
};

// The library could not be loaded, lacks an export, or was used before
// initialisation. The text names the path or the missing export.
class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The five host services the library resolves by name. A test may replace any
// of them; defaults() gives the runtime's own.
struct HostServices {
    quench_abort_fn abort = nullptr;
    quench_get_work_stealing_range_fn get_work_stealing_range = nullptr;
    quench_patch_buffer_min_max_ranges_fn patch_buffer_min_max_ranges = nullptr;
    quench_check_access_fn check_read = nullptr;
    quench_check_access_fn check_write = nullptr;

    static HostServices defaults();
};

// The loaded shared object. Each Library is its own dlopen handle; the library's
// slots are process-wide, so the last initialize() wins.
class Library {
public:
    // Where the library is looked for, in order: beside the executable (its
    // installed place, ../lib/quench/ from bin/), $QUENCH_LIBRARY when set,
    // then the file the build produced.
    static std::vector<std::filesystem::path> search_places();
    // The first of search_places() that exists; throws LoadError naming every
    // place it looked when none does.
    static std::filesystem::path default_path();
    // A path that names no file but the executable itself, for a program that
    // links the library's sources in and exports their symbols (the sanitizer
    // build of the tests).
    static constexpr const char* kThisProcess = "<this process>";

    // dlopen()s the file (an empty path: default_path()) and checks every
    // export the runtime needs; throws LoadError naming the path or the first
    // missing export. The path is a file as written: a bare name is the file
    // in the current folder, never looked up on the system's library search path.
    explicit Library(const std::filesystem::path& path = {});
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

    // The address of an export; throws LoadError naming it when absent.
    void* symbol(const char* name) const;
    // The address of an export, or nullptr.
    void* find_symbol(const char* name) const noexcept;
    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    // Calls quench.initialize with a resolver over `services`.
    void initialize(const HostServices& services = HostServices::defaults());
    bool initialized() const noexcept { return initialized_; }

    // The entry points; they throw LoadError when initialize() has not run.
    quench_tight_rect_entry_fn tight_rect_entry() const;
    quench_blit_fn blit_entry() const;
    // Works at any time.
    int64_t debug_query(int32_t moduleNumber, int32_t queryKind) const;

private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    bool initialized_ = false;
    // Looked up once when the library is opened.
    quench_initialize_fn initialize_ = nullptr;
    quench_debug_query_fn debug_query_ = nullptr;
    quench_tight_rect_entry_fn tight_rect_entry_ = nullptr;
    quench_blit_fn blit_entry_ = nullptr;
};

// The index space [0, length) of one parallel-for, cut into batches. Each worker
// starts on its own contiguous share and, when that is done, steals batches
// from the others. Lock-free; cancel() stops every worker at its next request.
// A batchSize or workerCount below 1 counts as 1; a jobIndex outside
// [0, workerCount) owns no share and only steals.
class JobRanges {
public:
    JobRanges(int32_t length, int32_t batchSize, int32_t workerCount);
    ~JobRanges();
    JobRanges(const JobRanges&) = delete;
    JobRanges& operator=(const JobRanges&) = delete;

    // The next range [begin, end) for worker jobIndex; false when none is left.
    bool next(int32_t jobIndex, int32_t& begin, int32_t& end) noexcept;
    void cancel() noexcept;
    bool cancelled() const noexcept;

    int32_t length() const noexcept { return length_; }
    int32_t batch_size() const noexcept { return batch_size_; }
    int32_t worker_count() const noexcept { return worker_count_; }

private:
    struct Share;
    int64_t batch_count() const noexcept;
    int32_t length_;
    int32_t batch_size_;
    int32_t worker_count_;
    std::unique_ptr<Share[]> shares_;
    std::atomic<bool> cancelled_{false};
};

// What PatchBufferMinMaxRanges restricts for each granted range: the byte
// offsets, inside the job record, of the views whose index window is narrowed
// to [start, start + size - 1]. An engine restricts only the views a job
// writes; for FindTightRectJob that is `rects`.
struct RangePatchData {
    std::vector<std::size_t> view_offsets;
};

// A version word with the handles that guard one array. Bit 0 of the word
// forbids reads, bit 1 forbids writes; invalidate() makes every handle taken
// before it stale. The runtime's check services raise ManagedError
// ("System.InvalidOperationException") when access really is not allowed.
class SafetyHandle {
public:
    SafetyHandle();
    ~SafetyHandle();
    SafetyHandle(const SafetyHandle&) = delete;
    SafetyHandle& operator=(const SafetyHandle&) = delete;

    // A handle holding the current version.
    AtomicSafetyHandle handle() const noexcept;
    void set_read_allowed(bool allowed) noexcept;
    void set_write_allowed(bool allowed) noexcept;
    void invalidate() noexcept;
    int32_t safety_id() const noexcept { return id_; }

private:
    int32_t* word_;
    int32_t version_;
    int32_t id_;
};

// A fixed set of worker threads (one per core by default); the thread that
// calls run() is one of them, so a pool of size n starts n - 1 threads.
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads = 0);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    unsigned size() const noexcept;

    // Runs body(worker) for worker = 0 .. participants - 1 on the pool (the
    // calling thread takes part) and waits for all of them. If bodies throw,
    // the first exception is rethrown here once, after all have finished.
    // participants 0 means size(); beyond size() the bodies share the threads,
    // each body running to its end before its thread takes another. Runs from
    // different threads take turns; a body must not call run() on its own pool.
    void run(unsigned participants, const std::function<void(unsigned worker)>& body);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One image for the tight-rect job: width * height pixels, rows back to back.
struct ImageRef {
    const Color32* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

// The library loaded and initialised with the runtime's services, and a pool.
class Runtime {
public:
    struct Options {
        std::filesystem::path library{};  // empty: Library::default_path()
        unsigned threads = 0;             // 0: one per core
        int32_t batch_size = 0;           // 0: chosen from the job's length and the pool's size
    };

    Runtime();
    explicit Runtime(const Options& options);
    ~Runtime();

    Library& library() noexcept { return *library_; }
    ThreadPool& pool() noexcept { return *pool_; }

    // The tight rectangle of every image, by one parallel-for over the library's
    // entry point (each worker on its own copy of the job record, `rects`
    // restricted to each range). A ManagedError from any worker stops the job
    // and is rethrown here once.
    std::vector<RectInt> find_tight_rects(std::span<const ImageRef> images);

    // Runs the tight-rect entry over [0, length) of a job record the caller
    // built: each participating worker gets a copy of `job`, patched per range
    // by `patch`. Errors as for find_tight_rects.
    void run_tight_rect_job(const FindTightRectJob& job, int32_t length, const RangePatchData& patch,
                            int32_t batchSize = 0, unsigned participants = 0);

    // The library's blit (see the ABI header for the arguments).
    void blit(const Color32* source, const int4& rectFrom, const int4& rectTo, int32_t sourceStride,
              int32_t outputStride, Color32* output) const;

private:
    std::unique_ptr<Library> library_;
    std::unique_ptr<ThreadPool> pool_;
    int32_t batch_size_;
};

}  // namespace quench
