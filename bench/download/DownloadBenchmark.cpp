// Load time of a glimpse of 200 assets of 64 KiB from a threaded loopback server that waits
// 20 ms before each response: the pre-download in sequential and in parallel mode, driven by
// a frame loop at the viewer's 60 frames per second, side by side with
// `curl --parallel --parallel-max 64` fetching the same URLs in the same run. Also the main
// thread's time inside the HTTP client per frame (the worst frame of every load). The server
// keeps connections open, serves 64 at a time, and curl runs as its own process (its start-up
// counts in its time).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "../../tests/support/LoopbackServer.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/net/HttpClient.h"
#include "shell/PreDownloadRecipeAssets.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kAssets = 200;
constexpr std::size_t kAssetBytes = 64 * 1024;
constexpr int kFramesPerSecond = 60;

struct Bench {
    glimpse::test::LoopbackServer server{{/*threads*/ 64, /*responseDelayMs*/ 20, /*keepAlive*/ true}};
    fs::path folder = (getenv("BENCH_DIR") ? fs::path(getenv("BENCH_DIR")) : fs::temp_directory_path()) / ("glimpse-bench-download-" + std::to_string(::getpid()));
    std::vector<std::string> urls;  // the recipe, then every asset
    double worstFrameBusy = 0;
    std::vector<double> assetPhases;  // seconds, as the parallel loads log them
    bool curlMissing = false;

    Bench() {
        std::string recipe = R"({"assets":[)";
        std::string body(kAssetBytes, 'x');
        for (int i = 0; i < kAssets; ++i) {
            const std::string name = fmt::format("a{}.bin", i);
            body[0] = static_cast<char>(i);
            server.Put("/bench/assets/" + name, body);
            recipe += std::string(i ? "," : "") + R"({"storageType":0,"path":")" + name + R"("})";
        }
        server.Put("/bench/recipe_default.json", recipe + "]}");
        server.Start();
        urls.push_back(server.BaseUrl() + "/bench/recipe_default.json");
        for (int i = 0; i < kAssets; ++i) urls.push_back(server.BaseUrl() + "/bench/assets/a" + std::to_string(i) + ".bin");
        fs::create_directories(folder);
        vela::Application::Instance().SetPersistentDataPath(folder / "persistent");
    }
    ~Bench() {
        server.Stop();
        fs::remove_all(folder);
    }

    // One load from an empty cache at 60 frames per second; the seconds it took.
    double Load(bool in_parallel) {
        fs::remove_all(folder / "persistent");
        vela::LogCapture quiet;
        PreDownloadRecipeAssets pre;
        LaunchArgs args;
        args.enableParallelDownload = in_parallel;
        auto& app = vela::Application::Instance();
        auto& http = vela::HttpClient::Instance();
        http.TakeBusySeconds();
        const auto start = Clock::now();
        vela::TaskHandle task = app.StartTask(pre.FromFolder(server.BaseUrl() + "/bench", "/bench", false, args, {}, {}));
        const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kFramesPerSecond));
        auto next = start;
        while (task.IsRunning() && Clock::now() - start < std::chrono::seconds(30)) {
            next += frame;
            std::this_thread::sleep_until(next);
            app.RunFrame();
            const double busy = http.TakeBusySeconds();
            worstFrameBusy = std::max(worstFrameBusy, busy);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!pre.Success()) std::fprintf(stderr, "load failed\n");
        // The load logs its asset phase's seconds as a bare number.
        for (const vela::LogEntry& e : quiet.Entries()) {
            char* end = nullptr;
            const double value = std::strtod(e.message.c_str(), &end);
            if (in_parallel && end && *end == '\0' && end != e.message.c_str()) assetPhases.push_back(value);
        }
        return seconds;
    }

    double Curl() {
        const fs::path out = folder / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path config = folder / "curl.cfg";
        {
            std::ofstream cfg(config);
            for (std::size_t i = 0; i < urls.size(); ++i)
                cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string() << "\"\n";
        }
        const std::string command = "curl --parallel --parallel-max 64 --no-progress-meter --fail -K '" + config.string() + "' >/dev/null 2>&1";
        const auto start = Clock::now();
        const int rc = std::system(command.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (rc != 0) curlMissing = true;
        return seconds;
    }
};

Bench& TheBench() {
    static Bench* s_bench = new Bench();
    return *s_bench;
}

void BM_LoadSequential(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(TheBench().Load(false));
}
void BM_LoadParallel(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(TheBench().Load(true));
}
void BM_CurlParallel64(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(TheBench().Curl());
}
BENCHMARK(BM_LoadSequential)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadParallel)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlParallel64)->UseManualTime()->Iterations(1)->Repetitions(9)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's median time (seconds) for the goal lines.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& in_runs) override {
        for (const Run& run : in_runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;  // ms -> s
        ConsoleReporter::ReportRuns(in_runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string aggregates = "--benchmark_report_aggregates_only=true";
    args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    TheBench();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double sequential = collector.medians["BM_LoadSequential"];
    const double parallel = collector.medians["BM_LoadParallel"];
    const double curl = collector.medians["BM_CurlParallel64"];
    std::printf("%d assets of %zu KiB, 20 ms server delay, %d frames/s: sequential %.0f ms, parallel %.0f ms, "
                "curl --parallel-max 64 %.0f ms%s\n",
                kAssets, kAssetBytes / 1024, kFramesPerSecond, sequential * 1e3, parallel * 1e3, curl * 1e3,
                TheBench().curlMissing ? " (curl failed)" : "");
    std::vector<double> phases = TheBench().assetPhases;
    std::sort(phases.begin(), phases.end());
    const double assetPhase = phases.empty() ? 0 : phases[phases.size() / 2];
    // The load fetches the recipe before its assets and ends a frame after them; curl fetches
    // all the URLs at once.
    std::printf("parallel asset phase (median, as logged by the load) %.0f ms = %.2fx curl\n", assetPhase * 1e3,
                curl > 0 ? assetPhase / curl : 0);
    const double ratio = curl > 0 ? parallel / curl : 0;
    const double worstMs = TheBench().worstFrameBusy * 1e3;
    std::printf("GOAL download_parallel_vs_curl: %.2fx (goal <= 1.30x) %s\n", ratio,
                ratio > 0 && ratio <= 1.3 && !TheBench().curlMissing ? "PASS" : "MISS");
    std::printf("GOAL download_worst_frame_on_network: %.2f ms (goal <= 2.00 ms) %s\n", worstMs,
                worstMs <= 2.0 ? "PASS" : "MISS");
    return 0;
}
