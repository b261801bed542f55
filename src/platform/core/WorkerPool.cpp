/*
 * Runs queued jobs on a fixed set of threads that share one first-in, first-out queue. Submit
 * counts a job in its group and wakes a worker; Run takes it, moves it from the queued to the
 * running count, and signals m_idle after it ends, which is what Wait sleeps on. The group
 * counters change only with both the pool's and the group's mutex held, taken in that order;
 * taking them the other way round could deadlock.
 */
#include "platform/core/WorkerPool.h"

#include <sched.h>

#include <algorithm>

namespace vela {

int WorkerPool::AvailableCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::max(1u, std::thread::hardware_concurrency());
    return std::max(1, CPU_COUNT(&set));
}

int WorkerPool::DefaultThreadCount() { return std::max(1, AvailableCpuCount() - 1); }

bool WorkerPool::Group::Cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

WorkerPool::WorkerPool(int in_threadCount) {
    const int count = std::max(1, in_threadCount);
    m_threads.reserve(static_cast<std::size_t>(count));
    // Threads start inside the constructor, which works because m_threads is the last member
    // declared: the mutexes, queue and flag they use already exist.
    for (int i = 0; i < count; ++i) m_threads.emplace_back([this] { Run(); });
}

WorkerPool::~WorkerPool() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_queue);
        for (Job& job : dropped) {
            std::lock_guard groupLock(job.group->m_mutex);
            --job.group->m_queued;
        }
    }
    m_wake.notify_all();
    // Wakes Wait callers whose group had only queued jobs left, now dropped.
    m_idle.notify_all();
    for (std::thread& t : m_threads) t.join();
    // The dropped jobs' captures go here, outside the lock (they may own large buffers).
}

void WorkerPool::Submit(const std::shared_ptr<Group>& in_group, std::function<void()> in_job) {
    if (!in_group || !in_job) return;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        {
            std::lock_guard groupLock(in_group->m_mutex);
            // Checked under the same pool lock that Cancel holds, so no job can slip into the
            // queue after its group was cancelled.
            if (in_group->m_cancelled) return;
            ++in_group->m_queued;
        }
        m_queue.push_back({in_group, std::move(in_job)});
    }
    m_wake.notify_one();
}

void WorkerPool::Cancel(const std::shared_ptr<Group>& in_group) {
    if (!in_group) return;
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        {
            std::lock_guard groupLock(in_group->m_mutex);
            in_group->m_cancelled = true;
        }
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (it->group == in_group) {
                dropped.push_back(std::move(*it));
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
        std::lock_guard groupLock(in_group->m_mutex);
        in_group->m_queued -= static_cast<int>(dropped.size());
    }
    m_idle.notify_all();
    // The dropped jobs are destroyed here, outside the pool's lock: their captures may call back.
}

void WorkerPool::Wait(const std::shared_ptr<Group>& in_group) {
    if (!in_group) return;
    std::unique_lock lock(m_mutex);
    // The counters cannot change between this test and the sleep, as changing them needs the
    // pool's mutex too; no wake-up is missed.
    m_idle.wait(lock, [&] {
        std::lock_guard groupLock(in_group->m_mutex);
        return in_group->m_queued == 0 && in_group->m_running == 0;
    });
}

std::size_t WorkerPool::QueuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void WorkerPool::Run() {
    for (;;) {
        Job job;
        bool run = false;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Tested before the queue is touched: after a stop the queue may be empty.
            if (m_stopping) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            std::lock_guard groupLock(job.group->m_mutex);
            --job.group->m_queued;
            run = !job.group->m_cancelled;
            // Both counts change under one lock, so Wait never sees the job as neither queued nor
            // running.
            if (run) ++job.group->m_running;
        }
        if (run) {
            try {
                job.run();
            } catch (...) {
                // Jobs report through their own state; nothing may cross into the pool.
            }
            job.run = nullptr;  // its captures go before the job counts as finished
            std::lock_guard lock(m_mutex);
            std::lock_guard groupLock(job.group->m_mutex);
            --job.group->m_running;
        } else {
            job.run = nullptr;  // dropped, outside the lock
        }
        // Wakes all waiters, since they share one condition variable but may wait for different
        // groups.
        m_idle.notify_all();
    }
}

}  // namespace vela
