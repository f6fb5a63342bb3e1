// The runtime's own host services and the safety handles they check.
#include <cstring>
#include <string>

#include "quench/runtime.hpp"

namespace quench {

namespace {

constexpr int32_t kReadForbidden = 1;   // bit 0 of a version word
constexpr int32_t kWriteForbidden = 2;  // bit 1
constexpr int32_t kFlagBits = 7;        // bits 0 to 2; the version proper is above them
constexpr const char* kInvalidOperation = "System.InvalidOperationException";

std::atomic<int32_t> g_next_safety_id{1};

int32_t load_word(int32_t* word) { return std::atomic_ref<int32_t>(*word).load(std::memory_order_acquire); }

[[noreturn]] void abort_service(const char* exceptionTypeName, const char* message) {
    throw ManagedError(exceptionTypeName != nullptr ? exceptionTypeName : "", message != nullptr ? message : "");
}

bool get_work_stealing_range_service(void* ranges, int32_t jobIndex, int32_t* beginIndex, int32_t* endIndex) {
    return static_cast<JobRanges*>(ranges)->next(jobIndex, *beginIndex, *endIndex);
}

// Narrows each listed view of the job record to the granted range; an empty
// or negative range leaves a window that admits no index.
void patch_buffer_min_max_ranges_service(void* bufferRangePatchData, void* jobData, int32_t startIndex,
                                         int32_t rangeSize) {
    if (bufferRangePatchData == nullptr) return;
    const auto& patch = *static_cast<const RangePatchData*>(bufferRangePatchData);
    const auto last = static_cast<int32_t>(static_cast<uint32_t>(startIndex) + static_cast<uint32_t>(rangeSize) - 1u);
    for (const std::size_t offset : patch.view_offsets) {
        auto* view = reinterpret_cast<NativeArrayView*>(static_cast<std::byte*>(jobData) + offset);
        view->minIndex = startIndex;
        view->maxIndex = last;
    }
}

// The library calls these only when its fast test failed. The word may have
// changed since, so the test is made again before anything is raised.
void check_access(const AtomicSafetyHandle* handle, bool write) {
    const char* const verb = write ? "write to" : "read from";
    const std::string id = handle != nullptr ? std::to_string(handle->safetyId) : "?";
    if (handle == nullptr || handle->versionCell == nullptr)
        throw ManagedError(kInvalidOperation, std::string("Cannot ") + verb + " the native array with safety id " + id +
                                                  ": it has no safety handle.");
    const int32_t word = load_word(handle->versionCell);
    const int32_t ignored = write ? (kReadForbidden | 4) : (kWriteForbidden | 4);
    if ((word & ~ignored) == handle->version) return;
    if (((word ^ handle->version) & ~kFlagBits) != 0)
        throw ManagedError(kInvalidOperation, std::string("Cannot ") + verb + " the native array with safety id " + id +
                                                  ": it has been deallocated or replaced since this view was "
                                                  "taken.");
    throw ManagedError(kInvalidOperation, std::string("Cannot ") + verb + " the native array with safety id " + id +
                                              ": " + (write ? "writing" : "reading") +
                                              " it is not allowed at the moment.");
}

void check_read_service(const AtomicSafetyHandle* handle) { check_access(handle, false); }
void check_write_service(const AtomicSafetyHandle* handle) { check_access(handle, true); }

}  // namespace

HostServices HostServices::defaults() {
    HostServices services;
    services.abort = &abort_service;
    services.get_work_stealing_range = &get_work_stealing_range_service;
    services.patch_buffer_min_max_ranges = &patch_buffer_min_max_ranges_service;
    services.check_read = &check_read_service;
    services.check_write = &check_write_service;
    return services;
}

// The word lives on the heap so that its address stays put while views hold it.
SafetyHandle::SafetyHandle() : word_(new int32_t(0)), version_(0), id_(g_next_safety_id.fetch_add(1)) {}

SafetyHandle::~SafetyHandle() { delete word_; }

AtomicSafetyHandle SafetyHandle::handle() const noexcept { return AtomicSafetyHandle{word_, version_, id_}; }

void SafetyHandle::set_read_allowed(bool allowed) noexcept {
    std::atomic_ref<int32_t> word(*word_);
    if (allowed)
        word.fetch_and(~kReadForbidden, std::memory_order_acq_rel);
    else
        word.fetch_or(kReadForbidden, std::memory_order_acq_rel);
}

void SafetyHandle::set_write_allowed(bool allowed) noexcept {
    std::atomic_ref<int32_t> word(*word_);
    if (allowed)
        word.fetch_and(~kWriteForbidden, std::memory_order_acq_rel);
    else
        word.fetch_or(kWriteForbidden, std::memory_order_acq_rel);
}

// The version proper wraps in 32 bits; the flag bits are kept.
void SafetyHandle::invalidate() noexcept {
    version_ = static_cast<int32_t>(static_cast<uint32_t>(version_) + 8u);
    std::atomic_ref<int32_t> word(*word_);
    int32_t current = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(current, version_ | (current & kFlagBits), std::memory_order_acq_rel)) {}
}

}  // namespace quench
