// `glimpse play ROOT [--size WxH] [--data-dir DIR]`: the viewer in a desktop window. It shows
// ROOT itself (ShowGlimpse ROOT before the first frame) and prints the host callbacks as
// `glimpse host` does.
//
// Keyboard: arrows step through the sequences, space pauses, R loads the glimpse again, Esc
// closes. Mouse: drag to orbit; buttons click.
// stdin takes the lines of `glimpse host` (host messages, `Key`, `Tap`, `Close`, `@N` frames)
// and more for scripted sessions: `Drag<TAB>x1,y1,x2,y2,frames` drags the pointer in screen pixels
// (origin bottom left) as a mouse would, pressed at once, moved evenly over that many frames and
// released after; `Pause` pauses the playback (if it plays); `Screenshot<TAB>PATH` writes the
// picture of the frame as a PNG (read back from the GPU).
// Exit 0 when the window closes, 1 when no window can be opened, 2 on a usage error.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "glimpse/Command.h"
#include "glimpse/HostSession.h"
#include "glimpse/ToolLoad.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/io/ImageEncoder.h"
#include "platform/net/HttpClient.h"
#include "platform/render/gl/GlRenderer.h"
#include "platform/ui/Input.h"
#include "platform/ui/Window.h"
#include "shell/ControlsUI.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerScene.h"

namespace glimpse {
namespace {

using namespace glimpse::host;

struct PlayOptions {
    std::string root;
    std::string size = "1280x720";
    std::optional<std::string> dataDir;
};

// A scripted drag: pointer states to inject, one per frame.
struct PointerStep {
    vela::Vector2 position;
    bool down = false;
};

int RunPlay(const PlayOptions& in_options) {
    std::int32_t width = 0, height = 0;
    ParseResolution(in_options.size, width, height, /*in_allowZero=*/false);
    auto& app = vela::Application::Instance();
    PreDownloadRecipeAssets::LoadSettings();
    const std::filesystem::path dataDir = in_options.dataDir ? std::filesystem::path(*in_options.dataDir) : DefaultDataDir();
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    app.SetPersistentDataPath(dataDir);
    app.SetCommandLineArgs({"glimpse"});

    std::string error;
    std::unique_ptr<vela::Window> window = vela::Window::Create("glimpse", width, height, error);
    std::unique_ptr<vela::gl::GlRenderer> renderer;
    if (window)
        renderer = vela::gl::GlRenderer::Create(vela::gl::GlContext::WrapCurrent(vela::gl::GlApi::Core33), error);
    if (!renderer) {
        std::fprintf(stderr, "glimpse play: %s\n", error.c_str());
        return kExitFailed;
    }
    vela::Screen::SetScreenSize(window->Width(), window->Height());

    StdoutHostChannel channel({});
    vela::HostChannel::SetCurrent(&channel);
    ViewerSceneOptions sceneOptions;
    sceneOptions.allowAutoLoad = false;  // only the glimpse asked for, never an export found on disk
    ViewerScene scene = ViewerScene::Build(sceneOptions);

    StdinReader reader;
    reader.Start();
    std::vector<Message> queue;
    std::deque<PointerStep> pointerSteps;
    std::vector<std::string> screenshots;
    bool closeRequested = false;
    bool showRequested = true;
    app.OnBeforeUpdate.Add(&reader, [&] {
        if (showRequested && scene.bridge) scene.bridge->Deliver("ShowGlimpse", in_options.root);
        showRequested = false;
        std::vector<Message> due;
        std::erase_if(queue, [&](Message& m) {
            if (m.frame > s_frame) return false;
            due.push_back(std::move(m));
            return true;
        });
        for (const Message& m : due) {
            if (m.method == "Drag") {
                // x1,y1,x2,y2,frames in screen pixels (origin bottom left), as glimpse host reads it:
                // pressed on this frame, moved evenly over that many frames, released after.
                float v[5];
                std::size_t at = 0;
                bool ok = true;
                for (int i = 0; i < 5 && ok; ++i) {
                    const std::size_t comma = i < 4 ? m.argument.find(',', at) : m.argument.size();
                    if (comma == std::string::npos) {
                        ok = false;
                        break;
                    }
                    const char* begin = m.argument.data() + at;
                    const char* end = m.argument.data() + comma;
                    const auto [stop, error] = std::from_chars(begin, end, v[i]);
                    ok = begin != end && error == std::errc() && stop == end && std::isfinite(v[i]);
                    at = comma + 1;
                }
                if (!ok || v[4] < 1 || v[4] > 100000 || v[4] != std::floor(v[4])) {
                    vela::Debug::LogWarning("glimpse play: Drag needs x1,y1,x2,y2,frames, got: " + m.argument);
                    continue;
                }
                const int frames = static_cast<int>(v[4]);
                for (int i = 0; i <= frames; ++i) {
                    const float t = static_cast<float>(i) / static_cast<float>(frames);
                    pointerSteps.push_back({{v[0] + (v[2] - v[0]) * t, v[1] + (v[3] - v[1]) * t}, true});
                }
                pointerSteps.push_back({{v[2], v[3]}, false});
            } else if (m.method == "Screenshot") {
                screenshots.push_back(m.argument);
            } else if (m.method == "Pause") {
                if (scene.controller && !scene.controller->Paused()) scene.controller->TogglePaused();
            } else if (!Deliver(scene, m, closeRequested)) {
                vela::Debug::LogWarning("glimpse play: unknown message: " + m.method + " " + m.argument);
            }
        }
    });

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::microseconds(16667);
    auto next = Clock::now();
    for (s_frame = 0;; ++s_frame) {
        for (const std::string& line : reader.Take()) {
            if (line.empty()) continue;
            if (auto message = ParseLine(line, s_frame))
                queue.push_back(std::move(*message));
            else
                vela::Debug::LogWarning("glimpse play: unreadable message line: " + line);
        }
        std::erase_if(queue, [&](const Message& m) {
            if (m.frame > s_frame || m.method != "Key") return false;
            if (m.argument == "Left") vela::Input::InjectKeyDown(vela::KeyCode::LeftArrow);
            else if (m.argument == "Right") vela::Input::InjectKeyDown(vela::KeyCode::RightArrow);
            else return false;
            return true;
        });
        const vela::WindowEvents events = window->Pump();
        if (events.quit || events.escape) break;
        if (events.space && scene.controls) scene.controls->TogglePlay();
        if (events.reload) showRequested = true;
        if (!pointerSteps.empty()) {
            vela::Input::InjectPointer(pointerSteps.front().position, pointerSteps.front().down);
            pointerSteps.pop_front();
        }
        app.RunFrame();
        // The window is the screen, whatever the start-up rules made of the resolution.
        vela::Screen::SetResolution(window->Width(), window->Height());
        renderer->RenderFrame(window->Width(), window->Height());
        for (const std::string& path : screenshots) {
            const std::vector<std::uint8_t> pixels = renderer->ReadPixels();
            if (!vela::ImageEncoder::WritePng(path, pixels, renderer->Width(), renderer->Height()))
                vela::Debug::LogError("glimpse play: cannot write the screenshot " + path);
        }
        screenshots.clear();
        renderer->PresentToWindow(window->Width(), window->Height());
        window->SwapBuffers();
        if (closeRequested || app.QuitRequested() || channel.ExitRequested()) break;
        next += period;
        const auto now = Clock::now();
        if (next > now)
            std::this_thread::sleep_until(next);
        else
            next = now;
    }
    // Shutdown in order: the stdin thread (even while it waits for input), the transfers and
    // their thread, then the scene.
    app.OnBeforeUpdate.Remove(&reader);
    reader.Stop();
    if (scene.controller) scene.controller->ShutDownDecoding();
    vela::HttpClient::Instance().Stop();
    vela::HostChannel::SetCurrent(nullptr);
    std::fflush(stdout);
    return kExitOk;
}

CommandRegistration s_registration{
    "play",
    "Show a glimpse in a desktop window, with host messages on stdin and host callbacks on stdout",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<PlayOptions>();
        in_command.add_option("ROOT", options->root, "The glimpse's root URL or folder")->required();
        in_command.add_option("--size", options->size, "The window's size (default 1280x720)")->type_name("WxH");
        in_command.add_option("--data-dir", options->dataDir, "Persistent data folder (the asset cache)");
        in_command.footer(
            "Keys: arrows sequences, space pause, R reload, Esc close; mouse drag orbits.\n"
            "stdin: the lines of glimpse host, plus `Drag<TAB>x1,y1,x2,y2,frames` (screen pixels, origin\n"
            "bottom left), `Pause` and `Screenshot<TAB>PATH` (a PNG of that frame).\n"
            "Exit codes: 0 closed, 1 no window, 2 usage error.");
        return [options]() -> int { return RunPlay(*options); };
    }};

}  // namespace
}  // namespace glimpse
