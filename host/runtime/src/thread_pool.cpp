// The runtime's thread pool: n - 1 parked threads plus the caller of run().
//
// Each parked thread waits on its own wake word; a run calls exactly the
// threads it can use, so no other thread wakes. The wake-ups spread as a
// binary tree (the caller wakes two threads, each of those two more), so no
// thread makes more than two wake-up calls. A called thread joins the run
// only by moving its phase from Called to Running; when the caller has run out
// of bodies it takes back every call not yet taken up (Called to Idle), so a
// short run never waits for a thread to be scheduled, and a thread that wakes
// late finds nothing to do. The caller then waits for the threads that did
// join. Bodies are numbered by an atomic counter; no lock is taken except by
// the failure path and by run() itself, which serialises runs from different
// threads.
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "quench/runtime.hpp"

namespace quench {

namespace {

enum Phase : uint32_t { kIdle, kCalled, kRunning };

// The wake word counts the runs this thread was called to; every call changes
// it, so a waiting thread can never miss one, however long it sat idle.
struct alignas(64) Helper {
    std::atomic<uint32_t> wake{0};
    std::atomic<uint32_t> phase{kIdle};
    std::atomic<bool> stop{false};
    std::thread thread;

    // Only a thread that took up its call may touch the run.
    bool take_up() {
        uint32_t called = kCalled;
        return phase.compare_exchange_strong(called, kRunning, std::memory_order_acq_rel);
    }
    bool take_back() {
        uint32_t called = kCalled;
        return phase.compare_exchange_strong(called, kIdle, std::memory_order_acq_rel);
    }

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
    unsigned called = 0;  // helpers called by the current run: 0 .. called - 1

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

    // Helper h wakes 2h + 2 and 2h + 3; the caller, standing at -1, wakes 0 and 1.
    void wake_children(int64_t h) {
        for (int64_t child = 2 * h + 2; child <= 2 * h + 3; ++child)
            if (child < called) helpers[child].call();
    }

    void park(Helper& self, unsigned index) {
        uint32_t seen = 0;
        for (;;) {
            self.wake.wait(seen, std::memory_order_acquire);
            seen = self.wake.load(std::memory_order_acquire);
            if (self.stop.load(std::memory_order_acquire)) return;
            if (!self.take_up()) continue;
            wake_children(index);
            work();
            // Idle before checking out: the next run may call this thread as
            // soon as the count reaches 0.
            self.phase.store(kIdle, std::memory_order_release);
            check_out();
        }
    }

    void check_out() {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) holders.notify_one();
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
            helper.thread = std::thread([&s, &helper, i] { s.park(helper, i); });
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
    s.called = helpers;
    for (unsigned i = 0; i < helpers; ++i) s.helpers[i].phase.store(kCalled, std::memory_order_release);
    s.wake_children(-1);
    s.work();
    for (unsigned i = 0; i < helpers; ++i)
        if (s.helpers[i].take_back()) s.check_out();
    for (unsigned left = s.holders.load(std::memory_order_acquire); left != 0;
         left = s.holders.load(std::memory_order_acquire))
        s.holders.wait(left, std::memory_order_acquire);
    s.body = nullptr;
    if (std::exception_ptr error = std::exchange(s.first_error, nullptr)) std::rethrow_exception(error);
}

}  // namespace quench
