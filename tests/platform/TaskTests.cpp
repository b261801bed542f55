/*
 * Drives coroutine tasks one frame at a time and checks when they run, what order they run in and
 * how they end. A worker component supplies member coroutines that write the current frame count
 * into a journal, so comparing journals also checks timing. A started task runs at once up to its
 * first suspension, and later calls to Frame() carry it on. The later tests end tasks by stopping
 * them, by deactivating or destroying their owner, and by exceptions, then step another frame
 * where a leftover task would show itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "EngineTestSupport.h"

namespace vela {
namespace {

using testing::EngineTest;
using Journal = std::vector<std::string>;

// A component whose tasks write into a journal; tasks are member coroutines as scene code
// writes them (they use `this` after every suspension).
class Worker : public ComponentT<Worker> {
public:
    // Not owned. While it is null, notes are dropped, so workers created without a journal can
    // still run these tasks.
    Journal* journal = nullptr;
    bool ready = false;
    // Counts passes through Forever(), including the one made inside StartTask, so one start and
    // one frame give 2.
    int steps = 0;

    void Note(std::string in_text) {
        if (journal) journal->push_back(std::move(in_text));
    }

    Task Frames(int in_count) {
        for (int i = 0; i < in_count; ++i) {
            Note("frame " + std::to_string(Time::FrameCount()));
            co_await NextFrame{};
        }
        Note("done " + std::to_string(Time::FrameCount()));
    }
    Task Wait() {
        co_await WaitUntil([this] { return ready; });
        Note("ready " + std::to_string(Time::FrameCount()));
    }
    Task Child() {
        Note("child start");
        co_await NextFrame{};
        Note("child end " + std::to_string(Time::FrameCount()));
    }
    Task Parent() {
        Note("parent start");
        co_await Child();
        Note("parent after child " + std::to_string(Time::FrameCount()));
        co_await Child();
        Note("parent end " + std::to_string(Time::FrameCount()));
    }
    Task Forever() {
        for (;;) {
            ++steps;
            co_await NextFrame{};
        }
    }
};

class TaskTest : public EngineTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the node and component are created on top of it.
        EngineTest::SetUp();
        node = Node::Create("worker");
        worker = node->AddComponent<Worker>();
        worker->journal = &journal;
    }
    Journal journal;
    Ref<Node> node;
    Ref<Worker> worker;
};

TEST_F(TaskTest, RunsAtOnceThenOncePerFrameAfterTheUpdates) {
    TaskHandle h = worker->StartTask(worker->Frames(2));
    // Frames(2) writes "frame 0" inside StartTask, "frame 1" in the first frame, and leaves its
    // loop in the second to write "done 2".
    EXPECT_EQ(journal, (Journal{"frame 0"}));
    EXPECT_TRUE(h.IsRunning());
    Frame();
    Frame();
    EXPECT_EQ(journal, (Journal{"frame 0", "frame 1", "done 2"}));
    EXPECT_FALSE(h.IsRunning());
    EXPECT_EQ(TaskScheduler::Instance().RunningCount(), 0);
}

TEST_F(TaskTest, StartedDuringAFrameResumesNextFrame) {
    class Starter : public ComponentT<Starter> {
    public:
        Ref<Worker> worker;

    protected:
        void Update() override {
            // The frame check makes this start one task only, although Update runs again in the
            // second frame.
            if (Time::FrameCount() == 1) worker->StartTask(worker->Frames(1));
        }
    };
    auto starter = node->AddComponent<Starter>();
    starter->worker = worker;
    Frame();
    // Had the new task also been resumed in the frame that started it, "done 1" would already be
    // here.
    EXPECT_EQ(journal, (Journal{"frame 1"}));
    Frame();
    EXPECT_EQ(journal, (Journal{"frame 1", "done 2"}));
}

TEST_F(TaskTest, WaitUntilIsCheckedAtOnceAndOncePerFrame) {
    int checks = 0;
    bool flag = false;
    // The captures live in the closure, not in the coroutine frame, so the lambda is a named local
    // that outlives the task.
    auto task = [&]() -> Task {
        co_await WaitUntil([&] {
            ++checks;
            return flag;
        });
        journal.push_back("through " + std::to_string(Time::FrameCount()));
    };
    worker->StartTask(task());
    EXPECT_EQ(checks, 1);
    Frame(3);
    // One check at the start plus one in each of three frames. The fourth frame makes the fifth
    // check, which passes, and no more follow.
    EXPECT_EQ(checks, 4);
    flag = true;
    Frame();
    EXPECT_EQ(journal, (Journal{"through 4"}));
    Frame();
    EXPECT_EQ(checks, 5);

    // A condition that already holds does not suspend at all.
    journal.clear();
    worker->ready = true;
    worker->StartTask(worker->Wait());
    EXPECT_EQ(journal, (Journal{"ready 5"}));
}

TEST_F(TaskTest, NestedTaskResumesItsParentInTheSameFrame) {
    worker->StartTask(worker->Parent());
    EXPECT_EQ(journal, (Journal{"parent start", "child start"}));
    Frame();
    // The child's end, the parent's continuation and the start of the second child all fall in
    // frame 1, so nesting costs no extra frame.
    EXPECT_EQ(journal, (Journal{"parent start", "child start", "child end 1", "parent after child 1", "child start"}));
    Frame();
    EXPECT_EQ(journal.back(), "parent end 2");
}

TEST_F(TaskTest, WaitForSecondsUsesLevelTime) {
    auto task = [&]() -> Task {
        // Frames advance 0.1 s, so 0.25 lies clearly between the second and third frame and
        // rounding cannot shift the result.
        co_await WaitForSeconds{0.25f};
        journal.push_back("after " + std::to_string(Time::FrameCount()));
    };
    worker->StartTask(task());
    Frame(2);  // 0.2 s
    EXPECT_TRUE(journal.empty());
    Frame();  // 0.3 s
    EXPECT_EQ(journal, (Journal{"after 3"}));
}

TEST_F(TaskTest, StopTaskAndStopAllTasksDestroyTheFrames) {
    auto guard = std::make_shared<int>(0);
    std::weak_ptr<int> watch = guard;
    auto holding = [](std::shared_ptr<int> in_held) -> Task {
        for (;;) {
            ++*in_held;
            co_await NextFrame{};
        }
    };
    // Moving the pointer in leaves the coroutine's parameter as the sole owner, so the weak
    // pointer expires only when the coroutine frame is destroyed.
    TaskHandle a = worker->StartTask(holding(std::move(guard)));
    TaskHandle b = worker->StartTask(worker->Forever());
    TaskHandle c = worker->StartTask(worker->Parent());  // suspended inside its child
    Frame();
    EXPECT_EQ(worker->steps, 2);
    worker->StopTask(a);
    EXPECT_FALSE(a.IsRunning());
    EXPECT_TRUE(watch.expired());  // the frame and its locals are gone
    EXPECT_TRUE(b.IsRunning());
    worker->StopAllTasks();
    EXPECT_FALSE(b.IsRunning());
    EXPECT_FALSE(c.IsRunning());
    // Neither the waiting parent nor its suspended child may add a line after the stop.
    const Journal before = journal;
    Frame();
    EXPECT_EQ(worker->steps, 2);
    EXPECT_EQ(journal, before);
}

TEST_F(TaskTest, TasksStopWhenTheOwnerIsDestroyedOrDeactivated) {
    TaskHandle h = worker->StartTask(worker->Forever());
    node->SetActive(false);
    EXPECT_FALSE(h.IsRunning());
    // Starting on an inactive owner yields a handle that is not running and logs an error instead
    // of throwing.
    EXPECT_FALSE(worker->StartTask(worker->Forever()).IsRunning());
    EXPECT_TRUE(m_log.Contains(LogType::Error, "inactive"));
    // Needed before the next start, which would otherwise be refused like the one above.
    node->SetActive(true);

    // Destroyed at the end of the frame: the task ran this frame, never again.
    h = worker->StartTask(worker->Forever());
    Destroy(node);
    Frame();
    EXPECT_FALSE(h.IsRunning());
    EXPECT_EQ(TaskScheduler::Instance().RunningCount(), 0);

    auto other = Node::Create("other")->AddComponent<Worker>();
    h = other->StartTask(other->Forever());
    // Here the component itself is destroyed, not its node, and its task must be over as soon as
    // the call returns.
    DestroyImmediate(other);
    EXPECT_FALSE(h.IsRunning());
    Frame();
}

TEST_F(TaskTest, ATaskThatDestroysItsOwnNodeOrStopsItself) {
    // The Ref is passed as a parameter, so it is kept in the coroutine frame across suspensions.
    auto selfDestroy = [](Ref<Worker> in_w) -> Task {
        co_await NextFrame{};
        DestroyImmediate(in_w->GetNode());
        in_w.Get();  // still callable: the component is freed only after the task yields
        co_await NextFrame{};
    };
    TaskHandle h = worker->StartTask(selfDestroy(worker));
    Frame();
    EXPECT_FALSE(worker);
    EXPECT_FALSE(h.IsRunning());

    auto again = Node::Create("again")->AddComponent<Worker>();
    auto stopSelf = [](Ref<Worker> in_w, int* out_after) -> Task {
        in_w->StopAllTasks();
        ++*out_after;  // runs on until the next suspension
        co_await NextFrame{};
        ++*out_after;
    };
    int after = 0;
    h = again->StartTask(stopSelf(again, &after));
    // The stop happens during the first run, inside StartTask, so the returned handle is already
    // finished.
    EXPECT_FALSE(h.IsRunning());
    Frame();
    EXPECT_EQ(after, 1);
}

TEST_F(TaskTest, ExceptionsEndTheTaskAndReachTheAwaitingParent) {
    auto failing = []() -> Task {
        co_await NextFrame{};
        throw std::runtime_error("download failed");
    };
    bool caught = false;
    auto parent = [&]() -> Task {
        try {
            co_await failing();
        } catch (const std::runtime_error&) {
            caught = true;
        }
    };
    worker->StartTask(parent());
    // The same failure with no parent to catch it: this one goes to the log.
    TaskHandle h = worker->StartTask(failing());
    Frame();
    EXPECT_TRUE(caught);
    EXPECT_FALSE(h.IsRunning());
    EXPECT_TRUE(m_log.Contains(LogType::Exception, "download failed"));
    // Exactly one entry shows that the exception caught by the parent was not logged as well.
    EXPECT_EQ(m_log.Count(LogType::Exception), 1);
}

TEST_F(TaskTest, EngineTasksWithoutOwner) {
    int n = 0;
    auto counting = [&]() -> Task {
        for (int i = 0; i < 3; ++i) {
            ++n;
            co_await NextFrame{};
        }
    };
    TaskHandle h = Application::Instance().StartTask(counting());
    Frame(5);
    // The count reaches 3 in the second frame and the third ends the loop, so five frames leave
    // room to spare.
    EXPECT_EQ(n, 3);
    EXPECT_FALSE(h.IsRunning());
}

}  // namespace
}  // namespace vela
