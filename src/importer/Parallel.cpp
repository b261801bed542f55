/*
 * Forwards to the engine layer: the CPU count is narrowed to unsigned, and the four-argument
 * ParallelFor is vela's, visible through the header's using-declaration.
 */
#include "importer/Parallel.h"

#include "platform/core/WorkerPool.h"

namespace glimpse::importer {

unsigned AvailableCpus() { return static_cast<unsigned>(vela::WorkerPool::AvailableCpuCount()); }

void ParallelFor(std::size_t in_count, std::size_t in_grain, const std::function<void(std::size_t, std::size_t)>& in_body) {
    ParallelFor(nullptr, in_count, in_grain, in_body);
}

}  // namespace glimpse::importer
