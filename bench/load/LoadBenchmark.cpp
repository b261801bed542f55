// bench_load: time to first frame of a heavy glimpse (few nodes, 20 meshes of 100,000
// vertices, 40 textures of 2048x2048; see HeavyGlimpse.h), served from memory by a threaded
// HTTP server on 127.0.0.1 (keep-alive, a thread per connection) and loaded by
// `glimpse host --trace` with parallel download, cold (an empty data folder) and warm (the same
// folder again, in a new process), against floors measured in the same run:
// `curl --parallel --parallel-max 64` fetching the same URLs, and the sum of every asset decoded
// alone, one after another, by the viewer's own mesh reader and texture loader. A mesh read
// alone uses the reader's helper threads; for comparison only, the meshes are also read with
// the helpers off (one thread each, as in a load whose decoding threads are all busy), and
// the decode sum that gives is printed beside the goals' one. Also for comparison only: the
// decode sum as a load must decode, in a fresh child process (pinned like the reference) that
// keeps every decoded asset until the end, median of three such processes. The reference drops
// each asset at once and repeats in one process, so its later repetitions reuse memory its
// heap kept; the difference is what fresh memory costs.
//
// Everything runs twice: on all the CPUs this process may use, and with the children (and the
// decode reference) on two CPUs. D, the viewer's decoding threads, is its worker pool's default
// size for those CPUs (the host does not print it). The server's threads (and this program's,
// while it waits) keep off those two CPUs when there are at least four.
//
// The time to `velaSceneLoaded` is the wall clock's, from writing ShowGlimpse to reading the
// callback; the host's per-load phase line, when it prints one, gives the phases. The worst
// main-thread frame is the phase line's "worstFrameMs", else the longest wall-clock gap between
// two consecutive per-frame timeline lines during the load (frames are paced at 60 per second,
// so a gap is never below 16.7 ms, and it holds the pacing and the scheduler's delays too);
// both are printed for every load. Memory is the child's peak resident set (VmHWM) minus its
// resident set once it is up, before ShowGlimpse; the decoded size is the mesh streams plus the
// RGBA8 pixels of every asset.
//
// Printed before each CPU set's goals, not a goal: what a page of fresh memory costs on its
// first touch in a fresh process on those CPUs (256 MB touched one page at a time, median of
// three processes). When the VM's host has taken freed memory back, that cost (and with it
// every decode, which writes fresh pages) grows 2-2.5x; the line tells that state from a
// regression of the viewer.
//
// GOAL load_cold_vs_floor:   cold <= 1.5x max(curl, decode sum / D)
// GOAL load_warm_vs_floor:   warm <= 1.5x (decode sum / D)
// GOAL load_worst_frame_ms:  <= 50 ms
// GOAL load_peak_memory:     peak above start-up <= 1.5x the decoded asset bytes
// (the same with "_2cpu" for the two-CPU run).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../tests/support/LoopbackServer.h"
#include "load/ChildProcess.h"
#include "load/HeavyGlimpse.h"
#include "platform/core/Log.h"
#include "platform/core/WorkerPool.h"
#include "platform/io/MeshStreamReader.h"
#include "platform/io/JsonValue.h"
#include "platform/render/Mesh.h"
#include "platform/render/Texture.h"
#include "recipe/SerializedMesh.h"
#include "viewer/RuntimeTextureLoader.h"

namespace {

namespace fs = std::filesystem;
using glimpse::bench::ChildProcess;
using glimpse::bench::Clock;
using glimpse::bench::TimedLine;

constexpr int kLoadRepetitions = 3;
constexpr int kCurlRepetitions = 5;
constexpr int kDecodeRepetitions = 3;
constexpr auto kLoadTimeout = std::chrono::seconds(120);
constexpr const char* kDecodeChildFlag = "--decode-child";
constexpr const char* kTouchChildFlag = "--touch-child";
constexpr std::size_t kTouchBytes = std::size_t{256} << 20;

double Ms(Clock::duration in_d) { return std::chrono::duration<double, std::milli>(in_d).count(); }
double Mb(double in_bytes) { return in_bytes / 1e6; }

double Median(std::vector<double> in_values) {
    if (in_values.empty()) return 0;
    std::sort(in_values.begin(), in_values.end());
    const std::size_t n = in_values.size();
    return n % 2 ? in_values[n / 2] : (in_values[n / 2 - 1] + in_values[n / 2]) / 2;
}

// One load through `glimpse host`.
struct LoadRun {
    bool ok = false;
    std::string failure;
    double wallMs = 0;        // ShowGlimpse written -> velaSceneLoaded read
    double worstGapMs = 0;    // longest gap between timeline lines during the load
    int frames = 0;           // frames of the load
    double startRss = 0;      // bytes, once up
    double peakAbove = 0;     // VmHWM - startRss
    double sampledAbove = 0;  // the largest VmRSS sampled during the load - startRss
    // The phase line's fields (null: absent), when the host printed one.
    std::optional<std::map<std::string, std::optional<double>>> phase;
    // Arrival times (ms from ShowGlimpse) of the load's landmarks in the log.
    std::map<std::string, double> marks;
    int texturesLoaded = 0;            // "Loading Texture..." lines
};

// One CPU set's figures.
struct CpuSetResults {
    std::string suffix;     // "" or "_2cpu"
    std::vector<int> cpus;  // the children's CPUs
    std::vector<double> decodeSumMs, curlMs;
    // Per reference run: the meshes' sum as above (the reader's helper threads on) and read
    // again with the helpers off, one thread per mesh, as they run in a load that keeps every
    // decoding thread busy. For comparison only: the goals use decodeSumMs.
    std::vector<double> meshHelpedMs, meshOneThreadMs;
    std::vector<double> freshDecodeSumMs;  // per fresh child process, every asset kept
    std::vector<double> touchUsPerPage;    // per fresh child process
    std::vector<LoadRun> cold, warm;
    double decodedBytes = 0;
    std::vector<std::pair<std::string, double>> slowestDecodes;  // of the last reference run
    int decodeThreads = 0;  // the viewer's pool size on these CPUs
};

struct Bench {
    fs::path buildDir;
    fs::path runDir;  // per-run data folders and curl's output
    glimpse::bench::HeavyGlimpse glimpse;
    std::unique_ptr<glimpse::test::LoopbackServer> server;
    std::string root;  // the glimpse's URL
    std::vector<int> allCpus, twoCpus, otherCpus;
    std::vector<CpuSetResults> sets;
    bool curlFailed = false;
    std::string lastHostLog;  // stderr of the last host run

    std::string Program() const { return (buildDir / "glimpse").string(); }

    // The server runs in this process: `glimpse serve` keeps a connection's thread for the
    // connection's keep-alive time and has fewer threads than a parallel download opens
    // connections, so the later files wait seconds for a thread.
    void StartServer() {
        server = std::make_unique<glimpse::test::LoopbackServer>(
            glimpse::test::LoopbackServer::Options{/*threads*/ 96, /*responseDelayMs*/ 0, /*keepAlive*/ true});
        auto put = [&](const fs::path& in_file, const std::string& in_urlPath) {
            std::ifstream in(in_file, std::ios::binary);
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + in_file.string());
            server->Put(in_urlPath, std::move(body));
        };
        put(glimpse.folder / "recipe_default.json", "/heavy/recipe_default.json");
        for (const auto& a : glimpse.assets) put(glimpse.folder / "assets" / a.path, "/heavy/assets/" + a.path);
        server->Start();
        root = server->BaseUrl() + "/heavy";
    }

    std::vector<std::string> Urls() const {
        std::vector<std::string> urls{root + "/recipe_default.json"};
        for (const auto& a : glimpse.assets) urls.push_back(root + "/assets/" + a.path);
        return urls;
    }

    double Curl(const std::vector<int>& in_cpus) {
        const fs::path out = runDir / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        const fs::path config = runDir / "curl.cfg";
        {
            std::ofstream cfg(config);
            const std::vector<std::string> urls = Urls();
            for (std::size_t i = 0; i < urls.size(); ++i)
                cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (out / std::to_string(i)).string() << "\"\n";
        }
        ChildProcess::Options o;
        o.argv = {"curl", "--parallel", "--parallel-max", "64", "--no-progress-meter", "--fail", "-K", config.string()};
        o.cpus = in_cpus;
        std::string error;
        std::optional<ChildProcess> curl = ChildProcess::Start(o, &error);
        if (!curl) {
            curlFailed = true;
            return 0;
        }
        const int rc = curl->Wait(std::chrono::seconds(60));
        if (rc != 0) curlFailed = true;
        const double ms = Ms(curl->Ended() - curl->Started());
        fs::remove_all(out);
        return ms;
    }

    // Every asset decoded alone, one after another, on this thread; the sum of the times.
    double DecodeSum(CpuSetResults& inout_set) {
        using kilnworks::recipe::datatypes::SerializedMesh;
        using kilnworks::viewer::scenecomponents::RuntimeTextureLoader;
        glimpse::bench::PinThisThread(inout_set.cpus);
        inout_set.decodeThreads = vela::WorkerPool::DefaultThreadCount();
        double totalMs = 0, bytes = 0;
        std::vector<std::pair<std::string, double>> times;
        for (const auto& asset : glimpse.assets) {
            const fs::path path = glimpse.folder / "assets" / asset.path;
            const auto start = Clock::now();
            if (asset.assetType == "mesh") {
                std::shared_ptr<vela::Mesh> mesh;
                SerializedMesh::LoadMeshFromFile(path, [&](std::shared_ptr<vela::Mesh> in_mesh) { mesh = std::move(in_mesh); });
                const double ms = Ms(Clock::now() - start);
                if (!mesh) throw std::runtime_error("the mesh does not read: " + path.string());
                bytes += static_cast<double>(mesh->Vertices().size() * sizeof(vela::Vector3) +
                                             mesh->Normals().size() * sizeof(vela::Vector3) +
                                             mesh->Tangents().size() * sizeof(vela::Vector4) +
                                             mesh->Uv().size() * sizeof(vela::Vector2) +
                                             mesh->Uv2().size() * sizeof(vela::Vector2) +
                                             mesh->Colors().size() * sizeof(vela::Color) +
                                             mesh->Triangles().size() * sizeof(std::int32_t) +
                                             mesh->BoneWeights().size() * sizeof(vela::BoneWeight) +
                                             mesh->Bindposes().size() * sizeof(vela::Matrix4x4));
                times.emplace_back(asset.path, ms);
                totalMs += ms;
            } else {
                std::shared_ptr<vela::Texture> texture = RuntimeTextureLoader::LoadPNG(path.string(), asset.assetType);
                const double ms = Ms(Clock::now() - start);
                if (!texture) throw std::runtime_error("the image does not decode: " + path.string());
                bytes += 4.0 * texture->Width() * texture->Height();
                times.emplace_back(asset.path, ms);
                totalMs += ms;
            }
        }
        double helped = 0, oneThread = 0;
        for (const auto& [asset, ms] : times)
            if (asset.ends_with(".rmesh")) helped += ms;
        vela::SetMeshReadHelperLimit(0);
        for (const auto& asset : glimpse.assets) {
            if (asset.assetType != "mesh") continue;
            const auto start = Clock::now();
            SerializedMesh::LoadMeshFromFile(glimpse.folder / "assets" / asset.path, [](std::shared_ptr<vela::Mesh>) {});
            oneThread += Ms(Clock::now() - start);
        }
        vela::SetMeshReadHelperLimit(-1);
        inout_set.meshHelpedMs.push_back(helped);
        inout_set.meshOneThreadMs.push_back(oneThread);
        glimpse::bench::PinThisThread(otherCpus);
        inout_set.decodedBytes = bytes;
        std::sort(times.begin(), times.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        inout_set.slowestDecodes = times;
        return totalMs;
    }

    // The decode sum in a fresh child process that keeps every result (see DecodeAllKept);
    // 0 when the child fails.
    double FreshProcessDecodeSum(const CpuSetResults& in_set) {
        const fs::path list = runDir / "decode-list.txt";
        {
            std::ofstream out(list);
            for (const auto& asset : glimpse.assets)
                out << asset.assetType << '\t' << (glimpse.folder / "assets" / asset.path).string() << '\n';
        }
        return ChildFigure({kDecodeChildFlag, list.string()}, in_set, "decode-ms ", std::chrono::seconds(180));
    }

    // A fresh child's first touch of kTouchBytes, microseconds per page (see TouchFreshMemory);
    // 0 when the child fails.
    double FirstTouchUsPerPage(const CpuSetResults& in_set) {
        return ChildFigure({kTouchChildFlag}, in_set, "touch-us-per-page ", std::chrono::seconds(30));
    }

    // Runs this program again with in_args on the set's CPUs and returns the number its stdout
    // gives after in_prefix; 0 when the child fails or says nothing.
    double ChildFigure(std::vector<std::string> in_args, const CpuSetResults& in_set, std::string_view in_prefix,
                       std::chrono::seconds in_timeout) {
        ChildProcess::Options o;
        o.argv = {(buildDir / "bench_load").string()};
        o.argv.insert(o.argv.end(), in_args.begin(), in_args.end());
        o.cpus = in_set.cpus;
        o.pipeStdout = true;
        std::string error;
        std::optional<ChildProcess> child = ChildProcess::Start(o, &error);
        if (!child) return 0;
        std::vector<TimedLine> lines;
        const auto deadline = Clock::now() + in_timeout;
        while (Clock::now() < deadline && child->ReadLines(std::chrono::milliseconds(20), lines)) {
        }
        const int rc = child->Wait(std::chrono::seconds(10));
        double figure = 0;
        for (const TimedLine& line : lines)
            if (line.text.rfind(in_prefix, 0) == 0) figure = std::strtod(line.text.c_str() + in_prefix.size(), nullptr);
        return rc == 0 ? figure : 0;
    }

    LoadRun Load(const fs::path& in_dataDir, const std::vector<int>& in_cpus) {
        LoadRun run;
        ChildProcess::Options o;
        o.argv = {Program(), "host", "--data-dir", in_dataDir.string(), "--trace", "--launch-args",
                  R"({"enableParallelDownload": true})"};
        o.cpus = in_cpus;
        o.pipeStdin = true;
        o.pipeStdout = true;
        o.stderrPath = (runDir / "host-stderr.log").string();
        std::string error;
        std::optional<ChildProcess> host = ChildProcess::Start(o, &error);
        if (!host) {
            run.failure = "cannot start glimpse host: " + error;
            return run;
        }
        std::vector<TimedLine> lines;
        std::size_t seen = 0;
        enum class Stage { StartingUp, Loading, Loaded } stage = Stage::StartingUp;
        int timelinesAfterReady = 0, framesAfterLoaded = 0, loadedFrame = -1;
        Clock::time_point shown{}, lastTimeline{};
        double peakRss = 0;
        const auto deadline = Clock::now() + kLoadTimeout;
        while (Clock::now() < deadline) {
            const bool open = host->ReadLines(std::chrono::milliseconds(5), lines);
            if (stage == Stage::Loading) peakRss = std::max(peakRss, static_cast<double>(host->StatusBytes("VmRSS")));
            bool done = false;
            for (; seen < lines.size(); ++seen) {
                const TimedLine& line = lines[seen];
                vela::JsonValue v;
                try {
                    v = vela::JsonValue::Parse(line.text);
                } catch (const std::exception&) {
                    continue;
                }
                const vela::JsonValue* callback = v.Find("callback");
                const vela::JsonValue* message = v.Find("message");
                const vela::JsonValue* load = v.Find("load");
                const bool timeline = v.Find("timeline") != nullptr;
                if (stage == Stage::StartingUp) {
                    if (callback && callback->IsString() && callback->AsString() == "velaEngineReady") timelinesAfterReady = 1;
                    if (timeline && timelinesAfterReady > 0 && ++timelinesAfterReady > 30) {
                        // Up and idle: the resident set to count from, then the load.
                        run.startRss = static_cast<double>(host->StatusBytes("VmRSS"));
                        shown = Clock::now();
                        lastTimeline = shown;
                        host->Write("ShowGlimpse\t" + root + "\n");
                        stage = Stage::Loading;
                    }
                    continue;
                }
                const double at = Ms(line.arrived - shown);
                if (message && message->IsString()) {
                    Mark(run, message->AsString(), at);
                    const vela::JsonValue* level = v.Find("level");
                    // A load that logs errors built less than the glimpse: its time says nothing.
                    if (level && level->IsString() && (level->AsString() == "Error" || level->AsString() == "Exception") &&
                        run.failure.empty())
                        run.failure = "the load logged an error: " + message->AsString();
                }
                if (load && load->IsObject()) {
                    auto& phase = run.phase.emplace();
                    for (const vela::JsonMember& m : load->AsObject())
                        phase[m.key] = m.value.IsNumber() ? std::optional<double>(m.value.AsDouble()) : std::nullopt;
                }
                const vela::JsonValue* frame = v.Find("frame");
                const int frameNumber = frame && frame->IsNumber() ? static_cast<int>(frame->AsDouble()) : -1;
                // The frames of the load: up to the one that sent velaSceneLoaded (its timeline
                // line comes after the callback).
                if (timeline && (stage == Stage::Loading || frameNumber == loadedFrame)) {
                    run.worstGapMs = std::max(run.worstGapMs, Ms(line.arrived - lastTimeline));
                    lastTimeline = line.arrived;
                    ++run.frames;
                    continue;
                }
                if (stage == Stage::Loading) {
                    if (callback && callback->IsString() && callback->AsString() == "velaSceneLoadingFailed") {
                        run.failure = "velaSceneLoadingFailed";
                        done = true;
                        break;
                    }
                    if (callback && callback->IsString() && callback->AsString() == "velaSceneLoaded") {
                        run.wallMs = at;
                        loadedFrame = frameNumber;
                        stage = Stage::Loaded;
                    }
                } else if (timeline && (run.phase || ++framesAfterLoaded > 60)) {
                    // The phase line comes when the load ends; a second after it, none will.
                    done = true;
                    break;
                }
            }
            if (done || !open) break;
        }
        if (stage == Stage::Loaded) {
            run.peakAbove = static_cast<double>(host->StatusBytes("VmHWM")) - run.startRss;
            run.sampledAbove = std::max(0.0, peakRss - run.startRss);
            run.ok = run.failure.empty();
        } else if (run.failure.empty()) {
            run.failure = stage == Stage::StartingUp ? "the host did not start" : "no velaSceneLoaded in time";
        }
        host->Write("Close\n");
        host->CloseStdin();
        host->Wait(std::chrono::seconds(10));
        std::ifstream log(o.stderrPath);
        lastHostLog.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        return run;
    }

    // The log's landmarks of a load, by arrival time.
    static void Mark(LoadRun& inout_run, const std::string& in_message, double in_at) {
        auto first = [&](const char* in_name) { inout_run.marks.try_emplace(in_name, in_at); };
        if (in_message.rfind("recipe.json download success", 0) == 0) first("recipe");
        if (in_message.rfind("Asset download success", 0) == 0) {
            first("firstAsset");
            inout_run.marks["lastAsset"] = in_at;
        }
        if (in_message == "Successfully downloaded all recipe assets") first("downloaded");
        if (in_message.rfind("Newest file:", 0) == 0) first("buildStart");
        if (in_message == "Loading Texture...") {
            inout_run.marks["lastTexture"] = in_at;
            ++inout_run.texturesLoaded;
        }
    }
};

Bench* g_bench = nullptr;

// The child's side of FreshProcessDecodeSum: every file of the list ("assetType<TAB>path" per
// line) decoded one after another on this thread, each result kept until all are done, as the
// viewer keeps them for its scene. Prints "decode-ms <sum>"; exit 1 when one fails.
int DecodeAllKept(const char* in_listPath) {
    using kilnworks::recipe::datatypes::SerializedMesh;
    using kilnworks::viewer::scenecomponents::RuntimeTextureLoader;
    std::ifstream list(in_listPath);
    std::vector<std::shared_ptr<vela::Mesh>> meshes;
    std::vector<std::shared_ptr<vela::Texture>> textures;
    double totalMs = 0;
    for (std::string line; std::getline(list, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string type = line.substr(0, tab), path = line.substr(tab + 1);
        const auto start = Clock::now();
        bool ok = false;
        if (type == "mesh") {
            SerializedMesh::LoadMeshFromFile(path, [&](std::shared_ptr<vela::Mesh> in_mesh) {
                ok = in_mesh != nullptr;
                meshes.push_back(std::move(in_mesh));
            });
        } else {
            textures.push_back(RuntimeTextureLoader::LoadPNG(path, type));
            ok = textures.back() != nullptr;
        }
        totalMs += Ms(Clock::now() - start);
        if (!ok) {
            std::fprintf(stderr, "does not decode: %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("decode-ms %.3f\n", totalMs);
    std::fflush(stdout);
    return 0;
}

// The child's side of FirstTouchUsPerPage: maps kTouchBytes of fresh memory and writes one
// byte of every page, one after another, on this thread. Prints "touch-us-per-page <us>".
int TouchFreshMemory() {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0) return 1;
    void* block = ::mmap(nullptr, kTouchBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return 1;
    auto* bytes = static_cast<volatile unsigned char*>(block);
    const std::size_t pages = kTouchBytes / static_cast<std::size_t>(page);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < pages; ++i) bytes[i * static_cast<std::size_t>(page)] = 1;
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ::munmap(block, kTouchBytes);
    std::printf("touch-us-per-page %.4f\n", us / static_cast<double>(pages));
    std::fflush(stdout);
    return 0;
}

// The time to velaSceneLoaded: the wall clock's. The phase line has no field for it (its
// "downloadMs" is a time from ShowGlimpse, its "buildMs" the build's own length, and the wait
// between them is the progress ring's); it is the cross-check of the phases.
double LoadedMs(const LoadRun& in_run) { return in_run.wallMs; }

double WorstFrameMs(const LoadRun& in_run) {
    if (in_run.phase)
        if (auto it = in_run.phase->find("worstFrameMs"); it != in_run.phase->end() && it->second) return *it->second;
    return in_run.worstGapMs;
}

void RunLoads(benchmark::State& state, CpuSetResults& inout_set, bool in_warm) {
    Bench& b = *g_bench;
    const fs::path warmDir = b.runDir / ("warm" + inout_set.suffix);
    for (auto _ : state) {
        fs::path dir = warmDir;
        if (!in_warm) {
            dir = b.runDir / ("cold" + inout_set.suffix);
            fs::remove_all(dir);
        } else if (!fs::exists(warmDir)) {
            state.SkipWithError("no cache from a cold load to start warm from");
            return;
        }
        LoadRun run = b.Load(dir, inout_set.cpus);
        if (!run.ok) {
            std::fprintf(stderr, "load failed: %s\n%s\n", run.failure.c_str(), b.lastHostLog.c_str());
            state.SkipWithError(run.failure.c_str());
            return;
        }
        state.SetIterationTime(LoadedMs(run) / 1e3);
        state.counters["worst_frame_ms"] = WorstFrameMs(run);
        state.counters["peak_MB"] = Mb(run.peakAbove);
        (in_warm ? inout_set.warm : inout_set.cold).push_back(std::move(run));
        if (!in_warm) {
            // The newest cold cache is where the warm loads start.
            fs::remove_all(warmDir);
            fs::rename(dir, warmDir);
        }
    }
}

void RegisterSet(CpuSetResults& inout_set) {
    const std::string name = inout_set.suffix.empty() ? "all_cpus" : "2_cpus";
    benchmark::RegisterBenchmark(("BM_DecodeReference/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const double ms = g_bench->DecodeSum(inout_set);
                                         inout_set.decodeSumMs.push_back(ms);
                                         state.SetIterationTime(ms / 1e3);
                                     }
                                 })
        ->UseManualTime()->Iterations(1)->Repetitions(kDecodeRepetitions)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_DecodeFreshProcess/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const double ms = g_bench->FreshProcessDecodeSum(inout_set);
                                         if (ms <= 0) {
                                             state.SkipWithError("the fresh decoding process failed");
                                             return;
                                         }
                                         inout_set.freshDecodeSumMs.push_back(ms);
                                         state.SetIterationTime(ms / 1e3);
                                     }
                                 })
        ->UseManualTime()->Iterations(1)->Repetitions(kDecodeRepetitions)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_CurlParallel64/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const double ms = g_bench->Curl(inout_set.cpus);
                                         inout_set.curlMs.push_back(ms);
                                         state.SetIterationTime(ms / 1e3);
                                     }
                                 })
        ->UseManualTime()->Iterations(1)->Repetitions(kCurlRepetitions)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_FirstTouch/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) {
                                     for (auto _ : state) {
                                         const double us = g_bench->FirstTouchUsPerPage(inout_set);
                                         if (us <= 0) {
                                             state.SkipWithError("the touching process failed");
                                             return;
                                         }
                                         inout_set.touchUsPerPage.push_back(us);
                                         state.SetIterationTime(us * 1e-6);
                                     }
                                 })
        ->UseManualTime()->Iterations(1)->Repetitions(kDecodeRepetitions)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_ColdLoad/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) { RunLoads(state, inout_set, false); })
        ->UseManualTime()->Iterations(1)->Repetitions(kLoadRepetitions)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_WarmLoad/" + name).c_str(),
                                 [&inout_set](benchmark::State& state) { RunLoads(state, inout_set, true); })
        ->UseManualTime()->Iterations(1)->Repetitions(kLoadRepetitions)->Unit(benchmark::kMillisecond);
}

const char* Verdict(bool in_pass) { return in_pass ? "PASS" : "MISS"; }

std::string PhaseText(const LoadRun& in_run) {
    std::string text;
    if (in_run.phase) {
        text += "phase line:";
        for (const auto& [key, value] : *in_run.phase)
            text += value ? fmt::format(" {} {:.0f}", key, *value) : fmt::format(" {} null", key);
        text += "; ";
    }
    text += "log:";
    for (const char* key : {"recipe", "firstAsset", "lastAsset", "downloaded", "buildStart", "lastTexture"})
        if (auto it = in_run.marks.find(key); it != in_run.marks.end()) text += fmt::format(" {} {:.0f}", key, it->second);
    text += fmt::format(" loaded {:.0f} ms; {} textures loaded", in_run.wallMs, in_run.texturesLoaded);
    return text;
}

// The median run by the time to velaSceneLoaded.
const LoadRun* MedianRun(const std::vector<LoadRun>& in_runs) {
    if (in_runs.empty()) return nullptr;
    std::vector<const LoadRun*> order;
    for (const LoadRun& r : in_runs) order.push_back(&r);
    std::sort(order.begin(), order.end(), [](const LoadRun* a, const LoadRun* b) { return LoadedMs(*a) < LoadedMs(*b); });
    return order[order.size() / 2];
}

void PrintGoals(const CpuSetResults& in_set) {
    const int cpus = static_cast<int>(in_set.cpus.size());
    const int threads = in_set.decodeThreads > 0 ? in_set.decodeThreads : std::max(1, cpus - 1);
    const double decode = Median(in_set.decodeSumMs), curl = Median(in_set.curlMs);
    std::printf("\n== %d CPUs, D = %d decoding threads (the viewer's pool on them)\n", cpus, threads);
    if (!in_set.touchUsPerPage.empty()) {
        const auto [least, most] = std::minmax_element(in_set.touchUsPerPage.begin(), in_set.touchUsPerPage.end());
        std::printf("host memory state (not a goal): first touch of fresh memory %.2f us per page (%zu MB one page at a "
                    "time in a fresh process, median of %zu processes, %.2f-%.2f)\n",
                    Median(in_set.touchUsPerPage), kTouchBytes >> 20, in_set.touchUsPerPage.size(), *least, *most);
    }
    std::printf("references: decode sum %.0f ms (/D = %.0f ms), curl --parallel-max 64 %.0f ms%s; decoded assets %.0f MB\n",
                decode, decode / threads, curl, g_bench->curlFailed ? " (curl failed)" : "", Mb(in_set.decodedBytes));
    if (!in_set.slowestDecodes.empty()) {
        double meshes = 0, png = 0, jpeg = 0, meshBytes = 0, pngBytes = 0, jpegBytes = 0;
        for (const auto& [path, ms] : in_set.slowestDecodes)
            (path.ends_with(".rmesh") ? meshes : path.ends_with(".png") ? png : jpeg) += ms;
        for (const auto& a : g_bench->glimpse.assets)
            (a.path.ends_with(".rmesh") ? meshBytes : a.path.ends_with(".png") ? pngBytes : jpegBytes) +=
                static_cast<double>(a.fileBytes);
        // Per megabyte of file: what the decode-ahead's cost estimate weighs the kinds by.
        auto perMb = [](double in_ms, double in_bytes) { return in_bytes > 0 ? in_ms / Mb(in_bytes) : 0.0; };
        std::printf("decode sum by kind: meshes %.0f ms (%.1f ms/MB), PNG %.0f ms (%.1f ms/MB), JPEG %.0f ms (%.1f ms/MB); "
                    "slowest %s %.0f ms\n",
                    meshes, perMb(meshes, meshBytes), png, perMb(png, pngBytes), jpeg, perMb(jpeg, jpegBytes),
                    in_set.slowestDecodes.front().first.c_str(), in_set.slowestDecodes.front().second);
    }
    if (!in_set.meshOneThreadMs.empty()) {
        // A mesh timed alone has the reader's helper threads to itself; in a load every
        // decoding thread is busy and a mesh mostly reads on its own thread.
        const double helped = Median(in_set.meshHelpedMs), oneThread = Median(in_set.meshOneThreadMs);
        const double sum = decode - helped + oneThread;
        std::printf("for comparison (not a goal's floor): meshes read one thread each %.0f ms (with helpers %.0f ms); "
                    "decode sum so %.0f ms (/D = %.0f ms)\n",
                    oneThread, helped, sum, sum / threads);
    }
    if (!in_set.freshDecodeSumMs.empty()) {
        const double fresh = Median(in_set.freshDecodeSumMs);
        std::printf("for comparison (not a goal's floor): decode sum in a fresh process keeping every asset %.0f ms "
                    "(/D = %.0f ms; median of %zu processes), %.2fx the reference's %.0f ms\n",
                    fresh, fresh / threads, in_set.freshDecodeSumMs.size(), decode > 0 ? fresh / decode : 0.0, decode);
    }
    const LoadRun* cold = MedianRun(in_set.cold);
    const LoadRun* warm = MedianRun(in_set.warm);
    for (const auto& [label, runs] : {std::pair{"cold", &in_set.cold}, std::pair{"warm", &in_set.warm}})
        for (const LoadRun& r : *runs)
            std::printf("%s load: %.0f ms to velaSceneLoaded, %d frames, worst frame %s%.1f ms by the wall-clock gap, "
                        "start-up RSS %.0f MB, peak above it %.0f MB (sampled %.0f MB); %s\n",
                        label, LoadedMs(r), r.frames,
                        r.phase ? fmt::format("{:.1f} ms by the phase line, ", WorstFrameMs(r)).c_str() : "",
                        r.worstGapMs, Mb(r.startRss), Mb(r.peakAbove), Mb(r.sampledAbove), PhaseText(r).c_str());
    // The phases by the log's landmarks, medians over the loads: when the recipe, the last
    // asset and the download were done, when the build started (after the progress ring has
    // filled) and when the scene was loaded, in ms from ShowGlimpse.
    for (const auto& [label, runs] : {std::pair{"cold", &in_set.cold}, std::pair{"warm", &in_set.warm}}) {
        if (runs->empty()) continue;
        std::string text;
        for (const char* key : {"recipe", "lastAsset", "downloaded", "buildStart"}) {
            std::vector<double> values;
            for (const LoadRun& r : *runs)
                if (auto it = r.marks.find(key); it != r.marks.end()) values.push_back(it->second);
            if (!values.empty()) text += fmt::format(" {} {:.0f},", key, Median(values));
        }
        std::vector<double> loaded, build;
        for (const LoadRun& r : *runs) {
            loaded.push_back(r.wallMs);
            if (auto it = r.marks.find("buildStart"); it != r.marks.end()) build.push_back(r.wallMs - it->second);
        }
        std::printf("%s phases by the log (median ms from ShowGlimpse):%s loaded %.0f; build %.0f ms\n", label,
                    text.c_str(), Median(loaded), Median(build));
        std::string phase;
        for (const char* key : {"recipeMs", "downloadMs", "decodeMs", "decodeCpuMs", "buildMs", "worstFrameMs"}) {
            std::vector<double> values;
            for (const LoadRun& r : *runs)
                if (r.phase)
                    if (auto it = r.phase->find(key); it != r.phase->end() && it->second) values.push_back(*it->second);
            if (!values.empty()) phase += fmt::format(" {} {:.0f},", key, Median(values));
        }
        if (!phase.empty()) {
            phase.pop_back();
            std::printf("%s phases by the phase line (medians):%s\n", label, phase.c_str());
        }
    }
    const std::string& s = in_set.suffix;
    const double coldFloor = std::max(curl, decode / threads), warmFloor = decode / threads;
    if (cold && coldFloor > 0) {
        const double ratio = LoadedMs(*cold) / coldFloor;
        std::printf("GOAL load_cold_vs_floor%s: %.2fx (%.0f ms vs floor %.0f ms) (goal <= 1.50x) %s\n", s.c_str(), ratio,
                    LoadedMs(*cold), coldFloor, Verdict(ratio <= 1.5 && !g_bench->curlFailed));
    } else {
        std::printf("GOAL load_cold_vs_floor%s: not measured (goal <= 1.50x) MISS\n", s.c_str());
    }
    if (warm && warmFloor > 0) {
        const double ratio = LoadedMs(*warm) / warmFloor;
        std::printf("GOAL load_warm_vs_floor%s: %.2fx (%.0f ms vs floor %.0f ms) (goal <= 1.50x) %s\n", s.c_str(), ratio,
                    LoadedMs(*warm), warmFloor, Verdict(ratio <= 1.5));
    } else {
        std::printf("GOAL load_warm_vs_floor%s: not measured (goal <= 1.50x) MISS\n", s.c_str());
    }
    double worst = 0, peak = 0;
    bool fromPhase = true;
    for (const auto* runs : {&in_set.cold, &in_set.warm})
        for (const LoadRun& r : *runs) {
            worst = std::max(worst, WorstFrameMs(r));
            peak = std::max(peak, r.peakAbove);
            fromPhase = fromPhase && r.phase && r.phase->count("worstFrameMs");
        }
    if (cold || warm) {
        std::printf("GOAL load_worst_frame_ms%s: %.1f ms (%s, worst of all loads) (goal <= 50 ms) %s\n", s.c_str(), worst,
                    fromPhase ? "the phase line's worstFrameMs" : "wall-clock gap between frame lines", Verdict(worst <= 50));
        if (in_set.decodedBytes > 0) {
            const double ratio = peak / in_set.decodedBytes;
            std::printf("GOAL load_peak_memory%s: %.2fx (%.0f MB above start-up vs %.0f MB decoded) (goal <= 1.50x) %s\n",
                        s.c_str(), ratio, Mb(peak), Mb(in_set.decodedBytes), Verdict(ratio <= 1.5));
        } else {
            std::printf("GOAL load_peak_memory%s: not measured (no decode reference) (goal <= 1.50x) MISS\n", s.c_str());
        }
    } else {
        std::printf("GOAL load_worst_frame_ms%s: not measured (goal <= 50 ms) MISS\n", s.c_str());
        std::printf("GOAL load_peak_memory%s: not measured (goal <= 1.50x) MISS\n", s.c_str());
    }
}

fs::path ExecutableDir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    // A child that ends early must not end this program through its pipe.
    ::signal(SIGPIPE, SIG_IGN);
    vela::Logger::Default().SetStderrEnabled(false);
    if (argc == 3 && std::string_view(argv[1]) == kDecodeChildFlag) return DecodeAllKept(argv[2]);
    if (argc == 2 && std::string_view(argv[1]) == kTouchChildFlag) return TouchFreshMemory();
    benchmark::Initialize(&argc, argv);

    Bench bench;
    g_bench = &bench;
    bench.buildDir = ExecutableDir();
    bench.allCpus = glimpse::bench::AllowedCpus();
    bench.twoCpus.assign(bench.allCpus.begin(), bench.allCpus.begin() + std::min<std::size_t>(2, bench.allCpus.size()));
    if (bench.allCpus.size() >= 4) bench.otherCpus.assign(bench.allCpus.begin() + 2, bench.allCpus.end());
    bench.runDir = fs::temp_directory_path() / fmt::format("glimpse-bench-load-{}", ::getpid());
    fs::create_directories(bench.runDir);
    int status = 0;
    try {
        bench.glimpse = glimpse::bench::MakeHeavyGlimpse(bench.buildDir / "bench-load" / "heavy",
                                                         std::max(1, static_cast<int>(bench.allCpus.size()) - 1));
        std::uintmax_t total = bench.glimpse.recipeBytes, meshes = 0, png = 0, jpeg = 0;
        for (const auto& a : bench.glimpse.assets) {
            total += a.fileBytes;
            (a.path.ends_with(".rmesh") ? meshes : a.path.ends_with(".png") ? png : jpeg) += a.fileBytes;
        }
        std::printf("heavy glimpse %s%s: %zu files, %.1f MB (meshes %.1f MB, PNG %.1f MB, JPEG %.1f MB, recipe %.3f MB)\n",
                    bench.glimpse.folder.c_str(),
                    bench.glimpse.secondsToMake > 0 ? fmt::format(" (made in {:.1f} s)", bench.glimpse.secondsToMake).c_str() : "",
                    bench.glimpse.assets.size() + 1, Mb(static_cast<double>(total)), Mb(static_cast<double>(meshes)),
                    Mb(static_cast<double>(png)), Mb(static_cast<double>(jpeg)), Mb(static_cast<double>(bench.glimpse.recipeBytes)));
        glimpse::bench::PinThisThread(bench.otherCpus);
        bench.StartServer();
        std::printf("served at %s\n", bench.root.c_str());
        std::fflush(stdout);

        bench.sets.resize(2);
        bench.sets[0].cpus = bench.allCpus;
        bench.sets[1].cpus = bench.twoCpus;
        bench.sets[1].suffix = "_2cpu";
        for (CpuSetResults& set : bench.sets) RegisterSet(set);
        benchmark::RunSpecifiedBenchmarks();
        for (const CpuSetResults& set : bench.sets) PrintGoals(set);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_load: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    bench.server.reset();
    std::error_code ec;
    fs::remove_all(bench.runDir, ec);
    std::fflush(stdout);
    return status;
}
