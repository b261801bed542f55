// Loops split across the CPUs: every element is visited once, and a fault is reported as a loop
// in order would report it (the earliest one), whichever thread met it first.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "importer/Parallel.h"
#include "platform/core/WorkerPool.h"

namespace {

using glimpse::importer::ParallelFor;

// Runs ParallelFor on a three-worker pool and with a null pool, judging it by what the callbacks
// saw. Callbacks may run at the same time, so those that record anything share only atomics. The
// counts are read straight after the call, so it must not return while a range is still running.
TEST(ParallelForTest, VisitsEveryElementOnceInRangesOfAtLeastTheGrain) {
    vela::WorkerPool pool(3);
    for (vela::WorkerPool* helpers : {static_cast<vela::WorkerPool*>(nullptr), &pool})
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{4097}, std::size_t{12289},
                                    std::size_t{1} << 20}) {
        SCOPED_TRACE(helpers ? "pool" : "own threads");
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> seen(count);
        std::atomic<std::size_t> smallRanges{0};
        ParallelFor(helpers, count, 4096, [&](std::size_t in_begin, std::size_t in_end) {
            // A range under 4096 may only be the one that ends at count: 4097 elements may stay
            // whole or leave a last range of one.
            if (in_end - in_begin < 4096 && in_end != count) ++smallRanges;
            for (std::size_t i = in_begin; i < in_end; ++i) ++seen[i];
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
        EXPECT_EQ(smallRanges.load(), 0u);
    }
}

TEST(ParallelForTest, TheEarliestFaultIsTheOneReported) {
    const std::size_t count = std::size_t{1} << 20;
    vela::WorkerPool pool(3);
    // Which thread meets its fault first can differ from run to run, hence the repeats; even runs
    // pass null, odd ones the pool.
    for (int run = 0; run < 6; ++run) {
        try {
            ParallelFor(run % 2 ? &pool : nullptr, count, 1024, [&](std::size_t in_begin, std::size_t in_end) {
                for (std::size_t i = in_begin; i < in_end; ++i)
                    if (i == 300000 || i == 700000 || i == count - 1) throw std::runtime_error("element " + std::to_string(i));
            });
            FAIL() << "no fault reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "element 300000");
        }
    }
}

}  // namespace
