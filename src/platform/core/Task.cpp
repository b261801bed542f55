/*
 * Runs coroutine tasks by polling them from one process-wide list. Start wraps a root Task in a
 * shared TaskState and steps it at once; awaiting one of the wait types goes through Suspend,
 * which records the innermost handle and the wait condition in that state, and ResumeAll later
 * tests the condition and steps the task again. Nested tasks share the root's state and pass
 * control directly between parent and child, so the list holds roots only. Nothing here takes a
 * lock: all calls belong on one thread.
 */
#include "platform/core/Task.h"

#include <algorithm>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Log.h"
#include "platform/core/Time.h"

namespace vela {

namespace detail {

enum class WaitKind { None, NextFrame, Until, While, Seconds };

// Shared by the scheduler's list and weakly referenced by TaskHandles, so a handle never keeps a
// task alive. stopped and finished are final: once set they are not cleared.
struct TaskState {
    Task task;  // the root coroutine (owns the nested ones through its frame)
    // Not owned: serves as the identity that StopAll and RunningCount compare, and as the context
    // given to the log.
    const Component* owner = nullptr;
    std::coroutine_handle<> leaf;  // the innermost coroutine, where the task is suspended
    WaitKind wait = WaitKind::None;
    std::function<bool()> predicate;
    // An absolute level time, e.g. 12.5 for a wait of 0.5 begun at 12.0; read only for Seconds.
    float until = 0;
    int suspendFrame = 0;
    bool running = false;
    bool stopped = false;
    bool finished = false;
};

}  // namespace detail

using detail::TaskState;
using detail::WaitKind;

namespace {

struct SchedulerData {
    std::vector<std::shared_ptr<TaskState>> tasks;
    int resuming = 0;
    // Depth, not a flag: a task whose code starts another task raises it to 2 until the inner Step
    // returns.
    int runningDepth = 0;
};

// Never destroyed: task frames may still exist at exit, and their locals must not run
// against engine statics that are already gone.
SchedulerData& Data() {
    static SchedulerData* s_data = new SchedulerData();
    return *s_data;
}

void LogTaskException(const std::exception_ptr& in_exception, const Component* in_owner) {
    try {
        std::rethrow_exception(in_exception);
    } catch (const std::exception& e) {
        Debug::LogException(e, in_owner);
    } catch (...) {
        Debug::LogError("A task ended with an unknown exception", in_owner);
    }
}

// Destroys the coroutine frames. The task is moved out first: destructors of the frame's
// locals may call back into the scheduler.
void DestroyFrames(TaskState& inout_state) {
    // The frames die at the closing brace, after leaf and predicate are cleared, so a destructor
    // that calls back finds an already emptied state.
    Task dying = std::move(inout_state.task);
    inout_state.leaf = {};
    inout_state.predicate = nullptr;
}

void RemoveDead() {
    auto& data = Data();
    // During a pass the removal is left to ResumeAll, which calls this again once its own count is
    // taken back.
    if (data.resuming > 0) return;
    std::erase_if(data.tasks, [](const std::shared_ptr<TaskState>& s) { return s->stopped || s->finished; });
}

// Runs the task from where it is suspended until its next suspension or its end.
void Step(const std::shared_ptr<TaskState>& in_state) {
    // The caller's shared_ptr keeps the state alive here: a Stop from inside the task may take it
    // off the list while it runs.
    TaskState& state = *in_state;
    std::coroutine_handle<> where = state.leaf;
    // The wait is cleared before resuming, because the resumed code fills it in again through
    // Suspend at its next await.
    state.leaf = {};
    state.wait = WaitKind::None;
    state.predicate = nullptr;
    state.running = true;
    ++Data().runningDepth;
    where.resume();
    --Data().runningDepth;
    state.running = false;
    // Only the root's end finishes the task; a nested task that ends continues its parent within
    // the same resume.
    Task::Handle root = state.task.GetHandle();
    if (root && root.done()) {
        state.finished = true;
        // Logged before the frames go, since the exception is stored in the root's promise.
        if (root.promise().exception) LogTaskException(root.promise().exception, state.owner);
        DestroyFrames(state);
    } else if (state.stopped) {
        // A stop made while the task ran could only set the flag; its frames can go now that it is
        // suspended.
        DestroyFrames(state);
    }
}

bool Suspend(Task::Handle in_h, WaitKind in_kind, std::function<bool()> in_predicate, float in_seconds) {
    TaskState* state = in_h.promise().state;
    if (!state) {
        // Not started through StartTask: there is nobody to resume it, so do not suspend.
        Debug::LogError("A task awaited a frame without being started with StartTask");
        // Returning false from await_suspend makes the coroutine carry on at once, as if the wait
        // were over.
        return false;
    }
    // The innermost handle, not the root: resuming a parent that still awaits its child would skip
    // the child's remaining work.
    state->leaf = in_h;
    state->wait = in_kind;
    state->predicate = std::move(in_predicate);
    state->until = Time::TimeSinceLevelLoad() + in_seconds;
    // Lets ResumeAll hold the task back until a later frame, whatever its condition says.
    state->suspendFrame = Time::FrameCount();
    return true;
}

}  // namespace

// ---- Task --------------------------------------------------------------------------------

Task& Task::operator=(Task&& in_other) noexcept {
    // Without this test a self-move would destroy the frame and then keep the dead handle.
    if (this != &in_other) {
        if (m_handle) m_handle.destroy();
        m_handle = std::exchange(in_other.m_handle, {});
    }
    return *this;
}

Task::~Task() {
    if (m_handle) m_handle.destroy();
}

// Returning a handle transfers control without growing the stack. A root has no continuation, so
// the no-op handle returns control to Step. The finished frame stays suspended, so its done state
// and exception can still be read.
std::coroutine_handle<> Task::promise_type::FinalAwaiter::await_suspend(std::coroutine_handle<promise_type> in_h) noexcept {
    if (auto next = in_h.promise().continuation) return next;
    return std::noop_coroutine();
}

std::coroutine_handle<> Task::Awaiter::await_suspend(Handle in_parent) noexcept {
    // Must be set before the child runs: Suspend looks for the scheduling state in the promise of
    // whichever coroutine awaits.
    child.promise().state = in_parent.promise().state;
    child.promise().continuation = in_parent;
    return child;
}

void Task::Awaiter::await_resume() {
    // Rethrown inside the parent, which may catch it; otherwise it is stored in the parent's
    // promise and climbs level by level to the root, where Step logs it.
    if (child && child.promise().exception) std::rethrow_exception(child.promise().exception);
}

bool NextFrame::await_suspend(Task::Handle in_h) noexcept { return Suspend(in_h, WaitKind::NextFrame, nullptr, 0); }
bool WaitUntil::await_suspend(Task::Handle in_h) noexcept { return Suspend(in_h, WaitKind::Until, predicate, 0); }
bool WaitWhile::await_suspend(Task::Handle in_h) noexcept { return Suspend(in_h, WaitKind::While, predicate, 0); }
bool WaitForSeconds::await_suspend(Task::Handle in_h) noexcept {
    return Suspend(in_h, WaitKind::Seconds, nullptr, seconds);
}

bool TaskHandle::IsRunning() const {
    auto state = m_state.lock();
    return state && !state->stopped && !state->finished;
}

// ---- scheduler ---------------------------------------------------------------------------

TaskScheduler& TaskScheduler::Instance() {
    static TaskScheduler s_instance;
    return s_instance;
}

TaskHandle TaskScheduler::Start(Task in_task, const Component* in_owner) {
    if (!in_task.Valid() || in_task.Done()) return {};
    // A promise that has a state already belongs to a started task.
    if (in_task.GetHandle().promise().state) {
        Debug::LogError("A task was started twice");
        return {};
    }
    auto state = std::make_shared<TaskState>();
    state->task = std::move(in_task);
    state->owner = in_owner;
    state->task.GetHandle().promise().state = state.get();
    state->leaf = state->task.GetHandle();
    // Listed before its first step, so that a StopAll called by the task's own code finds it.
    Data().tasks.push_back(state);
    TaskHandle handle{state};
    Step(state);
    RemoveDead();
    return handle;
}

void TaskScheduler::Stop(const TaskHandle& in_handle) {
    auto state = in_handle.m_state.lock();
    if (!state || state->stopped || state->finished) return;
    state->stopped = true;
    // A running coroutine must not be destroyed under its own feet; Step does it when control
    // comes back.
    if (!state->running) DestroyFrames(*state);
    RemoveDead();
}

void TaskScheduler::StopAll(const Component* in_owner) {
    // Copy: destroying frames may start or stop other tasks.
    auto tasks = Data().tasks;
    for (auto& state : tasks) {
        // The flags are tested at each turn, because destroying an earlier task's frames may have
        // stopped this one. A null in_owner matches the tasks started without an owner.
        if (state->owner != in_owner || state->stopped || state->finished) continue;
        state->stopped = true;
        if (!state->running) DestroyFrames(*state);
    }
    RemoveDead();
}

void TaskScheduler::StopEverything() {
    auto tasks = Data().tasks;
    for (auto& state : tasks) {
        if (state->stopped || state->finished) continue;
        state->stopped = true;
        if (!state->running) DestroyFrames(*state);
    }
    RemoveDead();
}

void TaskScheduler::ResumeAll() {
    auto& data = Data();
    ++data.resuming;
    auto tasks = data.tasks;  // tasks started meanwhile wait for the next frame
    const int frame = Time::FrameCount();
    for (auto& state : tasks) {
        if (state->stopped || state->finished || state->running || !state->leaf) continue;
        // A task suspended in frame 7 is first considered in frame 8, so a second pass in the same
        // frame does not resume it again, and a wait of 0 seconds still lasts a frame.
        if (state->suspendFrame >= frame) continue;
        bool ready = false;
        // Guards the predicates only; exceptions from a task's body are captured by its promise.
        try {
            switch (state->wait) {
                case WaitKind::None:
                case WaitKind::NextFrame: ready = true; break;
                case WaitKind::Until: ready = !state->predicate || state->predicate(); break;
                case WaitKind::While: ready = !state->predicate || !state->predicate(); break;
                case WaitKind::Seconds: ready = Time::TimeSinceLevelLoad() >= state->until; break;
            }
        } catch (...) {
            LogTaskException(std::current_exception(), state->owner);
            state->stopped = true;
            if (!state->running) DestroyFrames(*state);
            continue;
        }
        // The predicate may have stopped it.
        if (!ready || state->stopped || state->finished) continue;
        Step(state);
    }
    // Must come before RemoveDead, which does nothing while the count is above 0.
    --data.resuming;
    RemoveDead();
}

bool TaskScheduler::InTask() { return Data().runningDepth > 0; }

int TaskScheduler::RunningCount() const {
    int n = 0;
    // Tests the flags because dead tasks stay listed until a running pass ends.
    for (auto& s : Data().tasks) n += (!s->stopped && !s->finished) ? 1 : 0;
    return n;
}

int TaskScheduler::RunningCount(const Component* in_owner) const {
    int n = 0;
    for (auto& s : Data().tasks) n += (s->owner == in_owner && !s->stopped && !s->finished) ? 1 : 0;
    return n;
}

}  // namespace vela
