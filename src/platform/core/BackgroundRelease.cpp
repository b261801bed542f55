/*
 * Callers push blocks into a mutex-guarded queue, and a single thread swaps that queue out and
 * destroys the blocks with the lock released. Two running totals, queued and freed, tell a waiter
 * when the hand-overs have been worked off. The one shared instance is a function-local static, so
 * its destructor stops and joins the thread at exit.
 */
#include "platform/core/BackgroundRelease.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vela {

namespace {

class Releaser {
public:
    ~Releaser() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
        m_queue.clear();  // anything handed over after the end (static destructors)
    }

    void Queue(std::unique_ptr<detail::ReleasedBlock> in_block) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;  // the block is freed here, with in_block
            m_queue.push_back(std::move(in_block));
            ++m_queued;
            // Tested and started under the lock, so two first callers cannot both create the
            // thread.
            if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        }
        m_wake.notify_one();
    }

    void Wait() {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_freed == m_queued || m_stopping; });
    }

private:
    void Run() {
        ::pthread_setname_np(::pthread_self(), "mem-release");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Stopping alone does not end the loop: blocks still queued are freed first.
            if (m_queue.empty() && m_stopping) return;
            std::vector<std::unique_ptr<detail::ReleasedBlock>> blocks;
            blocks.swap(m_queue);
            lock.unlock();
            const std::size_t count = blocks.size();
            blocks.clear();  // the frees, outside the lock
            lock.lock();
            // Added only after the destructors have run: with 3 blocks queued and swapped out,
            // m_freed still reads 0 until all 3 are gone, so Wait cannot return early on an empty
            // queue.
            m_freed += count;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<std::unique_ptr<detail::ReleasedBlock>> m_queue;
    std::size_t m_queued = 0, m_freed = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

Releaser& TheReleaser() {
    static Releaser s_releaser;
    return s_releaser;
}

}  // namespace

namespace detail {
void QueueRelease(std::unique_ptr<ReleasedBlock> in_block) { TheReleaser().Queue(std::move(in_block)); }
}  // namespace detail

void WaitForBackgroundRelease() { TheReleaser().Wait(); }

}  // namespace vela
