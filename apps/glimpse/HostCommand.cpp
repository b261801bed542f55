// `glimpse host [options]`: runs the viewer with its frame loop, as the app's host would, with
// host messages read from stdin and host callbacks written to stdout.
//
// stdin, one message per line: `Method` or `Method<TAB>argument`; `@N ...` delivers the line at
// frame N (a frame already past means the next one); `@CALLBACK+N ...` delivers it N frames
// (N >= 1) after the frame in which that host callback was first sent. Besides the bridge's
// messages: `Key<TAB>Left|Right|Space` and `Tap<TAB>PlayPause|SeekBack|SeekForward` drive the
// timeline as the controls do, `Drag<TAB>x1,y1,x2,y2,frames` drags the pointer in screen pixels
// (origin bottom left) from (x1,y1) to (x2,y2): pressed on the frame it is delivered, moved
// evenly over that many frames, released on the frame after the last move; and `Close` ends the
// run at the end of its frame.
// stdout, one JSON object per line:
//   {"frame": n, "callback": "<name>", "args": [...]}                     every host callback
//   with --trace also {"frame": n, "level": "<level>", "message": "..."}  every log line
//                     {"frame": n, "event": "<name>", "args": [...]}        controller events
//                     {"frame": n, "timeline": {...}}                       after every frame
//                     {"frame": n, "view": {...}}                           after every frame
//                     {"frame": n, "load": {...}}    when a load ends (shell/LoadPhases.h)
// Frames are numbered from 0; a message for frame N is delivered at the start of that frame,
// before the updates. End of stdin does not stop the loop. With --unpaced the loop reads stdin
// ahead: before each frame it waits until stdin has ended or given a line for a later frame, so
// that a script's `@N` lines (in frame order) land on their frames. Exit 0 on a normal end, 2 for a
// usage error.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "glimpse/Command.h"
#include "glimpse/HostSession.h"
#include "glimpse/ToolLoad.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/host/HostChannel.h"
#include "platform/io/JsonWriter.h"
#include "platform/media/VideoPlayer.h"
#include "platform/net/HttpClient.h"
#include "platform/render/Camera.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Input.h"
#include "shell/CameraOrbitController.h"
#include "shell/ControlsUI.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/LoadPhases.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerScene.h"

namespace glimpse {
namespace {

// The callbacks' channel, stdin's reader, the line parser and the delivery are the ones
// `glimpse play` and `glimpse render` share.
using namespace glimpse::host;

struct HostOptions {
    std::optional<std::string> dataDir;
    std::optional<float> fixedDt;
    bool unpaced = false;
    std::optional<int> frames;
    std::optional<std::string> exitOn;
    std::optional<std::string> launchArgs;
    std::vector<std::string> settings;
    std::string resolution = "1080x1920";
    bool trace = false;
    bool autoLoad = false;
    std::string videoMode = "full";
};

// A pointer drag in progress: the states still to inject, from a frame on.
struct Drag {
    int startFrame = 0;
    vela::Vector2 from, to;
    int frames = 1;
};

std::optional<Drag> ParseDrag(std::string_view in_argument, int in_frame) {
    float values[5];
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const std::size_t comma = i < 4 ? in_argument.find(',', at) : in_argument.size();
        if (comma == std::string_view::npos) return std::nullopt;
        const std::string_view field = in_argument.substr(at, comma - at);
        const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), values[i]);
        if (field.empty() || error != std::errc() || end != field.data() + field.size() || !std::isfinite(values[i]))
            return std::nullopt;
        at = comma + 1;
    }
    const float frames = values[4];
    if (frames < 1 || frames > 100000 || frames != std::floor(frames)) return std::nullopt;
    return Drag{in_frame, {values[0], values[1]}, {values[2], values[3]}, static_cast<int>(frames)};
}

// Injects this frame's pointer state of the drag; false once it is over.
bool StepDrag(const Drag& in_drag, int in_frame) {
    const int k = in_frame - in_drag.startFrame;
    if (k < 0) return true;
    if (k > in_drag.frames) {
        vela::Input::InjectPointer(in_drag.to, false);
        return false;
    }
    const float t = static_cast<float>(k) / static_cast<float>(in_drag.frames);
    vela::Input::InjectPointer({in_drag.from.x + (in_drag.to.x - in_drag.from.x) * t,
                                in_drag.from.y + (in_drag.to.y - in_drag.from.y) * t},
                               true);
    return true;
}

void WriteEvent(const char* in_name, std::optional<bool> in_arg) {
    vela::JsonWriter w;
    w.BeginObject().Key("frame").Int(s_frame).Key("event").String(in_name).Key("args").BeginArray();
    if (in_arg) w.Bool(*in_arg);
    w.EndArray().EndObject();
    WriteLine(w.Str());
}

void WriteTimeline(const DebugRecipeSelection& in_controller) {
    vela::JsonWriter w;
    w.BeginObject().Key("frame").Int(s_frame).Key("timeline").BeginObject();
    w.Key("time").Float(in_controller.CurrentAnimTime());
    w.Key("sequenceTime").Float(in_controller.GetCurrentSequenceTime());
    w.Key("fraction").Float(in_controller.GetCurrentSequenceFraction());
    w.Key("split");
    if (const int split = in_controller.GetCurrentSplitIndex(); split >= 0)
        w.Int(split);
    else
        w.Null();
    w.Key("paused").Bool(in_controller.Paused());
    w.Key("videoPlaying").Bool(in_controller.IsVideoPlaying());
    w.Key("videoAlpha").Float(in_controller.VideoAlpha());
    const vela::Ref<vela::VideoPlayer>& player = in_controller.GetVideoPlayer();
    w.Key("videoTime");
    if (player)
        w.Double(player->Time());
    else
        w.Null();
    w.Key("videoFrame");
    if (player && player->PictureTime())
        w.Double(*player->PictureTime());
    else
        w.Null();
    w.Key("videoReady").Bool(player && player->IsPrepared());
    w.EndObject().EndObject();
    WriteLine(w.Str());
}

void WriteVector(vela::JsonWriter& inout_w, const vela::Vector3& in_v) {
    inout_w.BeginArray().Float(in_v.x).Float(in_v.y).Float(in_v.z).EndArray();
}

void WriteView(const ViewerScene& in_scene) {
    vela::JsonWriter w;
    w.BeginObject().Key("frame").Int(s_frame).Key("view").BeginObject();
    w.Key("screen").BeginArray().Int(vela::Screen::Width()).Int(vela::Screen::Height()).EndArray();
    w.Key("orbitEuler");
    if (in_scene.orbit && in_scene.orbit->m_targetTransform)
        WriteVector(w, in_scene.orbit->m_targetTransform->EulerAngles());
    else
        w.Null();
    const vela::Ref<vela::Camera> camera = vela::Camera::Main();
    w.Key("cameraFov");
    if (camera)
        w.Float(camera->FieldOfView());
    else
        w.Null();
    w.Key("cameraLocalPosition");
    if (camera)
        WriteVector(w, camera->node().LocalPosition());
    else
        w.Null();
    w.Key("icon");
    if (in_scene.controls && in_scene.controls->playPauseImage)
        w.String(in_scene.controls->playPauseImage->GetSprite() == in_scene.controls->playSprite ? "play" : "pause");
    else
        w.Null();
    w.Key("spinner");
    if (in_scene.spinner)
        w.String(in_scene.spinner->CurrentState() == "notReady" ? "notReady" : "ready");
    else
        w.Null();
    w.Key("ringGaps").Int(in_scene.controls ? in_scene.controls->RingGaps() : 0);
    w.EndObject().EndObject();
    WriteLine(w.Str());
}

int RunHost(const HostOptions& in_options) {
    auto& app = vela::Application::Instance();
    std::int32_t width = 0, height = 0;
    ParseResolution(in_options.resolution, width, height, /*in_allowZero=*/false);
    if (in_options.fixedDt && !(*in_options.fixedDt > 0.0f && *in_options.fixedDt <= 10.0f))
        throw UsageError{"--fixed-dt must be a number of seconds above 0 and at most 10"};
    if (in_options.frames && *in_options.frames < 0) throw UsageError{"--frames must not be negative"};
    DebugRecipeSelection::VideoMode videoMode = DebugRecipeSelection::VideoMode::Full;
    if (in_options.videoMode == "none")
        videoMode = DebugRecipeSelection::VideoMode::None;
    else if (in_options.videoMode == "short")
        videoMode = DebugRecipeSelection::VideoMode::Short;
    else if (in_options.videoMode != "full")
        throw UsageError{"--video-mode must be none, short or full"};

    PreDownloadRecipeAssets::LoadSettings();
    for (const auto& setting : in_options.settings) {
        const std::size_t eq = setting.find('=');
        if (eq == std::string::npos) throw UsageError{"--setting must be KEY=VALUE, got: " + setting};
        vela::LogCapture quiet(true);
        if (!PreDownloadRecipeAssets::ApplySetting(setting.substr(0, eq), setting.substr(eq + 1))) {
            std::string reason = "bad --setting " + setting;
            if (!quiet.Entries().empty()) reason += ": " + quiet.Entries().back().message;
            throw UsageError{reason};
        }
    }
    std::set<std::string, std::less<>> exitOn;
    if (in_options.exitOn) {
        std::string_view names = *in_options.exitOn;
        while (!names.empty()) {
            const std::size_t comma = names.find(',');
            const std::string_view name = names.substr(0, comma);
            if (!name.empty()) exitOn.emplace(name);
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        }
    }

    const std::filesystem::path dataDir = in_options.dataDir ? std::filesystem::path(*in_options.dataDir) : DefaultDataDir();
    std::error_code ec;
    std::filesystem::create_directories(dataDir, ec);
    app.SetPersistentDataPath(dataDir);
    app.SetCommandLineArgs({"glimpse"});
    vela::Screen::SetScreenSize(width, height);
    if (in_options.fixedDt) vela::Time::SetFixedStep(*in_options.fixedDt);

    StdoutHostChannel channel(std::move(exitOn));
    vela::HostChannel::SetCurrent(&channel);
    int traceSink = 0;
    if (in_options.trace) {
        traceSink = vela::Logger::Default().AddSink([](const vela::LogEntry& in_entry) {
            vela::JsonWriter w;
            w.BeginObject().Key("frame").Int(s_frame).Key("level").String(vela::LogTypeName(in_entry.type));
            w.Key("message").String(in_entry.message).EndObject();
            WriteLine(w.Str());
        });
    }

    ViewerSceneOptions sceneOptions;
    sceneOptions.allowAutoLoad = in_options.autoLoad;
    ViewerScene scene = ViewerScene::Build(sceneOptions);
    if (scene.controller) scene.controller->SetStartVideoMode(videoMode);
    if (in_options.trace && scene.controller) {
        DebugRecipeSelection& c = *scene.controller;
        c.OnSplitsRecreated.Add(&channel, [] { WriteEvent("OnSplitsRecreated", std::nullopt); });
        c.OnCurrentSplitChanged.Add(&channel, [] { WriteEvent("OnCurrentSplitChanged", std::nullopt); });
        c.OnPauseChanged.Add(&channel, [](bool in_val) { WriteEvent("OnPauseChanged", in_val); });
        c.OnVideoReadyChanged.Add(&channel, [](bool in_val) { WriteEvent("OnVideoReadyChanged", in_val); });
        // Nothing is drawn here: "uploadMs" and "firstFrameMs" stay null.
        c.OnLoadPhases.Add(&channel, [](const LoadPhases& in_phases) { WriteLine(in_phases.ToJson(s_frame)); });
    }
    if (in_options.launchArgs && scene.bridge) scene.bridge->SetLaunchArgs(*in_options.launchArgs);

    StdinReader reader;
    reader.Start();
    std::vector<Message> queue;
    std::vector<Drag> drags;
    bool closeRequested = false;
    auto takeLines = [&] {
        for (const std::string& line : reader.Take()) {
            if (line.empty()) continue;
            if (auto message = ParseLine(line, s_frame, /*in_afterCallback=*/true))
                queue.push_back(std::move(*message));
            else
                vela::Debug::LogWarning("glimpse host: unreadable message line: " + line);
        }
    };
    // Host messages are delivered at the start of their frame, before the updates.
    app.OnBeforeUpdate.Add(&reader, [&] {
        std::vector<Message> due;
        std::erase_if(queue, [&](Message& m) {
            if (m.frame > s_frame) return false;
            due.push_back(std::move(m));
            return true;
        });
        for (const Message& m : due)
            if (!Deliver(scene, m, closeRequested))
                vela::Debug::LogWarning("glimpse host: unknown message: " + m.method + " " + m.argument);
    });

    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    const double firstPeriod = in_options.fixedDt ? *in_options.fixedDt : 1.0 / 60.0;
    for (s_frame = 0; !in_options.frames || s_frame < *in_options.frames; ++s_frame) {
        // An unpaced run reads ahead so that scripted lines land on their frames; a paced one
        // waits at most until its first frame is due.
        if (in_options.unpaced)
            reader.WaitAhead(s_frame, std::nullopt);
        else if (s_frame == 0)
            reader.WaitAhead(0, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(firstPeriod)));
        takeLines();
        // Lines waiting for a callback get their frame once it has been sent.
        for (Message& m : queue)
            if (!m.afterCallback.empty())
                if (const std::optional<int> sent = channel.FirstSent(m.afterCallback)) {
                    m.frame = std::max(*sent + m.afterFrames, s_frame);
                    m.afterCallback.clear();
                }
        // Drags and arrow keys go into the input queue so that this frame's input delivery has them.
        std::erase_if(queue, [&](const Message& m) {
            if (m.frame > s_frame || m.method != "Drag") return false;
            if (std::optional<Drag> drag = ParseDrag(m.argument, s_frame))
                drags.push_back(*drag);
            else
                vela::Debug::LogWarning("glimpse host: bad drag (x1,y1,x2,y2,frames): " + m.argument);
            return true;
        });
        std::erase_if(drags, [&](const Drag& d) { return !StepDrag(d, s_frame); });
        std::erase_if(queue, [&](const Message& m) {
            if (m.frame > s_frame || m.method != "Key") return false;
            if (m.argument == "Left")
                vela::Input::InjectKeyDown(vela::KeyCode::LeftArrow);
            else if (m.argument == "Right")
                vela::Input::InjectKeyDown(vela::KeyCode::RightArrow);
            else
                return false;  // Space is the controls' play button, delivered in the frame
            return true;
        });
        app.RunFrame();
        if (in_options.trace && scene.controller) {
            WriteTimeline(*scene.controller);
            WriteView(scene);
        }
        if (channel.ExitRequested() || closeRequested || app.QuitRequested()) break;
        if (!in_options.unpaced) {
            const double period = in_options.fixedDt ? *in_options.fixedDt
                                  : app.TargetFrameRate() > 0 ? 1.0 / app.TargetFrameRate()
                                                              : 0.0;
            next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period));
            const auto now = Clock::now();
            if (next > now)
                std::this_thread::sleep_until(next);
            else
                next = now;  // a slow frame does not make the following ones rush
        }
    }
    // Shutdown in order: the stdin thread (even while it waits for input), the transfers and
    // their thread, then the scene, while everything it refers to still exists.
    app.OnBeforeUpdate.Remove(&reader);
    reader.Stop();
    if (scene.controller) {
        scene.controller->OnLoadPhases.Remove(&channel);
        scene.controller->ShutDownDecoding();
    }
    vela::HttpClient::Instance().Stop();
    if (traceSink) vela::Logger::Default().RemoveSink(traceSink);
    vela::HostChannel::SetCurrent(nullptr);
    std::fflush(stdout);
    return kExitOk;
}

CommandRegistration s_registration{
    "host",
    "Run the viewer with host messages from stdin and host callbacks as JSON lines on stdout",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<HostOptions>();
        in_command.add_option("--data-dir", options->dataDir, "Persistent data folder (the asset cache)");
        in_command.add_option("--fixed-dt", options->fixedDt, "Every frame's delta time, in seconds; frames paced at one per step")
            ->type_name("SECONDS");
        in_command.add_flag("--unpaced", options->unpaced, "Run frames back to back");
        in_command.add_option("--frames", options->frames, "Run that many frames, then exit")->type_name("N");
        in_command.add_option("--exit-on", options->exitOn, "Exit at the end of the frame of the first of these callbacks")
            ->type_name("NAME[,NAME...]");
        in_command.add_option("--launch-args", options->launchArgs, "Launch options JSON, as SetLaunchArgs before frame 0")
            ->type_name("JSON");
        in_command.add_option("--setting", options->settings, "Download setting KEY=VALUE (repeatable)")->type_name("KEY=VALUE");
        in_command.add_option("--resolution", options->resolution, "The device's screen (default 1080x1920)")->type_name("WxH");
        in_command.add_flag("--trace", options->trace, "Also write log lines, controller events and the timeline of every frame");
        in_command.add_option("--video-mode", options->videoMode, "The controller's video mode at start (default full)")
            ->check(CLI::IsMember({"none", "short", "full"}))
            ->type_name("none|short|full");
        in_command.add_flag("--auto-load", options->autoLoad, "Let the loader load a recipe named on the command line or the newest export");
        in_command.footer(
            "stdin: `Method` or `Method<TAB>argument` per line, `@N ` in front for frame N; also\n"
            "`Key<TAB>Left|Right|Space`, `Tap<TAB>PlayPause|SeekBack|SeekForward`, `Drag<TAB>x1,y1,x2,y2,frames`\n"
            "and `Close`; `@CALLBACK+N ` in front delivers a line N frames after that callback was first sent.\n"
            "With --unpaced, stdin is read ahead: each frame waits for stdin to end or reach a later frame.\n"
            "stdout: {\"frame\": n, \"callback\": \"<name>\", \"args\": [...]} per host callback.\n"
            "Exit codes: 0 normal end, 2 usage error.");
        return [options]() -> int { return RunHost(*options); };
    }};

}  // namespace
}  // namespace glimpse
