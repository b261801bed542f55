#pragma once
// vela::Application: the frame loop and the process's settings.
//
// One frame (RunFrame):
//   1. Time advances; OnBeforeUpdate (input and host-message delivery hook)
//   2. Start for components that have not started yet
//   3. Update, 4. LateUpdate (active, enabled, started components; depth-first scene order)
//   5. tasks resume (TaskScheduler)
//   6. end-of-frame destruction (Scene::ProcessPendingDestroys)
//   7. OnRender
//   8. OnFrameEnd (LastFrameSeconds then holds this frame's duration)
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Event.h"
#include "platform/core/Task.h"

namespace vela {

class Application {
public:
    static Application& Instance();

    void RunFrame();
    // Runs that many frames; without a fixed time step and with a positive target frame rate
    // the loop sleeps to keep that rate.
    void Run(int in_frames);
    // Runs frames until the predicate holds or the frame limit is reached; true if it held.
    bool RunUntil(const std::function<bool()>& in_predicate, int in_maxFrames);
    bool InFrame() const { return m_inFrame; }

    // The program path first, then the arguments.
    const std::vector<std::string>& CommandLineArgs() const { return m_args; }
    void SetCommandLineArgs(std::vector<std::string> in_args) { m_args = std::move(in_args); }

    // The application's data folder (default: the content folder).
    const std::filesystem::path& DataPath() const { return m_dataPath; }
    void SetDataPath(std::filesystem::path in_path) { m_dataPath = std::move(in_path); }
    // The folder for persistent data (the asset cache); default: "<temp>/glimpse-persistent".
    const std::filesystem::path& PersistentDataPath() const { return m_persistentDataPath; }
    void SetPersistentDataPath(std::filesystem::path in_path) { m_persistentDataPath = std::move(in_path); }

    // Frames per second the loop aims for; -1 = as fast as possible.
    int TargetFrameRate() const { return m_targetFrameRate; }
    void SetTargetFrameRate(int in_fps) { m_targetFrameRate = in_fps; }

    // A task that belongs to no component (engine-level).
    TaskHandle StartTask(Task in_task);

    // Input and host-message delivery, at the start of each frame.
    Event<> OnBeforeUpdate;
    // Drawing, at the end of each frame.
    Event<> OnRender;
    // After everything else of a frame, with LastFrameSeconds set to that frame's duration.
    Event<> OnFrameEnd;
    // How long the last whole frame (RunFrame, drawing included) took on this thread, seconds.
    double LastFrameSeconds() const { return m_lastFrameSeconds; }
    // Raised when Quit is called.
    Event<> OnQuit;

    void Quit() {
        m_quitRequested = true;
        OnQuit.Invoke();
    }
    bool QuitRequested() const { return m_quitRequested; }

    // Clears the scene, stops every task, resets time and clears the quit flag (tests).
    void ResetForTests();

private:
    Application();
    std::vector<std::string> m_args;
    std::filesystem::path m_dataPath;
    std::filesystem::path m_persistentDataPath;
    int m_targetFrameRate = -1;
    bool m_inFrame = false;
    bool m_quitRequested = false;
    double m_lastFrameSeconds = 0;
};

// Kept for the release step after unloading assets; nothing to collect here.
void GarbageCollect();

}  // namespace vela
