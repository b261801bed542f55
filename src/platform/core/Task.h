#pragma once
// Resumable tasks: C++20 coroutines that the engine resumes once per frame.
//
//   vela::Task Blink(Ref<Node> n) {
//       co_await vela::NextFrame{};                       // the next frame
//       co_await vela::WaitUntil([&] { return ready; });  // checked once per frame
//       co_await vela::WaitForSeconds{0.5f};              // level time
//       co_await Child();                                 // nested task, runs at once
//   }
//
// A Task is started by Component::StartTask (or Application::StartTask); it runs at once up to
// its first suspension and is then resumed by the Application after the updates. A nested
// task awaited with co_await runs immediately; the awaiting task resumes the moment it
// finishes, in the same frame. A task that is stopped is destroyed at its suspension point
// (its locals are destroyed; it never resumes). An exception escaping a task is logged and
// ends the task (and the tasks awaiting it), unless an awaiting task catches it.
//
// Lifetimes: a coroutine's parameters are copied into its frame, but a lambda's captures are
// not: a capturing lambda coroutine must outlive its task (prefer member functions or
// parameters). Code after a suspension must test its Refs again: the world may have changed.
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace vela {

class Component;
class Task;

namespace detail {
struct TaskState;
}

class Task {
public:
    struct promise_type {
        detail::TaskState* state = nullptr;      // the root task's scheduling state
        std::coroutine_handle<> continuation;  // the task awaiting this one, if nested
        std::exception_ptr exception;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> in_h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle in_handle) : m_handle(in_handle) {}
    Task(Task&& in_other) noexcept : m_handle(std::exchange(in_other.m_handle, {})) {}
    Task& operator=(Task&& in_other) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    bool Valid() const { return static_cast<bool>(m_handle); }
    bool Done() const { return !m_handle || m_handle.done(); }
    Handle GetHandle() const { return m_handle; }
    Handle Release() { return std::exchange(m_handle, {}); }

    // co_await childTask: runs the child now; resumes here when it finishes.
    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return !child || child.done(); }
        std::coroutine_handle<> await_suspend(Handle in_parent) noexcept;
        void await_resume();
    };
    Awaiter operator co_await() const& noexcept { return Awaiter{m_handle}; }
    Awaiter operator co_await() const&& noexcept { return Awaiter{m_handle}; }

private:
    Handle m_handle;
};

// Suspends until the next frame's task pass.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    bool await_suspend(Task::Handle in_h) noexcept;
    void await_resume() const noexcept {}
};

// Suspends until the predicate holds; checked at once and then once per frame.
struct WaitUntil {
    std::function<bool()> predicate;
    explicit WaitUntil(std::function<bool()> in_predicate) : predicate(std::move(in_predicate)) {}
    bool await_ready() const { return !predicate || predicate(); }
    bool await_suspend(Task::Handle in_h) noexcept;
    void await_resume() const noexcept {}
};

// Suspends until the predicate no longer holds; checked at once and then once per frame.
struct WaitWhile {
    std::function<bool()> predicate;
    explicit WaitWhile(std::function<bool()> in_predicate) : predicate(std::move(in_predicate)) {}
    bool await_ready() const { return !predicate || !predicate(); }
    bool await_suspend(Task::Handle in_h) noexcept;
    void await_resume() const noexcept {}
};

// Suspends for at least one frame and until the level time has advanced by seconds
// (scaled time, Time::TimeSinceLevelLoad).
struct WaitForSeconds {
    float seconds = 0;
    bool await_ready() const noexcept { return false; }
    bool await_suspend(Task::Handle in_h) noexcept;
    void await_resume() const noexcept {}
};

// A started task. Empty when the start failed or the task already finished.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::weak_ptr<detail::TaskState> in_state) : m_state(std::move(in_state)) {}
    // True while the task has neither finished nor been stopped.
    bool IsRunning() const;
    explicit operator bool() const { return IsRunning(); }
    friend bool operator==(const TaskHandle& a, const TaskHandle& b) {
        return !a.m_state.owner_before(b.m_state) && !b.m_state.owner_before(a.m_state);
    }

private:
    friend class TaskScheduler;
    std::weak_ptr<detail::TaskState> m_state;
};

// The engine's list of running tasks. The Application owns one and resumes it once per frame.
class TaskScheduler {
public:
    static TaskScheduler& Instance();

    // Runs the task to its first suspension; the owner may be null (a task of the engine).
    TaskHandle Start(Task in_task, const Component* in_owner);
    void Stop(const TaskHandle& in_handle);
    void StopAll(const Component* in_owner);
    // Stops and destroys every task (tests, shutdown).
    void StopEverything();
    // Resumes every task whose wait is over (each at most once per frame).
    void ResumeAll();
    int RunningCount() const;
    int RunningCount(const Component* in_owner) const;
    // True while some task's code is running (the engine defers freeing objects then).
    static bool InTask();
};

}  // namespace vela
