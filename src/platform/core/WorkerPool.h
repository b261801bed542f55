#pragma once
// vela::WorkerPool: a fixed set of threads that run plain CPU jobs (decoding files into meshes'
// streams and images' pixels) beside the main thread.
//
// Jobs never touch engine objects (nodes, components, assets with live counts, the GPU, the
// log): they work on data of their own and hand it back through state they share with the
// main thread. Jobs are grouped (one group per load) so that a load that is cancelled drops its
// queued jobs at once; a job already running finishes, and may poll its group to stop early.
//
// The owner joins the threads by destroying the pool: queued jobs are dropped, running ones
// are waited for.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vela {

class WorkerPool {
public:
    // The CPUs this process may run on (its affinity mask, not the machine's core count); at
    // least 1.
    static int AvailableCpuCount();
    // One thread fewer than AvailableCpuCount (the main thread keeps a CPU), at least 1.
    static int DefaultThreadCount();

    // A set of jobs cancelled together.
    class Group {
    public:
        // Safe from any thread.
        bool Cancelled() const;

    private:
        friend class WorkerPool;
        mutable std::mutex m_mutex;
        bool m_cancelled = false;
        int m_queued = 0;
        int m_running = 0;
    };

    explicit WorkerPool(int in_threadCount = DefaultThreadCount());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int ThreadCount() const { return static_cast<int>(m_threads.size()); }

    std::shared_ptr<Group> MakeGroup() const { return std::make_shared<Group>(); }
    // Queues a job; jobs start in the order queued. A job of a cancelled group is dropped
    // without running. An exception escaping a job is swallowed (jobs report through their own
    // state).
    void Submit(const std::shared_ptr<Group>& in_group, std::function<void()> in_job);
    // Marks the group cancelled and drops its queued jobs now; running ones finish.
    void Cancel(const std::shared_ptr<Group>& in_group);
    // Blocks until no job of the group is queued or running.
    void Wait(const std::shared_ptr<Group>& in_group);

    // Jobs queued and not yet started (all groups).
    std::size_t QueuedCount() const;

private:
    struct Job {
        std::shared_ptr<Group> group;
        std::function<void()> run;
    };
    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace vela
