// `glimpse host [options]`: runs the viewer with its frame loop, as the app's host would, with
// host messages read from stdin and host callbacks written to stdout.
//
// stdin, one message per line: `Method` or `Method<TAB>argument`; `@N ...` delivers the line at
// frame N (a frame already past means the next one). Besides the bridge's messages:
// `Key<TAB>Left|Right|Space` and `Tap<TAB>PlayPause|SeekBack|SeekForward` drive the timeline as
// the controls will, and `Close` ends the run at the end of its frame.
// stdout, one JSON object per line:
//   {"frame": n, "callback": "<name>", "args": [...]}                     every host callback
//   with --trace also {"frame": n, "level": "<level>", "message": "..."}  every log line
//                     {"frame": n, "event": "<name>", "args": [...]}        controller events
//                     {"frame": n, "timeline": {...}}                       after every frame
// Frames are numbered from 0; a message for frame N is delivered at the start of that frame,
// before the updates. End of stdin does not stop the loop. With --unpaced the loop reads stdin
// ahead: before each frame it waits until stdin has ended or given a line for a later frame, so
// that a script's `@N` lines (in frame order) land on their frames. Exit 0 on a normal end, 2 for a
// usage error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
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
#include "platform/net/HttpClient.h"
#include "platform/ui/Input.h"
#include "shell/ControlsUI.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerScene.h"

namespace glimpse {
namespace {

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
};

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
    if (in_options.trace && scene.controller) {
        DebugRecipeSelection& c = *scene.controller;
        c.OnSplitsRecreated.Add(&channel, [] { WriteEvent("OnSplitsRecreated", std::nullopt); });
        c.OnCurrentSplitChanged.Add(&channel, [] { WriteEvent("OnCurrentSplitChanged", std::nullopt); });
        c.OnPauseChanged.Add(&channel, [](bool in_val) { WriteEvent("OnPauseChanged", in_val); });
        c.OnVideoReadyChanged.Add(&channel, [](bool in_val) { WriteEvent("OnVideoReadyChanged", in_val); });
    }
    if (in_options.launchArgs && scene.bridge) scene.bridge->SetLaunchArgs(*in_options.launchArgs);

    StdinReader reader;
    reader.Start();
    std::vector<Message> queue;
    bool closeRequested = false;
    auto takeLines = [&] {
        for (const std::string& line : reader.Take()) {
            if (line.empty()) continue;
            if (auto message = ParseLine(line, s_frame))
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
        // Arrow keys go into the input queue so that this frame's input delivery has them.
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
        if (in_options.trace && scene.controller) WriteTimeline(*scene.controller);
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
        in_command.add_flag("--auto-load", options->autoLoad, "Let the loader load a recipe named on the command line or the newest export");
        in_command.footer(
            "stdin: `Method` or `Method<TAB>argument` per line, `@N ` in front for frame N; also\n"
            "`Key<TAB>Left|Right|Space`, `Tap<TAB>PlayPause|SeekBack|SeekForward` and `Close`.\n"
            "With --unpaced, stdin is read ahead: each frame waits for stdin to end or reach a later frame.\n"
            "stdout: {\"frame\": n, \"callback\": \"<name>\", \"args\": [...]} per host callback.\n"
            "Exit codes: 0 normal end, 2 usage error.");
        return [options]() -> int { return RunHost(*options); };
    }};

}  // namespace
}  // namespace glimpse
