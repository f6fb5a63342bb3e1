// The runtime's thread pool: n - 1 parked threads plus the caller of run().
//
// Each parked thread waits on its own wake word; a run raises exactly the
// words of the threads it can use, so no other thread wakes and no thread of
// an earlier run can reach into the next one. The caller takes part, then
// waits for the helpers to check out. Bodies are numbered by an atomic
// counter; no lock is taken except by the failure path and by run() itself,
// which serialises runs from different threads.
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "quench/runtime.hpp"

namespace quench {

namespace {

// The wake word counts the runs this thread was called to; every call changes
// it, so a waiting thread can never miss one, however long it sat idle.
struct alignas(64) Helper {
    std::atomic<uint32_t> wake{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    void call() {
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
    }
};

}  // namespace

struct ThreadPool::State {
    std::mutex run_mutex;

    std::unique_ptr<Helper[]> helpers;
    unsigned helper_count = 0;

    const std::function<void(unsigned)>* body = nullptr;
    unsigned participants = 0;
    std::atomic<unsigned> next_body{0};
    alignas(64) std::atomic<unsigned> holders{0};

    std::mutex error_mutex;
    std::exception_ptr first_error;

    // Runs bodies until none is left; keeps the first exception.
    void work() {
        for (;;) {
            const unsigned worker = next_body.fetch_add(1, std::memory_order_relaxed);
            if (worker >= participants) return;
            try {
                (*body)(worker);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!first_error) first_error = std::current_exception();
            }
        }
    }

    void park(Helper& self) {
        uint32_t seen = 0;
        for (;;) {
            self.wake.wait(seen, std::memory_order_acquire);
            seen = self.wake.load(std::memory_order_acquire);
            if (self.stop.load(std::memory_order_acquire)) return;
            work();
            if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) holders.notify_one();
        }
    }

    void shutdown() {
        for (unsigned i = 0; i < helper_count; ++i) {
            helpers[i].stop.store(true, std::memory_order_release);
            helpers[i].call();
        }
        for (unsigned i = 0; i < helper_count; ++i)
            if (helpers[i].thread.joinable()) helpers[i].thread.join();
        helper_count = 0;
    }
};

ThreadPool::ThreadPool(unsigned threads) : state_(std::make_unique<State>()) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    State& s = *state_;
    s.helpers = std::make_unique<Helper[]>(threads - 1);
    try {
        for (unsigned i = 0; i + 1 < threads; ++i) {
            Helper& helper = s.helpers[i];
            helper.thread = std::thread([&s, &helper] { s.park(helper); });
            s.helper_count = i + 1;
        }
    } catch (...) {
        s.shutdown();
        throw;
    }
}

ThreadPool::~ThreadPool() { state_->shutdown(); }

unsigned ThreadPool::size() const noexcept { return state_->helper_count + 1; }

void ThreadPool::run(unsigned participants, const std::function<void(unsigned worker)>& body) {
    State& s = *state_;
    std::lock_guard turn(s.run_mutex);
    if (participants == 0) participants = size();
    const unsigned helpers = std::min(participants, size()) - 1;

    s.body = &body;
    s.participants = participants;
    s.next_body.store(0, std::memory_order_relaxed);
    s.first_error = nullptr;
    s.holders.store(helpers, std::memory_order_relaxed);
    for (unsigned i = 0; i < helpers; ++i) s.helpers[i].call();
    s.work();
    for (unsigned left = s.holders.load(std::memory_order_acquire); left != 0;
         left = s.holders.load(std::memory_order_acquire))
        s.holders.wait(left, std::memory_order_acquire);
    s.body = nullptr;
    if (std::exception_ptr error = std::exchange(s.first_error, nullptr)) std::rethrow_exception(error);
}

}  // namespace quench
