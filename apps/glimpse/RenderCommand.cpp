// `glimpse render ROOT --out DIR [--size WxH] [--fps F] [--seconds S | --until-end]
//  [--video-mode none|short|full] [--mp4]`: shows the glimpse headlessly through the same viewer
// as `glimpse host` and writes its frames: frame-00000.png, ... (frame 0 is the first frame after
// velaSceneLoaded or velaSceneLoadingFailed), contact-sheet.png (16 evenly spaced frames in a
// 4 x 4 grid) and, with --mp4, glimpse.mp4 (H.264).
//
// Every frame advances the glimpse by exactly 1/F s, so the same input gives the same PNG bytes
// on one machine. The run lasts --seconds, or (the default, --until-end) one pass of the current
// sequence's whole timeline; at most 120 s either way. A glimpse that waits paused for a video
// that never prepares is started after 5 s, as a user pressing play would; when it has no video
// at all (or --video-mode none), --until-end counts its pass from that press.
//
// stdout: the host callbacks as `glimpse host` prints them, the load's phase line as
// `glimpse host --trace` prints it (shell/LoadPhases.h; here with "uploadMs", the GPU upload
// time of the loading frames and of the first frame drawn after velaSceneLoaded,
// "firstFrameMs", the end of that frame, and "worstFrameMs" counting each loading frame's
// renderer work with its frame), then as the last line {"frames": n, "meanMsPerFrame": ms, "out": DIR}. Exit 0 when the glimpse loaded and rendered,
// 1 when it failed to load (the error panel's frames are still written) or cannot be rendered,
// 2 on a usage error.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "glimpse/Command.h"
#include "glimpse/HostSession.h"
#include "glimpse/ToolLoad.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/io/ImageEncoder.h"
#include "platform/io/JsonWriter.h"
#include "platform/media/VideoEncoder.h"
#include "platform/net/HttpClient.h"
#include "platform/render/GpuUploads.h"
#include "platform/render/gl/GlRenderer.h"
#include "shell/ControlsUI.h"
#include "shell/DebugRecipeSelection.h"
#include "shell/LoadPhases.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerScene.h"

namespace glimpse {
namespace {

using namespace glimpse::host;

constexpr float kMaxSeconds = 120.0f;
constexpr float kAutoPlayAfterSeconds = 5.0f;
constexpr double kLoadTimeoutSeconds = 120.0;
constexpr int kContactSheetFrames = 16;

struct RenderOptions {
    std::string root;
    std::string out;
    std::string size = "1280x720";
    float fps = 30;
    std::optional<float> seconds;
    bool untilEnd = false;
    std::string videoMode = "full";
    bool mp4 = false;
    std::optional<std::string> dataDir;
};

DebugRecipeSelection::VideoMode ParseVideoMode(const std::string& in_text) {
    if (in_text == "none") return DebugRecipeSelection::VideoMode::None;
    if (in_text == "short") return DebugRecipeSelection::VideoMode::Short;
    if (in_text == "full") return DebugRecipeSelection::VideoMode::Full;
    throw UsageError{"--video-mode must be none, short or full, got: " + in_text};
}

// The contact sheet: cells of a quarter of the frame size, each the box-filtered frame.
class ContactSheet {
public:
    ContactSheet(int in_width, int in_height, int in_frames) : m_width(in_width), m_height(in_height) {
        m_cellWidth = std::max(1, in_width / 4);
        m_cellHeight = std::max(1, in_height / 4);
        m_pixels.assign(static_cast<std::size_t>(m_cellWidth) * 4 * m_cellHeight * 4 * 4, 0);
        for (std::size_t i = 3; i < m_pixels.size(); i += 4) m_pixels[i] = 255;
        const int cells = std::min(kContactSheetFrames, in_frames);
        for (int cell = 0; cell < cells; ++cell)
            m_frames.push_back(cells > 1 ? static_cast<int>(std::lround(static_cast<double>(cell) * (in_frames - 1) /
                                                                          (cells - 1)))
                                         : 0);
    }
    void Offer(int in_frame, const std::vector<std::uint8_t>& in_rgba) {
        for (std::size_t cell = 0; cell < m_frames.size(); ++cell)
            if (m_frames[cell] == in_frame) Draw(static_cast<int>(cell), in_rgba);
    }
    bool Write(const std::filesystem::path& in_path) const {
        return vela::ImageEncoder::WritePng(in_path, m_pixels, m_cellWidth * 4, m_cellHeight * 4);
    }

private:
    void Draw(int in_cell, const std::vector<std::uint8_t>& in_rgba) {
        const int cx = (in_cell % 4) * m_cellWidth, cy = (in_cell / 4) * m_cellHeight;
        const int sheetWidth = m_cellWidth * 4;
        for (int y = 0; y < m_cellHeight; ++y)
            for (int x = 0; x < m_cellWidth; ++x) {
                const int x0 = x * m_width / m_cellWidth, x1 = std::max(x0 + 1, (x + 1) * m_width / m_cellWidth);
                const int y0 = y * m_height / m_cellHeight, y1 = std::max(y0 + 1, (y + 1) * m_height / m_cellHeight);
                unsigned sum[4] = {0, 0, 0, 0};
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        for (int c = 0; c < 4; ++c)
                            sum[c] += in_rgba[(static_cast<std::size_t>(sy) * m_width + sx) * 4 + c];
                const unsigned count = static_cast<unsigned>((x1 - x0) * (y1 - y0));
                std::uint8_t* out = &m_pixels[(static_cast<std::size_t>(cy + y) * sheetWidth + cx + x) * 4];
                for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
            }
    }

    int m_width, m_height, m_cellWidth, m_cellHeight;
    std::vector<int> m_frames;
    std::vector<std::uint8_t> m_pixels;
};

int RunRender(const RenderOptions& in_options) {
    std::int32_t width = 0, height = 0;
    ParseResolution(in_options.size, width, height, /*in_allowZero=*/false);
    if (width > 8192 || height > 8192) throw UsageError{"--size must be at most 8192x8192"};
    if (!(in_options.fps > 0 && in_options.fps <= 240)) throw UsageError{"--fps must be above 0 and at most 240"};
    if (in_options.seconds && !(*in_options.seconds > 0)) throw UsageError{"--seconds must be above 0"};
    if (in_options.mp4 && (width % 2 || height % 2)) throw UsageError{"--mp4 needs an even --size"};
    const DebugRecipeSelection::VideoMode videoMode = ParseVideoMode(in_options.videoMode);
    const std::filesystem::path outDir(in_options.out);
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    if (!std::filesystem::is_directory(outDir)) throw UsageError{"--out cannot be made a folder: " + in_options.out};

    auto& app = vela::Application::Instance();
    PreDownloadRecipeAssets::LoadSettings();
    const std::filesystem::path dataDir = in_options.dataDir ? std::filesystem::path(*in_options.dataDir) : DefaultDataDir();
    std::filesystem::create_directories(dataDir, ec);
    app.SetPersistentDataPath(dataDir);
    app.SetCommandLineArgs({"glimpse"});
    vela::Screen::SetScreenSize(width, height);
    const float dt = 1.0f / in_options.fps;
    vela::Time::SetFixedStep(dt);

    std::string error;
    auto context = vela::gl::GlContext::CreateHeadless(vela::gl::GlApi::Core33, error);
    std::unique_ptr<vela::gl::GlRenderer> renderer;
    if (context) renderer = vela::gl::GlRenderer::Create(std::move(context), error);
    if (!renderer) {
        std::fprintf(stderr, "glimpse render: no headless renderer: %s\n", error.c_str());
        return kExitFailed;
    }

    StdoutHostChannel channel({});
    vela::HostChannel::SetCurrent(&channel);
    ViewerSceneOptions sceneOptions;
    sceneOptions.allowAutoLoad = false;  // only the glimpse asked for, never an export found on disk
    ViewerScene scene = ViewerScene::Build(sceneOptions);
    if (scene.controller) scene.controller->SetStartVideoMode(videoMode);
    // The load's phases, completed by the first frame drawn after the load.
    std::optional<LoadPhases> phases;
    double uploadMs = 0;
    if (scene.controller)
        scene.controller->OnLoadPhases.Add(&channel, [&](const LoadPhases& in_phases) { phases = in_phases; });
    bool shown = false;
    app.OnBeforeUpdate.Add(&channel, [&] {
        if (shown || !scene.bridge) return;
        shown = true;
        scene.bridge->Deliver("ShowGlimpse", in_options.root);
    });

    // Loading: frames without pictures until the viewer reports the outcome.
    // Each loading frame makes the queued GPU uploads within the budget, as a window would.
    const auto loadStart = std::chrono::steady_clock::now();
    double worstUploadMs = 0, worstFrameLongestUploadMs = 0;
    // The longest loading frame with its renderer work, which runs after the viewer's frame
    // (the viewer's own figure ends before it), as a window's frame would.
    double worstLoadingFrameMs = 0;
    int uploads = 0;
    s_frame = 0;
    for (;; ++s_frame) {
        const auto frameStart = std::chrono::steady_clock::now();
        app.RunFrame();
        // At the size of the frames to come: the loading frames see the start-up resolution.
        renderer->UploadPending(width, height);
        worstLoadingFrameMs = std::max(
            worstLoadingFrameMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count());
        if (renderer->LastFrameStats().uploadMs > worstUploadMs) {
            worstUploadMs = renderer->LastFrameStats().uploadMs;
            worstFrameLongestUploadMs = renderer->LastFrameStats().longestUploadMs;
        }
        uploads += renderer->LastFrameStats().uploads;
        uploadMs += renderer->LastFrameStats().uploadMs;
        if (channel.Called("velaSceneLoaded") || channel.Called("velaSceneLoadingFailed")) break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count() > kLoadTimeoutSeconds) {
            vela::Debug::LogError("glimpse render: the glimpse did not finish loading in 120 s");
            break;
        }
    }
    const bool loaded = channel.Called("velaSceneLoaded") && !channel.Called("velaSceneLoadingFailed");
    const int loadingFrames = s_frame + 1;

    float seconds = 0;
    if (in_options.seconds)
        seconds = *in_options.seconds;
    else if (loaded && scene.controller) {
        const DebugRecipeSelection& c = *scene.controller;
        seconds = c.GetCurrentSequenceTotalDuration();
        // Without a video to prepare the glimpse waits for the play press made below: one pass
        // of the timeline starts only then, so a short glimpse is not all paused frames.
        if (seconds > 0 && c.Paused() && c.IsWaitingForVideo() && !c.HasVideo()) seconds += kAutoPlayAfterSeconds;
    }
    // Nothing to play (a failed load, an empty timeline): a few seconds of what is shown.
    if (!(seconds > 0)) seconds = 3.0f;
    seconds = std::min(seconds, kMaxSeconds);
    const int frames = std::max(1, static_cast<int>(std::lround(seconds * in_options.fps)));

    std::unique_ptr<vela::VideoEncoder> encoder;
    if (in_options.mp4) {
        encoder = vela::VideoEncoder::Open(outDir / "glimpse.mp4", width, height, static_cast<int>(std::lround(in_options.fps)),
                                           error);
        if (!encoder) std::fprintf(stderr, "glimpse render: no MP4 output: %s\n", error.c_str());
    }
    ContactSheet sheet(width, height, frames);
    double totalMs = 0;
    double firstFrameUploadMs = 0;
    float waitingSeconds = 0;
    bool autoPlayed = false;
    bool writeFailed = false;
    for (int i = 0; i < frames; ++i) {
        ++s_frame;
        const auto start = std::chrono::steady_clock::now();
        app.RunFrame();
        // The phone start-up halving does not apply: the pictures have the size asked for.
        vela::Screen::SetResolution(width, height);
        if (scene.controller && !autoPlayed) {
            const DebugRecipeSelection& c = *scene.controller;
            waitingSeconds = c.Paused() && c.IsWaitingForVideo() ? waitingSeconds + dt : 0;
            if (waitingSeconds >= kAutoPlayAfterSeconds && scene.controls) {
                scene.controls->TogglePlay();
                autoPlayed = true;
            }
        }
        renderer->RenderFrame(width, height);
        if (i == 0) firstFrameUploadMs = renderer->LastFrameStats().uploadMs;
        uploadMs += renderer->LastFrameStats().uploadMs;
        std::vector<std::uint8_t> pixels = renderer->ReadPixels();
        const double frameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        totalMs += frameMs;
        if (phases) {
            // The first drawn frame: it ends the load as the viewer's user sees it.
            phases->uploadMs = uploadMs;
            phases->firstFrameMs = (vela::Time::MonotonicSeconds() - phases->startSeconds) * 1000.0;
            phases->worstFrameMs = std::max({phases->worstFrameMs, worstLoadingFrameMs, frameMs});
            WriteLine(phases->ToJson(s_frame));
            phases.reset();
            if (scene.controller) scene.controller->OnLoadPhases.Remove(&channel);
        }
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", i);
        if (!vela::ImageEncoder::WritePng(outDir / name, pixels, width, height)) writeFailed = true;
        sheet.Offer(i, pixels);
        if (encoder && !encoder->AddFrame(pixels)) encoder.reset();
        if (app.QuitRequested()) break;
    }
    if (!sheet.Write(outDir / "contact-sheet.png")) writeFailed = true;
    if (encoder && !encoder->Close()) writeFailed = true;

    vela::Debug::Log(fmt::format("Uploads: worst loading frame {0:.2f} ms (budget {1:.2f} ms) over {2} frames; {3} uploads; "
                                 "first frame after loading {4:.2f} ms; longest single upload of the worst frame {5:.2f} ms",
                                 worstUploadMs, vela::GpuUploads::BudgetMs(), loadingFrames, uploads, firstFrameUploadMs,
                                 worstFrameLongestUploadMs));
    vela::JsonWriter w;
    w.BeginObject().Key("frames").Int(frames).Key("meanMsPerFrame").Float(static_cast<float>(totalMs / frames));
    w.Key("out").String(outDir.string()).EndObject();
    WriteLine(w.Str());
    // Shutdown in order: the decoding and the transfers with their threads, then the scene.
    app.OnBeforeUpdate.Remove(&channel);
    if (scene.controller) {
        scene.controller->OnLoadPhases.Remove(&channel);
        scene.controller->ShutDownDecoding();
    }
    vela::HttpClient::Instance().Stop();
    vela::HostChannel::SetCurrent(nullptr);
    std::fflush(stdout);
    return loaded && !writeFailed ? kExitOk : kExitFailed;
}

CommandRegistration s_registration{
    "render",
    "Show a glimpse headlessly and write its frames as PNGs, a contact sheet and optionally an MP4",
    [](CLI::App& in_command) -> CommandRunner {
        auto options = std::make_shared<RenderOptions>();
        in_command.add_option("ROOT", options->root, "The glimpse's root URL or folder")->required();
        in_command.add_option("--out", options->out, "Folder for the frames")->required()->type_name("DIR");
        in_command.add_option("--size", options->size, "Size of the frames and of the viewer's screen (default 1280x720)")
            ->type_name("WxH");
        in_command.add_option("--fps", options->fps, "Frames per glimpse second (default 30)")->type_name("F");
        auto* seconds = in_command.add_option("--seconds", options->seconds, "Render that many seconds (at most 120)")
                            ->type_name("S");
        auto* untilEnd = in_command.add_flag("--until-end", options->untilEnd,
                                             "Render one pass of the current sequence's timeline (the default)");
        seconds->excludes(untilEnd);
        in_command.add_option("--video-mode", options->videoMode, "Video mode: none, short or full (default)")
            ->type_name("MODE");
        in_command.add_flag("--mp4", options->mp4, "Also write glimpse.mp4 (H.264)");
        in_command.add_option("--data-dir", options->dataDir, "Persistent data folder (the asset cache)");
        in_command.footer(
            "stdout: the host callbacks, then {\"frames\": n, \"meanMsPerFrame\": ms, \"out\": DIR}.\n"
            "Exit codes: 0 loaded and rendered, 1 failed to load (the error panel's frames are written), 2 usage error.");
        return [options]() -> int { return RunRender(*options); };
    }};

}  // namespace
}  // namespace glimpse
