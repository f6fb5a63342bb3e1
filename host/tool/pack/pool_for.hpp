// ParallelFor over the host runtime's thread pool.
#pragma once

#include <quench/runtime.hpp>

#include "pack/parallel.hpp"

namespace quench::tool::pack {

// Every participant takes the next index until none is left; tasks start in
// index order.
ParallelFor pool_for(ThreadPool& pool);

}  // namespace quench::tool::pack
