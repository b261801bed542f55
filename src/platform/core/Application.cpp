/*
 * Drives the program one frame at a time. RunFrame takes the live components through start, update
 * and late update, then resumes tasks, carries out pending destroys and draws; Run and RunUntil
 * repeat it under different stopping rules. Frame hooks go through a guard that logs exceptions,
 * so a failing hook does not end the loop.
 */
#include "platform/core/Application.h"

#include <chrono>
#include <thread>

#include "platform/core/ContentFolder.h"
#include "platform/core/Lifecycle.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/core/Time.h"

namespace vela {

Application& Application::Instance() {
    // Allocated and never deleted, so it stays usable while other statics are destroyed at exit.
    static Application* s_instance = new Application();
    return *s_instance;
}

Application::Application() : m_dataPath(FindContentFolder().folder) {
    if (m_dataPath.empty()) m_dataPath = "content";
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    m_persistentDataPath = (ec ? std::filesystem::path("/tmp") : temp) / "glimpse-persistent";
}

namespace {

void StartPass() {
    for (auto& c : LifecycleCalls::LiveComponents()) {
        if (!c || LifecycleCalls::Started(*c) || !c->IsActiveAndEnabled()) continue;
        // Marked before the call, so a frame run from inside Start does not start the component
        // twice. An inactive one stays unmarked and is tried again next frame.
        LifecycleCalls::Started(*c) = true;
        LifecycleCalls::Start(*c);
    }
}

// A failing hook is logged; the frame goes on, as for component calls.
void InvokeHook(const Event<>& in_hook) {
    try {
        in_hook.Invoke();
    } catch (const std::exception& e) {
        Debug::LogException(e);
    } catch (...) {
        Debug::LogError("A frame hook ended with an unknown exception");
    }
}

template <class F>
void UpdatePass(F&& in_call) {
    for (auto& c : LifecycleCalls::LiveComponents()) {
        // Checked again per call: an earlier call may have destroyed or disabled it.
        if (!c || !LifecycleCalls::Started(*c) || !c->IsActiveAndEnabled()) continue;
        in_call(*c);
    }
}

}  // namespace

void Application::RunFrame() {
    // False when RunFrame is called during a frame. The inner call runs the same passes but leaves
    // the graveyard, the frame time and OnFrameEnd to the outermost one.
    const bool outer = !m_inFrame;
    const double start = Time::MonotonicSeconds();
    m_inFrame = true;
    Time::BeginFrame();
    InvokeHook(OnBeforeUpdate);
    StartPass();
    UpdatePass([](Component& c) { LifecycleCalls::Update(c); });
    UpdatePass([](Component& c) { LifecycleCalls::LateUpdate(c); });
    TaskScheduler::Instance().ResumeAll();
    Scene::Active().ProcessPendingDestroys();
    InvokeHook(OnRender);
    if (outer) {
        m_inFrame = false;
        Scene::Active().FreeGraveyard();
        m_lastFrameSeconds = Time::MonotonicSeconds() - start;
        InvokeHook(OnFrameEnd);
    }
}

void Application::Run(int in_frames) {
    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < in_frames && !m_quitRequested; ++i) {
        auto frameStart = Clock::now();
        RunFrame();
        if (!Time::FixedStep() && m_targetFrameRate > 0) {
            // Counted from the frame's start: at 50 fps the deadline is 20 ms later, so a 15 ms
            // frame sleeps about 5 ms and a 30 ms frame not at all.
            auto frameEnd = frameStart + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(1.0 / m_targetFrameRate));
            std::this_thread::sleep_until(frameEnd);
        }
    }
}

bool Application::RunUntil(const std::function<bool()>& in_predicate, int in_maxFrames) {
    for (int i = 0; i < in_maxFrames; ++i) {
        if (in_predicate()) return true;
        RunFrame();
    }
    // Tested once more after the last frame, so a limit of 0 still tests the predicate.
    return in_predicate();
}

TaskHandle Application::StartTask(Task in_task) { return TaskScheduler::Instance().Start(std::move(in_task), nullptr); }

void Application::ResetForTests() {
    Scene::Active().Clear();
    TaskScheduler::Instance().StopEverything();
    Time::Reset();
    OnBeforeUpdate.Clear();
    OnRender.Clear();
    OnFrameEnd.Clear();
    OnQuit.Clear();
    m_quitRequested = false;
    m_targetFrameRate = -1;
}

void GarbageCollect() {}

}  // namespace vela
