/*
 * Supplies the single-threaded ParallelFor, which runs every body in index order on the caller's
 * thread.
 */
#include "pack/parallel.hpp"

namespace quench::tool::pack {

ParallelFor serial_for() {
    return [](std::size_t count, const std::function<void(std::size_t)>& body) {
        for (std::size_t i = 0; i < count; ++i) body(i);
    };
}

}  // namespace quench::tool::pack
