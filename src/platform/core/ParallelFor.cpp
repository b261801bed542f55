#include "platform/core/ParallelFor.h"

#include <sys/mman.h>

#include <cstdint>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/WorkerPool.h"

namespace vela {

namespace {

// One loop's ranges, taken in turn by the caller and its helpers. Helpers from a pool hold it
// too: one that starts late (on a busy machine) finds nothing left and ends, so the caller waits
// for the ranges, not for the helpers.
struct Loop {
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::size_t count = 0, ranges = 0, size = 0;
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> errors;
    std::mutex lock;
    std::condition_variable finished;
    std::size_t done = 0;

    void Work() {
        for (std::size_t r; (r = next.fetch_add(1)) < ranges;) {
            const std::size_t begin = r * size;
            std::exception_ptr error;
            if (begin < count) {
                try {
                    (*body)(begin, std::min(count, begin + size));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            const std::lock_guard<std::mutex> guard(lock);
            errors[r] = error;
            if (++done == ranges) finished.notify_all();
        }
    }
};

}  // namespace

void ParallelFor(WorkerPool* in_pool, std::size_t in_count, std::size_t in_grain,
                 const std::function<void(std::size_t, std::size_t)>& in_body) {
    if (in_count == 0) return;
    const std::size_t grain = std::max<std::size_t>(in_grain, 1);
    const std::size_t most = std::max<std::size_t>(1, in_count / grain);  // ranges of at least the grain
    const auto threads = static_cast<std::size_t>(in_pool ? in_pool->ThreadCount() : WorkerPool::AvailableCpuCount() - 1);
    const std::size_t helpers = std::min<std::size_t>(threads, most - 1);
    if (helpers == 0) {
        in_body(0, in_count);
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->body = &in_body;
    loop->count = in_count;
    // A few ranges per thread, taken in turn, so that a slow thread does not hold up the rest.
    loop->ranges = std::min(most, (helpers + 1) * 4);
    loop->size = (in_count + loop->ranges - 1) / loop->ranges;
    loop->errors.resize(loop->ranges);
    std::vector<std::thread> own;
    if (in_pool) {
        const auto group = in_pool->MakeGroup();
        for (std::size_t t = 0; t < helpers; ++t) in_pool->Submit(group, [loop] { loop->Work(); });
    } else {
        try {
            for (std::size_t t = 0; t < helpers; ++t) own.emplace_back([loop] { loop->Work(); });
        } catch (...) {
            // Fewer helpers still finish the work.
        }
    }
    loop->Work();
    {
        std::unique_lock<std::mutex> guard(loop->lock);
        loop->finished.wait(guard, [&] { return loop->done == loop->ranges; });
    }
    for (std::thread& t : own) t.join();
    for (const std::exception_ptr& e : loop->errors)
        if (e) std::rethrow_exception(e);
}

void FirstTouch(WorkerPool* in_pool, void* in_data, std::size_t in_bytes) {
#ifdef MADV_POPULATE_WRITE
    // Small arrays are left alone: they mostly come from memory the process already holds.
    constexpr std::size_t kPage = 4096;
    // Alone on one CPU it would only add its own walk over the pages.
    if (in_bytes < (std::size_t{4} << 20) || (!in_pool && WorkerPool::AvailableCpuCount() <= 1)) return;
    const auto start = reinterpret_cast<std::uintptr_t>(in_data);
    const std::uintptr_t first = (start + kPage - 1) / kPage * kPage, last = (start + in_bytes) / kPage * kPage;
    if (last <= first) return;
    ParallelFor(in_pool, static_cast<std::size_t>((last - first) / kPage), 256, [first](std::size_t in_begin, std::size_t in_end) {
        // Only a head start: a page it leaves is mapped when it is written.
        ::madvise(reinterpret_cast<void*>(first + in_begin * kPage), (in_end - in_begin) * kPage, MADV_POPULATE_WRITE);
    });
#else
    (void)in_pool;
    (void)in_data;
    (void)in_bytes;
#endif
}

}  // namespace vela
