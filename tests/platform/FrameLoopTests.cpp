/*
 * Drives the application frame by frame and checks what a frame does as a whole. Hooks, a recorder
 * and a task append to one journal, whose order shows the phases; other cases read the clock after
 * a known number of steps. The fixture pins the step to 0.1 s, so cases about real time switch
 * that off first. Application, time and screen are shared state, which is why cases begin and end
 * with a reset.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "EngineTestSupport.h"
#include "platform/core/Screen.h"

namespace vela {
namespace {

using testing::EngineTest;
using testing::Recorder;
using Journal = std::vector<std::string>;

class FrameLoopTest : public EngineTest {};

TEST_F(FrameLoopTest, PhasesRunInOrder) {
    Journal journal;
    auto& app = Application::Instance();
    int key = 0;
    app.OnBeforeUpdate.Add(&key, [&] { journal.push_back("input"); });
    app.OnRender.Add(&key, [&] { journal.push_back("render"); });
    auto n = Node::Create();
    n->AddComponent<Recorder>(&journal, "A");
    // The coroutine reaches the journal through this closure's captures, so the closure has to
    // outlive the task. It does: the node that runs the task is destroyed within the single frame
    // below.
    auto task = [&]() -> Task {
        for (;;) {
            co_await NextFrame{};
            journal.push_back("task");
        }
    };
    n->GetComponent<Recorder>()->StartTask(task());
    journal.clear();
    // Destroy only queues the node, so it still gets Start, both updates and its task step; the
    // teardown lands after the task and before render.
    Destroy(n);
    Frame();
    EXPECT_EQ(journal, (Journal{"input", "A.Start", "A.Update", "A.LateUpdate", "task", "A.OnDisable", "A.OnDestroy",
                                "render"}));
}

TEST_F(FrameLoopTest, FixedStepTimeScaleAndLevelTime) {
    EXPECT_EQ(Time::FrameCount(), 0);
    EXPECT_EQ(Time::DeltaTime(), 0.0f);
    Frame(3);
    EXPECT_EQ(Time::FrameCount(), 3);
    EXPECT_EQ(Time::DeltaTime(), 0.1f);
    EXPECT_FLOAT_EQ(Time::TimeSinceLevelLoad(), 0.3f);
    Time::SetTimeScale(0.5f);
    Frame();
    EXPECT_EQ(Time::UnscaledDeltaTime(), 0.1f);
    // The scale reaches the scaled delta alone: 0.1 * 0.5 = 0.05. Level time then grows from 0.3
    // to 0.35.
    EXPECT_EQ(Time::DeltaTime(), 0.05f);
    EXPECT_FLOAT_EQ(Time::TimeSinceLevelLoad(), 0.35f);
    Time::ResetLevelTime();
    EXPECT_EQ(Time::TimeSinceLevelLoad(), 0.0f);
    EXPECT_FLOAT_EQ(Time::TimeSinceStartup(), 0.35f);
}

TEST_F(FrameLoopTest, RealStepsMeasureTheWallClockWithinTheCap) {
    Time::SetFixedStep(std::nullopt);
    double start = Time::RealtimeSinceStartup();
    Frame();
    EXPECT_GT(Time::DeltaTime(), 0.0f);  // the first frame counts as one frame
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Frame();
    // One millisecond below the 20 ms sleep, as tolerance for rounding in the measured step.
    EXPECT_GE(Time::DeltaTime(), 0.019f);
    EXPECT_LE(Time::DeltaTime(), Time::MaximumDeltaTime());
    EXPECT_GE(Time::RealtimeSinceStartup() - start, 0.02);
}

TEST_F(FrameLoopTest, TargetFrameRatePacesRealTimeRuns) {
    Time::SetFixedStep(std::nullopt);
    auto& app = Application::Instance();
    app.SetTargetFrameRate(100);
    double start = Time::RealtimeSinceStartup();
    app.Run(5);
    // At 100 frames per second a frame lasts 10 ms, so five take about 50 ms; the bound leaves 5
    // ms of slack.
    EXPECT_GE(Time::RealtimeSinceStartup() - start, 0.045);
    EXPECT_EQ(app.TargetFrameRate(), 100);
}

TEST_F(FrameLoopTest, ApplicationSettingsAndScreen) {
    auto& app = Application::Instance();
    app.SetCommandLineArgs({"/usr/bin/glimpse", "recipe.json"});
    ASSERT_EQ(app.CommandLineArgs().size(), 2u);
    EXPECT_EQ(app.CommandLineArgs()[0], "/usr/bin/glimpse");
    EXPECT_EQ(app.DataPath(), std::filesystem::path(GLIMPSE_SOURCE_DIR) / "content");
    EXPECT_FALSE(app.PersistentDataPath().empty());

    Screen::Reset();
    Screen::SetScreenSize(1080, 2340);
    Screen::SetResolution(Screen::CurrentResolution().width / 2, Screen::CurrentResolution().height / 2);
    EXPECT_EQ(Screen::Width(), 540);
    EXPECT_EQ(Screen::Height(), 1170);
    // Still the full 1080 after the halving, so CurrentResolution is not the size that
    // SetResolution chose.
    EXPECT_EQ(Screen::CurrentResolution().width, 1080);
    EXPECT_EQ(Screen::CurrentRefreshRate(), 60);
    Screen::SetResolution(0, 10);
    EXPECT_EQ(Screen::Width(), 540);
    EXPECT_TRUE(m_log.Contains(LogType::Error, "resolution"));
    Screen::Reset();
}

TEST_F(FrameLoopTest, RunUntilStopsWhenThePredicateHolds) {
    auto& app = Application::Instance();
    EXPECT_TRUE(app.RunUntil([] { return Time::FrameCount() >= 4; }, 10));
    EXPECT_EQ(Time::FrameCount(), 4);
    // The frame limit ends this run: 4 frames so far plus 3 more gives 7, and the result is false.
    EXPECT_FALSE(app.RunUntil([] { return false; }, 3));
    EXPECT_EQ(Time::FrameCount(), 7);
}

TEST_F(FrameLoopTest, SceneClearDestroysEverythingNow) {
    Journal journal;
    auto a = Node::Create("a");
    a->AddComponent<Recorder>(&journal, "A");
    auto b = Node::Create("b");
    Destroy(b);
    Scene::Active().Clear();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_EQ(Scene::Active().PendingDestroyCount(), 0);
    EXPECT_TRUE(Scene::Active().RootNodes().empty());
    EXPECT_EQ(journal.back(), "A.OnDestroy");
}

}  // namespace
}  // namespace vela

namespace vela {
namespace {

TEST_F(FrameLoopTest, AFailingHookIsLoggedAndTheFrameGoesOn) {
    auto& app = Application::Instance();
    int key = 0, rendered = 0;
    app.OnBeforeUpdate.Add(&key, [] { throw std::runtime_error("bad input"); });
    app.OnRender.Add(&key, [&] { ++rendered; });
    Frame(2);
    EXPECT_EQ(rendered, 2);
    EXPECT_EQ(m_log.Count(LogType::Exception), 2);
    // A throwing hook must not leave the application marked as inside a frame.
    EXPECT_FALSE(app.InFrame());
}

}  // namespace
}  // namespace vela
