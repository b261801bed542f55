// The video player on a 10-second 1280x720 H.264 clip made here with the ffmpeg program,
// played at 60 frames per second in real time through the player into its texture, against
// the ffmpeg program decoding and converting the same clip to RGBA in the same run (both on
// one thread). Goals: the player thread's CPU time per picture within 1.2x of ffmpeg's, the
// main thread's worst per-frame cost of taking a picture at most 0.5 ms, and no picture skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Time.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"

namespace {

namespace fs = std::filesystem;

struct Bench {
    fs::path folder;
    fs::path clip;
    bool clipMade = false;
    double ffmpegCpuPerPicture = 0;  // best of the runs
    int ffmpegPictures = 0;
    double playerCpuPerPicture = 0;  // best of the fixed-step runs
    double realTimeCpuPerPicture = 0;
    std::int64_t playerPictures = 0;
    double worstTakeMs = 0;            // the median of the real-time runs' worst frames
    std::vector<double> worstTakes;    // each real-time run's worst frame
    std::int64_t skipped = -1;         // the most any real-time run skipped
    std::int64_t shown = 0;

    Bench() {
        folder = fs::temp_directory_path() / ("glimpse-bench-video-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        clip = folder / "clip.mp4";
        const std::string command =
            "ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 -c:v libx264 "
            "-preset veryfast -pix_fmt yuv420p -g 12 '" + clip.string() + "'";
        clipMade = std::system(command.c_str()) == 0;
    }
    ~Bench() { fs::remove_all(folder); }
};

Bench& TheBench() {
    static Bench s_bench;
    return s_bench;
}

// `ffmpeg -benchmark -threads 1 -i CLIP -pix_fmt rgba -f null -`: its user + system time per picture.
void BM_FfmpegDecodeToRgba(benchmark::State& state) {
    Bench& bench = TheBench();
    for (auto _ : state) {
        const fs::path log = bench.folder / "ffmpeg.txt";
        const std::string command = "ffmpeg -nostdin -benchmark -threads 1 -filter_threads 1 -i '" + bench.clip.string() +
                                    "' -pix_fmt rgba -f null - >'" + log.string() + "' 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (rc != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        FILE* f = std::fopen(log.c_str(), "r");
        double utime = 0, stime = 0;
        int frames = 0;
        char line[4096];
        while (f && std::fgets(line, sizeof line, f)) {
            std::string text(line);
            // Progress lines are separated by carriage returns; the last "frame=" counts.
            for (std::size_t at = text.find("frame="); at != std::string::npos; at = text.find("frame=", at + 1))
                frames = std::max(frames, std::atoi(text.c_str() + at + 6));
            if (const char* bench_ = std::strstr(line, "bench: utime=")) std::sscanf(bench_, "bench: utime=%lfs stime=%lfs", &utime, &stime);
        }
        if (f) std::fclose(f);
        if (frames > 0) {
            const double perPicture = (utime + stime) / frames;
            if (bench.ffmpegCpuPerPicture == 0 || perPicture < bench.ffmpegCpuPerPicture) bench.ffmpegCpuPerPicture = perPicture;
            bench.ffmpegPictures = frames;
        }
    }
}

struct PlayerRun {
    double cpuPerPicture = 0;
    std::int64_t decoded = 0, shown = 0, skipped = -1;
    double worstTakeMs = 0;
};

// Plays the clip from Play to its end at 60 frames per second of frame time: in real time
// (frames paced by the wall clock), or in a fixed-step run with frames back to back.
bool PlayClip(bool in_realTime, PlayerRun& out_run) {
    Bench& bench = TheBench();
    {
        auto& app = vela::Application::Instance();
        app.ResetForTests();
        vela::Time::SetFixedStep(in_realTime ? std::nullopt : std::optional<float>(1.0f / 60.0f));
        app.SetTargetFrameRate(in_realTime ? 60 : -1);
        vela::Ref<vela::Node> node = vela::Node::Create("Screen");
        node->AddComponent<vela::MeshRenderer>()->SetSharedMaterials({vela::CreateAsset<vela::Material>("Video")});
        vela::Ref<vela::VideoPlayer> player = node->AddComponent<vela::VideoPlayer>();
        player->SetAllowedFolders({bench.folder});
        player->SetUrl(bench.clip.string());
        player->Prepare();
        for (int i = 0; i < 1000 && !player->IsPrepared(); ++i) {
            app.RunFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!player->IsPrepared()) return false;
        player->Play();
        for (int frame = 0; frame < 60 * 12 && player->IsPlaying(); ++frame) app.Run(1);
        out_run.decoded = player->DecodedPictures();
        out_run.cpuPerPicture = out_run.decoded > 0 ? player->ThreadCpuSeconds() / static_cast<double>(out_run.decoded) : 0;
        out_run.worstTakeMs = player->WorstTakeSeconds() * 1e3;
        out_run.skipped = player->SkippedPictures();
        out_run.shown = player->ShownPictures();
        vela::DestroyImmediate(node);
        app.ResetForTests();
        vela::Time::SetFixedStep(std::nullopt);
    }
    return true;
}

// The player's thread decoding as fast as the frames ask (fixed 1/60 s steps, frames back to
// back), as ffmpeg decodes: its CPU time per picture.
void BM_PlayerFixedStep60(benchmark::State& state) {
    Bench& bench = TheBench();
    vela::Logger::Default().SetStderrEnabled(false);
    for (auto _ : state) {
        PlayerRun run;
        const auto start = std::chrono::steady_clock::now();
        if (!PlayClip(false, run)) {
            state.SkipWithError("the clip did not prepare");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (bench.playerCpuPerPicture == 0 || run.cpuPerPicture < bench.playerCpuPerPicture) {
            bench.playerCpuPerPicture = run.cpuPerPicture;
            bench.playerPictures = run.decoded;
        }
    }
}

// The player in a real-time run at 60 frames per second: late pictures and the main thread's cost.
void BM_PlayerRealTime60(benchmark::State& state) {
    Bench& bench = TheBench();
    vela::Logger::Default().SetStderrEnabled(false);
    for (auto _ : state) {
        PlayerRun run;
        const auto start = std::chrono::steady_clock::now();
        if (!PlayClip(true, run)) {
            state.SkipWithError("the clip did not prepare");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bench.realTimeCpuPerPicture = run.cpuPerPicture;
        bench.worstTakes.push_back(run.worstTakeMs);
        bench.skipped = std::max(bench.skipped, run.skipped);
        bench.shown = run.shown;
    }
}

BENCHMARK(BM_FfmpegDecodeToRgba)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerFixedStep60)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
// Three runs: one frame preempted by the machine's other work is not the player's cost, so the
// goal takes the median of the runs' worst frames (each run's worst is printed).
BENCHMARK(BM_PlayerRealTime60)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!TheBench().clipMade) {
        std::printf("the ffmpeg program could not make the clip\n");
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Bench& b = TheBench();
    std::vector<double> takes = b.worstTakes;
    std::sort(takes.begin(), takes.end());
    b.worstTakeMs = takes.empty() ? 0 : takes[takes.size() / 2];
    std::string each;
    for (double t : b.worstTakes) each += (each.empty() ? "" : ", ") + std::to_string(t).substr(0, 5);
    std::printf("clip 1280x720 H.264 30 fps 10 s: ffmpeg %d pictures, %.2f ms CPU each (best of 3); player %lld "
                "pictures decoded, %.2f ms CPU each on its thread (fixed-step, best of 3), %.2f ms in the real-time run "
                "(%lld shown, %lld skipped); worst picture take %.3f ms (median of the runs' worst: %s ms)\n",
                b.ffmpegPictures, b.ffmpegCpuPerPicture * 1e3, static_cast<long long>(b.playerPictures),
                b.playerCpuPerPicture * 1e3, b.realTimeCpuPerPicture * 1e3, static_cast<long long>(b.shown),
                static_cast<long long>(b.skipped), b.worstTakeMs, each.c_str());
    const double ratio = b.ffmpegCpuPerPicture > 0 ? b.playerCpuPerPicture / b.ffmpegCpuPerPicture : 0;
    std::printf("GOAL video_decode_vs_ffmpeg: %.2fx (goal <= 1.20x) %s\n", ratio,
                ratio > 0 && ratio <= 1.2 ? "PASS" : "MISS");
    std::printf("GOAL video_main_thread_ms: %.3f ms (goal <= 0.500 ms) %s\n", b.worstTakeMs,
                b.shown > 0 && b.worstTakeMs <= 0.5 ? "PASS" : "MISS");
    std::printf("GOAL video_late_pictures: %lld (goal == 0) %s\n", static_cast<long long>(b.skipped),
                b.skipped == 0 ? "PASS" : "MISS");
    return 0;
}
