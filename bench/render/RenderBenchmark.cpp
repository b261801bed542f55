// bench_render: the bundled showcase shown by the viewer at 1280x720, rendered headless with
// read-back, against a minimal reference in the same run that draws the same passes (shadow
// map, reflection camera, sky, scene) with the same triangles but one flat shader, no
// post-processing and no multisampling: the rasteriser's floor on this machine.
//
// While the frames run, a 1280x720 video picture changes every frame on the showcase's video
// screen (as the video player swaps in pictures), so the texture uploads of the worst frame are
// measured on the main thread.
//
// GOAL render_vs_flat_floor: ms a frame with MSAA 4x and post-processing, at most 2x the floor.
// GOAL render_upload_main_thread_ms: the worst frame's texture upload time, at most 1 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Scene.h"
#include "platform/core/Screen.h"
#include "platform/core/Time.h"
#include "platform/host/HostChannel.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Texture.h"
#include "platform/render/gl/GlRenderer.h"
#include "shell/NativeToVelaBridge.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerScene.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

class QuietChannel : public vela::HostChannel {
public:
    void Call(std::string_view in_method, const std::vector<std::string>&) override {
        if (in_method == "velaSceneLoaded" || in_method == "velaSceneLoadingFailed") done = true;
    }
    bool done = false;
};

// The showcase loaded once for the whole run, with a changing picture on its video screen.
struct Showcase {
    QuietChannel channel;
    ViewerScene scene;
    std::shared_ptr<vela::Texture2D> picture;
    std::vector<vela::Color32> pixels;
    int frame = 0;
    bool ready = false;

    Showcase() {
        vela::LogCapture quiet(true);
        const auto data = std::filesystem::temp_directory_path() / "glimpse-bench-render";
        vela::Application::Instance().SetPersistentDataPath(data);
        PreDownloadRecipeAssets::LoadSettings();
        vela::Screen::SetScreenSize(kWidth, kHeight);
        vela::Time::SetFixedStep(1.0f / 30.0f);
        vela::HostChannel::SetCurrent(&channel);
        scene = ViewerScene::Build();
        scene.bridge->Deliver("ShowGlimpse", std::string(GLIMPSE_SOURCE_DIR) + "/examples/showcase");
        for (int i = 0; i < 100000 && !channel.done; ++i) vela::Application::Instance().RunFrame();
        picture = vela::CreateAsset<vela::Texture2D>(kWidth, kHeight, "Bench Video Picture");
        pixels.resize(static_cast<std::size_t>(kWidth) * kHeight);
        ShowPicture();
        ready = channel.done;
    }
    // The video screen shows the benchmark's picture, fully faded in. Done after every frame:
    // the viewer's own video player puts its picture on the screen's materials as it plays.
    void ShowPicture() {
        for (auto& renderer : vela::Scene::Active().FindObjectsOfType<vela::MeshRenderer>())
            for (const auto& material : renderer->SharedMaterials())
                if (material && material->HasProperty("_VideoTex")) {
                    material->SetTexture("_VideoTex", picture);
                    material->SetFloat("_Lerp", 1);
                }
    }
    // One frame of the viewer with a new video picture.
    void Advance() {
        ++frame;
        const std::uint8_t shade = static_cast<std::uint8_t>(frame * 7);
        std::fill(pixels.begin(), pixels.end(), vela::Color32{shade, 128, static_cast<std::uint8_t>(255 - shade), 255});
        picture->SetPixels32(pixels);
        vela::Application::Instance().RunFrame();
        vela::Screen::SetResolution(kWidth, kHeight);
        ShowPicture();
    }
};

Showcase& TheShowcase() {
    static Showcase s_showcase;
    return s_showcase;
}

// CPU time of every thread of the process (the rasteriser's threads included): the frame's
// work, printed beside the wall clock, which other work on the machine stretches.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

struct Result {
    double msPerFrame = 0;
    double cpuMsPerFrame = 0;
    double worstUploadMs = 0;
    int triangles = 0;
};
Result g_full, g_floor, g_floorMsaa;

void RunFrames(benchmark::State& state, const vela::gl::RendererOptions& in_options, Result& out_result) {
    Showcase& showcase = TheShowcase();
    if (!showcase.ready) {
        state.SkipWithError("the showcase did not load");
        return;
    }
    std::string error;
    auto context = vela::gl::GlContext::CreateHeadless(vela::gl::GlApi::Core33, error);
    auto renderer = context ? vela::gl::GlRenderer::Create(std::move(context), error, in_options) : nullptr;
    if (!renderer) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The first frame makes the GPU objects; it is not measured.
    showcase.Advance();
    renderer->RenderFrame(kWidth, kHeight);
    renderer->ReadPixels();
    double totalMs = 0, worstUpload = 0, cpuMs = 0;
    int frames = 0;
    for (auto _ : state) {
        showcase.Advance();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuMs();
        renderer->RenderFrame(kWidth, kHeight);
        benchmark::DoNotOptimize(renderer->ReadPixels());  // waits for the GPU
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cpuMs += ProcessCpuMs() - cpuStart;
        worstUpload = std::max(worstUpload, renderer->LastFrameStats().textureUploadMs);
        ++frames;
    }
    out_result.msPerFrame = frames ? totalMs / frames : 0;
    out_result.cpuMsPerFrame = frames ? cpuMs / frames : 0;
    // A breakdown outside the measured frames: waiting after every pass slows the frame.
    if (std::getenv("GLIMPSE_BENCH_PASSES")) {
        vela::gl::RendererOptions timed = in_options;
        timed.timePasses = true;
        auto timedContext = vela::gl::GlContext::CreateHeadless(vela::gl::GlApi::Core33, error);
        auto timedRenderer = timedContext ? vela::gl::GlRenderer::Create(std::move(timedContext), error, timed) : nullptr;
        if (timedRenderer) {
            std::vector<vela::gl::PassTime> sum;
            constexpr int kTimed = 20;
            for (int i = 0; i < kTimed + 1; ++i) {
                showcase.Advance();
                timedRenderer->RenderFrame(kWidth, kHeight);
                const auto start = std::chrono::steady_clock::now();
                timedRenderer->ReadPixels();
                const double readMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                if (i == 0) continue;  // GPU objects made
                auto passes = timedRenderer->LastFrameStats().passes;
                passes.push_back({"read-back", readMs});
                if (sum.empty()) sum.resize(passes.size());
                for (std::size_t k = 0; k < passes.size() && k < sum.size(); ++k) {
                    sum[k].name = passes[k].name;
                    sum[k].ms += passes[k].ms / kTimed;
                }
            }
            std::printf("%s passes (shadow map drawn %d of %d):",
                        !in_options.flatShading ? "viewer" : in_options.msaaSamples > 1 ? "floor with MSAA" : "floor",
                        timedRenderer->LastFrameStats().shadowMapDraws, timedRenderer->LastFrameStats().shadowMapChecks);
            for (const auto& pass : sum) std::printf(" %s %.2f ms;", pass.name.c_str(), pass.ms);
            std::printf("\n");
        }
    }
    out_result.worstUploadMs = worstUpload;
    out_result.triangles = renderer->LastFrameStats().triangles;
    state.counters["ms_per_frame"] = out_result.msPerFrame;
    state.counters["cpu_ms_per_frame"] = out_result.cpuMsPerFrame;
    state.counters["triangles"] = out_result.triangles;
}

void BM_Viewer(benchmark::State& state) { RunFrames(state, {}, g_full); }

void BM_FlatFloor(benchmark::State& state) {
    vela::gl::RendererOptions floor;
    floor.msaaSamples = 1;
    floor.postProcessing = false;
    floor.flatShading = true;
    RunFrames(state, floor, g_floor);
}

// Not a goal: the floor with the viewer's multisampling, to show what MSAA 4x alone costs here.
void BM_FlatFloorWithMsaa(benchmark::State& state) {
    vela::gl::RendererOptions floor;
    floor.postProcessing = false;
    floor.flatShading = true;
    RunFrames(state, floor, g_floorMsaa);
}

BENCHMARK(BM_Viewer)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FlatFloor)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_FlatFloorWithMsaa)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_floor.msPerFrame > 0 && g_full.msPerFrame > 0) {
        const double ratio = g_full.msPerFrame / g_floor.msPerFrame;
        std::printf("viewer %.2f ms/frame, flat floor %.2f ms/frame, %d triangles a frame\n", g_full.msPerFrame,
                    g_floor.msPerFrame, g_full.triangles);
        std::printf("CPU time of all threads: viewer %.2f ms/frame, flat floor %.2f ms/frame\n", g_full.cpuMsPerFrame,
                    g_floor.cpuMsPerFrame);
        if (g_floorMsaa.msPerFrame > 0)
            std::printf("flat floor with MSAA 4x %.2f ms/frame (%.2fx the floor)\n", g_floorMsaa.msPerFrame,
                        g_floorMsaa.msPerFrame / g_floor.msPerFrame);
        std::printf("GOAL render_vs_flat_floor: %.2fx (goal <= 2.0x) %s\n", ratio, ratio <= 2.0 ? "PASS" : "MISS");
        std::printf("GOAL render_upload_main_thread_ms: %.3f ms (goal <= 1 ms) %s\n", g_full.worstUploadMs,
                    g_full.worstUploadMs <= 1.0 ? "PASS" : "MISS");
    }
    std::fflush(stdout);
    // Threads of the load may still run; end without unwinding the scene under them.
    std::_Exit(0);
}
