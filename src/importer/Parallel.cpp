#include "importer/Parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/core/WorkerPool.h"

namespace glimpse::importer {

unsigned AvailableCpus() { return static_cast<unsigned>(vela::WorkerPool::AvailableCpuCount()); }

void ParallelFor(std::size_t in_count, std::size_t in_grain, const std::function<void(std::size_t, std::size_t)>& in_body) {
    if (in_count == 0) return;
    const std::size_t grain = std::max<std::size_t>(in_grain, 1);
    const std::size_t most = std::max<std::size_t>(1, in_count / grain);  // ranges of at least the grain
    const std::size_t threads = std::min<std::size_t>(AvailableCpus(), most);
    if (threads <= 1) {
        in_body(0, in_count);
        return;
    }
    // A few ranges per thread, taken in turn, so that a slow thread does not hold up the rest.
    const std::size_t ranges = std::min(most, threads * 4);
    const std::size_t size = (in_count + ranges - 1) / ranges;
    std::vector<std::exception_ptr> errors(ranges);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t r; (r = next.fetch_add(1)) < ranges;) {
            const std::size_t begin = r * size;
            if (begin >= in_count) continue;
            try {
                in_body(begin, std::min(in_count, begin + size));
            } catch (...) {
                errors[r] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for still finish the work.
    }
    work();
    for (std::thread& t : pool) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace glimpse::importer
