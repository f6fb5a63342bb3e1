// Work-stealing ranges for the library's parallel-for.
//
// The batches of the index space are dealt out as one contiguous share per
// worker. A share is a single 64-bit word holding [front, back) in batch
// numbers: its owner takes batches from the front and thieves take them from
// the back, both with one compare-and-swap, so shares only ever shrink and a
// worker that finds every share empty knows the job has no work left.
#include <algorithm>
#include <new>

#include "quench/runtime.hpp"

namespace quench {

namespace {

constexpr uint64_t pack(uint32_t front, uint32_t back) { return static_cast<uint64_t>(back) << 32 | front; }
constexpr uint32_t front_of(uint64_t share) { return static_cast<uint32_t>(share); }
constexpr uint32_t back_of(uint64_t share) { return static_cast<uint32_t>(share >> 32); }

}  // namespace

// One cache line per share, so owners and thieves of different shares do not
// contend.
struct alignas(64) JobRanges::Share {
    std::atomic<uint64_t> batches{0};
};

JobRanges::JobRanges(int32_t length, int32_t batchSize, int32_t workerCount)
    : length_(std::max<int32_t>(length, 0)),
      batch_size_(std::max<int32_t>(batchSize, 1)),
      worker_count_(std::max<int32_t>(workerCount, 1)),
      shares_(new Share[static_cast<std::size_t>(worker_count_)]) {
    // Batch numbers fit 32 bits: there are at most 2^31 - 1 of them.
    const int64_t count = batch_count();
    for (int32_t w = 0; w < worker_count_; ++w) {
        const auto front = static_cast<uint32_t>(count * w / worker_count_);
        const auto back = static_cast<uint32_t>(count * (w + 1) / worker_count_);
        shares_[w].batches.store(pack(front, back), std::memory_order_relaxed);
    }
}

JobRanges::~JobRanges() = default;

int64_t JobRanges::batch_count() const noexcept {
    return (static_cast<int64_t>(length_) + batch_size_ - 1) / batch_size_;
}

bool JobRanges::next(int32_t jobIndex, int32_t& begin, int32_t& end) noexcept {
    if (cancelled_.load(std::memory_order_acquire)) return false;

    int64_t batch = -1;
    const bool owner = jobIndex >= 0 && jobIndex < worker_count_;
    if (owner) {
        auto& own = shares_[jobIndex].batches;
        uint64_t current = own.load(std::memory_order_relaxed);
        while (front_of(current) < back_of(current)) {
            if (own.compare_exchange_weak(current, pack(front_of(current) + 1, back_of(current)),
                                          std::memory_order_relaxed)) {
                batch = front_of(current);
                break;
            }
        }
    }
    // Steal from the back of the others' shares, starting with the next worker
    // so that thieves spread out instead of all raiding worker 0.
    const int32_t first = owner ? jobIndex + 1 : 0;
    for (int32_t i = 0; batch < 0 && i < worker_count_; ++i) {
        const int32_t victim = (first + i) % worker_count_;
        if (victim == jobIndex) continue;
        auto& share = shares_[victim].batches;
        uint64_t current = share.load(std::memory_order_relaxed);
        while (front_of(current) < back_of(current)) {
            if (share.compare_exchange_weak(current, pack(front_of(current), back_of(current) - 1),
                                            std::memory_order_relaxed)) {
                batch = back_of(current) - 1;
                break;
            }
        }
    }
    if (batch < 0) return false;

    const int64_t firstIndex = batch * batch_size_;
    begin = static_cast<int32_t>(firstIndex);
    end = static_cast<int32_t>(std::min<int64_t>(firstIndex + batch_size_, length_));
    return true;
}

void JobRanges::cancel() noexcept { cancelled_.store(true, std::memory_order_release); }

bool JobRanges::cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

}  // namespace quench
