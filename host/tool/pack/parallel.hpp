// How the packer spreads independent tasks over threads. The packer's results
// never depend on which thread runs which task or in what order.
#pragma once

#include <cstddef>
#include <functional>

namespace quench::tool::pack {

// Runs body(i) once for every i in [0, count) and returns when all are done;
// the first exception a body throws is rethrown.
using ParallelFor = std::function<void(std::size_t count, const std::function<void(std::size_t)>& body)>;

// Runs every task on the calling thread, in order.
ParallelFor serial_for();

}  // namespace quench::tool::pack
