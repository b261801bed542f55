#pragma once
// The viewer's own scene in a test: host callbacks recorded with their frame numbers, a
// recipe whose markers make a known timeline, and frames run until a condition holds (within
// a time bound).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/host/HostChannel.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/ViewerScene.h"

namespace glimpse::test {

struct HostCall {
    int frame = 0;
    std::string name;
    std::vector<std::string> args;
};

class RecordingHostChannel : public vela::HostChannel {
public:
    void Call(std::string_view in_method, const std::vector<std::string>& in_args) override {
        calls.push_back({vela::Time::FrameCount(), std::string(in_method), in_args});
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& c : calls) names.push_back(c.name);
        return names;
    }
    int Count(std::string_view in_name) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const HostCall& c) { return c.name == in_name; }));
    }
    const HostCall* Last(std::string_view in_name) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == in_name) return &*it;
        return nullptr;
    }
    std::vector<HostCall> calls;
};

// One animation "Main" of 12 s whose poses do not start at 0:
//   Complete  2000..12000 ms (10 s; the longest)     Intro  2000..4000 ms
//   EnterVideoportrait 7000..8000, ExitVideoportrait 8500..9000: relative to Complete the enter
//   span starts at 5000 ms and the exit span ends at 7000 ms (both left out of the playable list)
//   glass faces at 1000 (outside every pose), 2000, 5000 and 8000 ms: splits at 0, 3000, 6000 ms
// in_leftOutFirst puts a left-out pose (HoldOnVideo) before all the others.
inline std::string TimelineRecipeJson(const std::string& in_assetsJson = "[]", bool in_leftOutFirst = false) {
    std::string markers;
    if (in_leftOutFirst) markers += R"({"TimeMs": 0, "Value": "PoseBegin_HoldOnVideo"}, {"TimeMs": 11000, "Value": "PoseEnd_HoldOnVideo"},)";
    markers += R"(
        {"TimeMs": 1000, "Value": "Glass_SetFace_Z"},
        {"TimeMs": 2000, "Value": "PoseBegin_Complete"},
        {"TimeMs": 2000, "Value": "PoseBegin_Intro"},
        {"TimeMs": 2000, "Value": "Glass_SetFace_A"},
        {"TimeMs": 4000, "Value": "PoseEnd_Intro"},
        {"TimeMs": 5000, "Value": "Glass_SetFace_B"},
        {"TimeMs": 7000, "Value": "PoseBegin_EnterVideoportrait"},
        {"TimeMs": 8000, "Value": "PoseEnd_EnterVideoportrait"},
        {"TimeMs": 8000, "Value": "Glass_TransitionToFace_C"},
        {"TimeMs": 8500, "Value": "PoseBegin_ExitVideoportrait"},
        {"TimeMs": 9000, "Value": "PoseEnd_ExitVideoportrait"},
        {"TimeMs": 12000, "Value": "PoseEnd_Complete"})";
    return R"({"version": 4, "sceneObjects": {"basicNodes": [{"name": "Stage", "id": 1, "parentId": -1}]},
  "animations": [{"name": "Main", "lengthMillis": 12000, "wrapMode": "Once", "targetObjects": [],
                  "markers": [)" +
           markers + R"(]}],
  "assets": )" + in_assetsJson + "}";
}

inline void WriteFile(const std::filesystem::path& in_path, const std::string& in_text) {
    std::filesystem::create_directories(in_path.parent_path());
    std::ofstream(in_path, std::ios::binary) << in_text;
}

// Runs frames (about 1 ms apart) until the predicate holds; false when the time ran out.
inline bool RunFramesUntil(const std::function<bool()>& in_predicate, double in_maxSeconds = 10) {
    const auto start = std::chrono::steady_clock::now();
    while (!in_predicate()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(in_maxSeconds)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        vela::Application::Instance().RunFrame();
    }
    return true;
}

inline void RunFrames(int in_count) {
    for (int i = 0; i < in_count; ++i) vela::Application::Instance().RunFrame();
}

// The viewer's scene on a portrait phone (1080x1920, halved by the controller), at 60 frames
// per simulated second, with host callbacks recorded.
struct ViewerHarness {
    RecordingHostChannel channel;
    ViewerScene scene;

    // in_withHost false: no host channel, as on a platform whose host bridge is missing.
    void Build(bool in_withHost = true) {
        vela::Screen::Reset();
        vela::Screen::SetScreenSize(1080, 1920);
        vela::Time::SetFixedStep(1.0f / 60.0f);
        vela::HostChannel::SetCurrent(in_withHost ? &channel : nullptr);
        ViewerSceneOptions options;
        options.allowAutoLoad = false;
        scene = ViewerScene::Build(options);
    }
    void TearDown() {
        vela::HostChannel::SetCurrent(nullptr);
        vela::Time::SetFixedStep(std::nullopt);
        vela::Screen::Reset();
    }
    DebugRecipeSelection& controller() { return *scene.controller; }
    NativeToVelaBridge& bridge() { return *scene.bridge; }
    bool Called(std::string_view in_name) const { return channel.Count(in_name) > 0; }
};

// A test on the viewer's scene, with a folder of the process's own (named from in_prefix) for
// the recipe files it loads and, when given, a fixed frame step set after the scene's.
class ViewerSceneTest : public ::testing::Test {
protected:
    explicit ViewerSceneTest(const std::string& in_prefix, std::optional<float> in_fixedStep = std::nullopt)
        : m_folder(std::filesystem::temp_directory_path() / (in_prefix + std::to_string(::getpid()))),
          m_fixedStep(in_fixedStep) {}
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        std::filesystem::remove_all(m_folder);
        m_viewer.Build();
        if (m_fixedStep) vela::Time::SetFixedStep(*m_fixedStep);
    }
    void TearDown() override {
        m_viewer.TearDown();
        vela::Application::Instance().ResetForTests();
        std::filesystem::remove_all(m_folder);
    }
    // Writes the recipe text into the folder under that name and loads it.
    void LoadRecipeText(const std::string& in_json, const std::string& in_name = "recipe_default.json") {
        const std::filesystem::path file = m_folder / in_name;
        WriteFile(file, in_json);
        controller().LoadRecipe(file.string());
    }
    DebugRecipeSelection& controller() { return m_viewer.controller(); }

    std::filesystem::path m_folder;
    ViewerHarness m_viewer;

private:
    std::optional<float> m_fixedStep;
};

}  // namespace glimpse::test
