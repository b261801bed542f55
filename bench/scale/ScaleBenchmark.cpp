// How the viewer's load and `glimpse scene` grow with the size of a scene: generated recipes
// of 20,000 and 200,000 nodes (flat, one parent chain, one marker per node), loaded as the
// viewer loads them, against simdjson's parse of the same text as the floor; and the peak
// memory of `glimpse scene` on a 20,000-deep chain, whose dump once grew with the square of
// its depth.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../tests/support/ScaleRecipes.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Resources.h"
#include "platform/core/Scene.h"
#include "support/BenchSupport.h"
#include "viewer/RecipeLoaderComponent.h"
#include "viewer/ViewerContent.h"

namespace fs = std::filesystem;

namespace {

// The sizes are a factor of ten apart, so linear work gives a time ratio near 10 and quadratic
// work one near 100. The growth goals of 12 in main rely on this factor.
constexpr std::size_t kSmall = 20'000;
constexpr std::size_t kLarge = 200'000;
// The values index kShapeNames and also appear as the first argument in benchmark names, as in
// BM_Load/1/20000 for a chain, so the two lists must keep the same order.
enum Shape { Flat = 0, Chain = 1, Markers = 2 };
const char* kShapeNames[] = {"flat", "chain", "markers"};

// The process id in the name keeps concurrent runs apart. The directory is made on the first call,
// and main removes it at the end.
fs::path Scratch() {
    static const fs::path path = [] {
        fs::path p = fs::temp_directory_path() / fmt::format("glimpse-bench-scale-{}", ::getpid());
        fs::create_directories(p);
        return p;
    }();
    return path;
}

std::string RecipeText(int in_shape, std::size_t in_count) {
    switch (in_shape) {
        case Flat: return glimpse::test::FlatRecipe(in_count);
        case Chain: return glimpse::test::ChainRecipe(in_count);
        default: return glimpse::test::MarkersRecipe(in_count, in_count);  // one marker per node
    }
}

// The recipe written once per shape and size; its path.
fs::path RecipeFile(int in_shape, std::size_t in_count) {
    static std::map<std::pair<int, std::size_t>, fs::path> s_files;
    // An empty path marks a recipe not yet written. The reference stays valid because std::map
    // does not move its entries, so assigning to it below fills the cache.
    auto& path = s_files[{in_shape, in_count}];
    if (path.empty()) {
        path = Scratch() / (std::string(kShapeNames[in_shape]) + std::to_string(in_count)) / "recipe_default.json";
        fs::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path, std::ios::binary) << RecipeText(in_shape, in_count);
    }
    return path;
}

// The command is expected in the same directory as this benchmark's own executable, whatever the
// working directory is.
fs::path GlimpseProgram() { return fs::read_symlink("/proc/self/exe").parent_path() / "glimpse"; }

// `glimpse scene FILE` runs are started by a small helper process forked at start-up: a child
// forked from this (by then large) process would count this process's pages in its peak.
struct SceneResult {
    // Both fields are -1 when a run failed. The struct crosses a pipe as raw bytes, so it must
    // hold plain values and no pointers or strings.
    double seconds;
    long peakKiB;
};

// These stay -1 if the pipes could not be made. The write in RunScene then fails and it reports a
// failed run.
int s_toSpawner = -1;
int s_fromSpawner = -1;

// The helper: reads a recipe path per line, runs the command with stdout to /dev/null,
// answers with its wall time and peak resident size.
[[noreturn]] void SpawnerLoop(int in_requests, int in_answers) {
    const std::string program = GlimpseProgram().string();
    std::string path;
    char c;
    // Reading byte by byte finds the newline without taking in part of a later request. The loop
    // ends when the benchmark process exits, since that closes the last write end of the pipe.
    while (::read(in_requests, &c, 1) == 1) {
        if (c != '\n') {
            path += c;
            continue;
        }
        // The measured time covers fork, exec, the command itself and its exit.
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child silences stderr as well as stdout. If exec fails it exits with 127, which
            // the status check below turns into a failed result.
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execl(program.c_str(), program.c_str(), "scene", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        // wait4 reports the usage of this one child, so an earlier, larger run cannot raise the
        // peak. Linux gives ru_maxrss in KiB.
        SceneResult result{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss};
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = {-1, -1};
        // The struct is far smaller than PIPE_BUF, so it is written in one piece and the reader
        // gets it whole.
        if (::write(in_answers, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) break;
        path.clear();
    }
    ::_exit(0);
}

void StartSpawner() {
    int requests[2], answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0) return;
    // Each side closes the ends it does not use. The helper has to drop its copy of the request
    // write end, or it would never see end of file and would outlive the benchmark.
    if (::fork() == 0) {
        ::close(requests[1]);
        ::close(answers[0]);
        SpawnerLoop(requests[0], answers[1]);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    s_toSpawner = requests[1];
    s_fromSpawner = answers[0];
}

// One request is answered before the next is sent, so answers need no label. The newline ends the
// request, so the path must not contain one. The read blocks until the command has finished.
SceneResult RunScene(const fs::path& in_recipe) {
    const std::string line = in_recipe.string() + "\n";
    SceneResult result{-1, -1};
    if (::write(s_toSpawner, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return result;
    if (::read(s_fromSpawner, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) return {-1, -1};
    return result;
}

// The viewer's loader, set up once as the tools set it up.
vela::Ref<kilnworks::viewer::RecipeLoaderComponent> Loader() {
    // The capture is in place before the loader is set up and is never deleted, so it lasts until
    // the process ends.
    static vela::LogCapture* s_quiet = new vela::LogCapture(true);
    static vela::Ref<kilnworks::viewer::RecipeLoaderComponent> s_loader = [] {
        auto& app = vela::Application::Instance();
        app.SetDataPath(vela::Resources::ContentRoot());
        vela::Ref<vela::Node> node = vela::Node::Create("Recipe Loader");
        auto loader = node->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
        kilnworks::viewer::ViewerContent::SetupLoader(*loader);
        loader->AllowAutoLoad = false;
        app.RunFrame();
        return loader;
    }();
    // Clearing on each call keeps what an earlier benchmark left in the capture from carrying
    // over.
    s_quiet->Clear();
    return s_loader;
}

// The library may call this function several times while it settles the iteration count. The file
// and the loader are cached, and both are obtained before the timed loop starts.
void BM_Load(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const fs::path recipe = RecipeFile(shape, count);
    auto loader = Loader();
    for (auto _ : state) {
        if (!loader->PerformLoad(recipe, "")) state.SkipWithError("the load failed");
        // Cleanup and the frame after it are left out of the time, so the figure is for
        // PerformLoad alone and the next iteration starts after a cleanup.
        state.PauseTiming();
        loader->Cleanup(false);
        vela::Application::Instance().RunFrame();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Load)
    ->ArgsProduct({{Flat, Chain, Markers}, {static_cast<long>(kSmall), static_cast<long>(kLarge)}})
    ->Unit(benchmark::kMillisecond);

void BM_SceneCommand(benchmark::State& state) {
    const fs::path recipe = RecipeFile(Flat, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const double seconds = RunScene(recipe).seconds;
        if (seconds < 0) state.SkipWithError("glimpse scene failed");
        // The time comes from the helper, so the pipe traffic between the two processes is not
        // counted.
        state.SetIterationTime(seconds);
    }
}
// UseManualTime adds /manual_time to the benchmark's name, and the lookups in main have to include
// it.
BENCHMARK(BM_SceneCommand)
    ->Arg(static_cast<long>(kSmall))
    ->Arg(static_cast<long>(kLarge))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SimdjsonParse(benchmark::State& state) {
    // The text comes from the same generator and size as the large flat file, but it is already in
    // memory, so the floor includes no file reading.
    const simdjson::padded_string text(RecipeText(Flat, kLarge));
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(text).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
}
BENCHMARK(BM_SimdjsonParse)->Unit(benchmark::kMillisecond);

// Keeps each run's time so that the goal lines use this run's numbers.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& in_runs) override {
        // The adjusted time is in the benchmark's own unit, so dividing by 1000 gives seconds only
        // while the benchmarks here use milliseconds. Failed runs are not stored, which makes
        // Seconds return -1 for them.
        for (const Run& run : in_runs)
            if (!run.error_occurred) seconds[run.benchmark_name()] = run.GetAdjustedRealTime() / 1e3;  // ms -> s
        ConsoleReporter::ReportRuns(in_runs);
    }
    // The median wins over a single run. A result of -1 means there is no figure, and the ratios
    // and goals in main treat it as a miss.
    double Seconds(const std::string& in_name) const {
        const auto median = seconds.find(in_name + "_median");
        if (median != seconds.end()) return median->second;
        const auto it = seconds.find(in_name);
        return it == seconds.end() ? -1 : it->second;
    }
    std::map<std::string, double> seconds;
};

// The first character of the operator picks the direction of the comparison. Negative values mean
// a missing measurement and always miss; without that check, -1 would pass a goal of at most 12.
void Goal(const char* in_name, double in_value, const char* in_unit, const char* in_op, double in_target) {
    const bool pass = in_value >= 0 && (in_op[0] == '<' ? in_value <= in_target : in_value >= in_target);
    std::printf("GOAL %s: %.2f%s (goal %s %g%s) %s\n", in_name, in_value, in_unit, in_op, in_target, in_unit,
                pass ? "PASS" : "MISS");
}

}  // namespace

int main(int argc, char** argv) {
    // The helper must be forked before the benchmarks fill this process's memory, because its
    // children start out with its pages.
    StartSpawner();
    benchsupport::InitializeWithMedians(argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    auto load = [&](int in_shape, std::size_t in_count) {
        return collector.Seconds(fmt::format("BM_Load/{}/{}", in_shape, in_count));
    };
    // A missing or zero figure gives -1 rather than a misleading ratio. For example, 0.88 s over
    // 0.08 s gives 11, within a goal of 12.
    auto ratio = [](double in_large, double in_small) { return in_small > 0 && in_large >= 0 ? in_large / in_small : -1; };
    // A shape whose benchmark was filtered out or failed shows as -1000.0 ms here, since the -1 is
    // scaled like a real time.
    for (int shape : {Flat, Chain, Markers})
        std::printf("load %s: %.1f ms (20k), %.1f ms (200k)\n", kShapeNames[shape], load(shape, kSmall) * 1e3,
                    load(shape, kLarge) * 1e3);
    const double sceneSmall = collector.Seconds(fmt::format("BM_SceneCommand/{}/manual_time", kSmall));
    const double sceneLarge = collector.Seconds(fmt::format("BM_SceneCommand/{}/manual_time", kLarge));
    const double parse = collector.Seconds("BM_SimdjsonParse");
    std::printf("glimpse scene flat: %.1f ms (20k), %.1f ms (200k); simdjson parse of the 200k flat text: %.2f ms\n",
                sceneSmall * 1e3, sceneLarge * 1e3, parse * 1e3);

    // Peak memory of the dump of a 20,000-deep chain above that of a one-node scene (start-up).
    const long startupKiB = RunScene(RecipeFile(Flat, 1)).peakKiB;
    const long chainKiB = RunScene(RecipeFile(Chain, kSmall)).peakKiB;
    // Subtracting the one-node peak leaves the memory the deep chain adds: 61,440 KiB against
    // 10,240 KiB gives 50.
    const double aboveMB = startupKiB >= 0 && chainKiB >= 0 ? static_cast<double>(chainKiB - startupKiB) / 1024.0 : -1;
    std::printf("glimpse scene peak: %ld KiB for one node, %ld KiB for the 20,000-deep chain\n", startupKiB, chainKiB);

    Goal("scale_nodes_flat", ratio(load(Flat, kLarge), load(Flat, kSmall)), "x", "<=", 12);
    Goal("scale_nodes_chain", ratio(load(Chain, kLarge), load(Chain, kSmall)), "x", "<=", 12);
    Goal("scale_markers", ratio(load(Markers, kLarge), load(Markers, kSmall)), "x", "<=", 12);
    Goal("scale_dump_flat", ratio(sceneLarge, sceneSmall), "x", "<=", 12);
    Goal("scale_load_vs_parse", ratio(load(Flat, kLarge), parse), "x", "<=", 20);
    Goal("scale_dump_peak_memory", aboveMB, " MB", "<=", 256);
    // With an error code, a failed removal does not throw and the results already printed stand.
    std::error_code ec;
    fs::remove_all(Scratch(), ec);
    return 0;
}
