// How the tool spreads independent tasks over threads. Results never depend on
// which thread runs which task or in what order.
#pragma once

#include <cstddef>
#include <functional>

namespace quench {
class ThreadPool;
}

namespace quench::tool {

// Runs body(i) once for every i in [0, count) and returns when all are done;
// the first exception a body throws is rethrown.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

// Runs every task on the calling thread, in order.
ParallelFor serial_for();

// Runs the tasks on the runtime's pool: every participant takes the next index
// until none is left, so tasks start in index order and a slow one never holds
// back the others. The pool must outlive the returned function.
ParallelFor pool_for(ThreadPool& pool);

}  // namespace quench::tool
