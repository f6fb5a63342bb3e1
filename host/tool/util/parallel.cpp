/*
 * Two ways to run indexed tasks: a plain loop, or pool participants drawing indices from one
 * shared counter.
 */
#include "util/parallel.hpp"

#include <quench/runtime.hpp>

#include <algorithm>
#include <atomic>

namespace quench::tool {

ParallelFor serial_for() {
    return [](std::size_t count, const std::function<void(std::size_t)>& body) {
        for (std::size_t i = 0; i < count; ++i) body(i);
    };
}

ParallelFor pool_for(ThreadPool& pool) {
    return [&pool](std::size_t count, const std::function<void(std::size_t)>& body) {
        if (count == 0) return;
        if (count == 1) return body(0);
        std::atomic<std::size_t> next{0};
        const auto participants = static_cast<unsigned>(std::min<std::size_t>(pool.size(), count));
        pool.run(participants, [&](unsigned) {
            // Each fetch_add hands out a different index, which is all the counter must ensure, so
            // relaxed order is enough here.
            for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
        });
    };
}

}  // namespace quench::tool
