// The worker pool: its size from the CPUs the process may run on, jobs on threads of their
// own, cancelling one group's queued jobs without touching another's, and threads that are
// joined (queued jobs dropped, running ones finished) when the pool goes.
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/WorkerPool.h"

namespace vela {
namespace {

int ThreadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A gate that jobs wait at until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Waits (at most 10 s) until that many jobs wait at the gate.
    bool AwaitWaiting(int in_count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_waiting >= in_count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

TEST(WorkerPool, ItsSizeFollowsTheCpusThisProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(WorkerPool::AvailableCpuCount(), CPU_COUNT(&saved));
    EXPECT_EQ(WorkerPool::DefaultThreadCount(), std::max(1, CPU_COUNT(&saved) - 1));

    // Narrowed to one CPU (as `taskset -c N` does), the pool keeps one thread.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(WorkerPool::AvailableCpuCount(), 1);
    EXPECT_EQ(WorkerPool::DefaultThreadCount(), 1);
    {
        WorkerPool pool;
        EXPECT_EQ(pool.ThreadCount(), 1);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(WorkerPool, RunsEveryJobOffTheCallingThread) {
    WorkerPool pool(3);
    EXPECT_EQ(pool.ThreadCount(), 3);
    auto group = pool.MakeGroup();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> ran{0};
    for (int i = 0; i < 200; ++i)
        pool.Submit(group, [&] {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++ran;
        });
    pool.Wait(group);
    EXPECT_EQ(ran.load(), 200);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(pool.QueuedCount(), 0u);

    // A job that throws costs nothing but itself.
    pool.Submit(group, [] { throw std::runtime_error("bad job"); });
    pool.Submit(group, [&] { ++ran; });
    pool.Wait(group);
    EXPECT_EQ(ran.load(), 201);
}

TEST(WorkerPool, CancellingAGroupDropsItsQueuedJobsAtOnceAndLeavesOtherGroupsAlone) {
    WorkerPool pool(1);
    Gate gate;
    auto load = pool.MakeGroup();
    auto other = pool.MakeGroup();
    std::atomic<int> loadRan{0}, otherRan{0};
    auto captured = std::make_shared<int>(0);  // what a dropped job held
    pool.Submit(load, [&] {
        gate.Wait();
        ++loadRan;
    });
    ASSERT_TRUE(gate.AwaitWaiting(1));  // the only thread is busy with the first job
    for (int i = 0; i < 5; ++i) pool.Submit(load, [&, captured] { ++loadRan; });
    pool.Submit(other, [&] { ++otherRan; });
    EXPECT_EQ(pool.QueuedCount(), 6u);
    EXPECT_EQ(captured.use_count(), 6);

    pool.Cancel(load);
    EXPECT_TRUE(load->Cancelled());
    EXPECT_FALSE(other->Cancelled());
    EXPECT_EQ(pool.QueuedCount(), 1u);
    EXPECT_EQ(captured.use_count(), 1);  // the dropped jobs are gone, with what they held
    pool.Submit(load, [&] { ++loadRan; });  // a cancelled group takes no more
    EXPECT_EQ(pool.QueuedCount(), 1u);

    gate.Open();  // the running job finishes
    pool.Wait(load);
    pool.Wait(other);
    EXPECT_EQ(loadRan.load(), 1);
    EXPECT_EQ(otherRan.load(), 1);
}

TEST(WorkerPool, GoingAwayJoinsItsThreadsFinishesRunningJobsAndDropsQueuedOnes) {
    const int before = ThreadsOfThisProcess();
    Gate gate;
    std::atomic<int> finished{0};
    auto captured = std::make_shared<int>(0);
    std::thread opener;
    {
        WorkerPool pool(2);
        EXPECT_EQ(ThreadsOfThisProcess(), before + 2);
        auto group = pool.MakeGroup();
        for (int i = 0; i < 2; ++i)
            pool.Submit(group, [&] {
                gate.Wait();
                ++finished;
            });
        ASSERT_TRUE(gate.AwaitWaiting(2));
        for (int i = 0; i < 3; ++i) pool.Submit(group, [&, captured] { ++finished; });
        // The running jobs are let go only once the pool is already going away.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gate.Open();
        });
    }
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(captured.use_count(), 1);
    opener.join();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
}

}  // namespace
}  // namespace vela
