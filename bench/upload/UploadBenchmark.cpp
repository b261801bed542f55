// bench_upload: a glimpse of large textures and meshes (16 textures of 2048x2048, half PNG and
// half JPEG, photo-like noise; 4 displaced-grid meshes of 100,000 vertices, compressed; 16
// textured mesh nodes), shown by `glimpse render` with a few frames. While the glimpse loads,
// the renderer makes the GPU copies a few per frame within the upload budget; `glimpse render`
// logs the worst loading frame's upload time, which this benchmark reads. It also loads the
// bundled showcase (1280x720, as `make run`), whose scene has many shader variants and draw
// states to make during the load, and reads the phase line's worstFrameMs of each load.
//
// The glimpse is generated once into the build folder (bench_upload_data/) and reused.
//
// GOAL load_upload_frame_ms: no loading frame spends more than uploadBudgetMs + 2 ms on uploads.
// GOAL load_worst_frame_ms_render: the phase line's worstFrameMs (the longest main-thread frame
//   from the ShowGlimpse to the first frame drawn) of the showcase's loads, <= 50 ms. The large
//   glimpse's own figure is printed beside it: its frames take far longer than 50 ms to draw
//   on a software rasteriser, so it is not part of the goal. Printed too, not part of the goal:
//   a showcase load at 640x360 (where a drawn frame costs far less than 50 ms even on few
//   cores, so the loading frames show), and one with the driver's shader cache empty, where
//   the rasteriser builds each draw state's code at its first draw, 100-400 ms a draw, in one
//   call that cannot be split.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <turbojpeg.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/io/ImageEncoder.h"
#include "platform/render/Mesh.h"
#include "recipe/SerializedMesh.h"

namespace fs = std::filesystem;
using kilnworks::recipe::datatypes::SerializedMesh;

namespace {

constexpr int kTextures = 16;
constexpr int kTextureSize = 2048;
constexpr int kMeshes = 4;
constexpr int kGridSide = 317;  // about 100,000 vertices
constexpr const char* kVersion = "v1";

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path GlimpseDir() { return BuildDir() / "bench_upload_data" / kVersion; }

// Smooth value noise over a few octaves with a fine grain on top: compresses about as a photo
// does, unlike plain random pixels.
std::vector<std::uint8_t> NoiseImage(unsigned in_seed) {
    std::mt19937 rng(in_seed);
    std::uniform_real_distribution<float> unit(0, 1);
    constexpr int kCells = 33;
    std::vector<float> lattice(kCells * kCells * 3);
    for (float& v : lattice) v = unit(rng);
    auto sample = [&](float x, float y, int c, int scale) {
        const float fx = x * static_cast<float>(scale), fy = y * static_cast<float>(scale);
        const int ix = static_cast<int>(fx) % (kCells - 1), iy = static_cast<int>(fy) % (kCells - 1);
        const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
        auto at = [&](int i, int j) { return lattice[static_cast<std::size_t>(((j * kCells) + i) * 3 + c)]; };
        const float a = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * tx;
        const float b = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * tx;
        return a + (b - a) * ty;
    };
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kTextureSize) * kTextureSize * 4);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kTextureSize; ++y)
        for (int x = 0; x < kTextureSize; ++x) {
            const float u = static_cast<float>(x) / kTextureSize, v = static_cast<float>(y) / kTextureSize;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * kTextureSize + static_cast<std::size_t>(x)) * 4];
            for (int c = 0; c < 3; ++c) {
                const float value = 0.55f * sample(u, v, c, 4) + 0.3f * sample(u, v, c, 16) + 0.15f * sample(u, v, c, 32);
                p[c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(value * 255.0f) + grain(rng), 0, 255));
            }
            p[3] = 255;
        }
    return rgba;
}

bool WriteJpeg(const fs::path& in_path, const std::vector<std::uint8_t>& in_rgba) {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool ok = tjCompress2(handle, in_rgba.data(), kTextureSize, 0, kTextureSize, TJPF_RGBA, &buffer, &size,
                                TJSAMP_420, 90, 0) == 0;
    if (ok) std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    tjFree(buffer);
    tjDestroy(handle);
    return ok;
}

// A side x side grid lifted by waves, with normals, tangents and uv; its compressed record.
std::string GridMeshText(int in_index) {
    const int side = kGridSide;
    const auto n = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<vela::Vector3> v(n), nn(n);
    std::vector<vela::Vector4> t(n);
    std::vector<vela::Vector2> uv(n);
    const float phase = 0.7f * static_cast<float>(in_index);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(side - 1);
            const float w = static_cast<float>(j) / static_cast<float>(side - 1);
            const float x = -1 + 2 * u, z = -1 + 2 * w;
            const float h = 0.08f * std::sin(6.0f * x + phase) * std::cos(5.0f * z);
            const float dx = 0.48f * std::cos(6.0f * x + phase) * std::cos(5.0f * z);
            const float dz = -0.4f * std::sin(6.0f * x + phase) * std::sin(5.0f * z);
            const float len = std::sqrt(dx * dx + 1 + dz * dz);
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(side) + static_cast<std::size_t>(i);
            v[k] = {x, h, z};
            nn[k] = {-dx / len, 1 / len, -dz / len};
            t[k] = {1, 0, 0, 1};
            uv[k] = {u, w};
        }
    std::vector<std::int32_t> tri;
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const std::int32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            tri.insert(tri.end(), {a, c, b, b, c, d});
        }
    auto mesh = vela::CreateAsset<vela::Mesh>(fmt::format("Grid{}", in_index));
    mesh->SetVertices(std::move(v));
    mesh->SetNormals(std::move(nn));
    mesh->SetTangents(std::move(t));
    mesh->SetUv(std::move(uv));
    mesh->SetTriangles(std::move(tri));
    return SerializedMesh::SerializeToJson(*mesh);
}

std::string Guid(int in_kind, int in_index) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", in_kind, in_index); }

std::string RecipeText() {
    std::string assets, materials, meshes;
    for (int i = 0; i < kTextures; ++i) {
        assets += fmt::format(R"({{"guid": "{}", "path": "texture{}.{}", "storageType": "File", "assetType": "image"}},)",
                              Guid(1, i), i, i % 2 ? "jpg" : "png");
        materials += fmt::format(
            R"({}{{"guid": "{}", "name": "Material{}", "parameters": {{"textures": [{{"name": "_BaseMap", "value": "{}"}}], "floats": [], "vectors": []}}}})",
            i ? ", " : "", Guid(2, i), i, Guid(1, i));
    }
    for (int i = 0; i < kMeshes; ++i)
        assets += fmt::format(R"({{"guid": "{}", "path": "grid{}.rmesh", "storageType": "File", "assetType": "mesh"}}{})",
                              Guid(3, i), i, i + 1 < kMeshes ? "," : "");
    for (int i = 0; i < kTextures; ++i) {
        const float x = static_cast<float>(i % 4) * 2.2f - 3.3f, z = static_cast<float>(i / 4) * 2.2f;
        meshes += fmt::format(
            R"({}{{"name": "Tile{}", "id": {}, "parentId": -1, "position": {{"x": {}, "y": 0, "z": {}}}, "scale": {{"x": 1, "y": 1, "z": 1}}, "rotation": {{"x": 0, "y": 0, "z": 0, "w": 1}}, "meshAsset": "{}", "mesh": "Grid{}", "materials": ["{}"], "renderingLayerMask": 1, "castShadows": true}})",
            i ? ", " : "", i, 100 + i, x, z, Guid(3, i % kMeshes), i % kMeshes, Guid(2, i));
    }
    return fmt::format(R"({{"version": 4,
 "sceneObjects": {{
  "basicNodes": [],
  "meshes": [{}],
  "skinnedMeshes": [],
  "lights": [{{"name": "Sun", "id": 20, "parentId": -1, "position": {{"x": 0, "y": 10, "z": 0}}, "scale": {{"x": 1, "y": 1, "z": 1}}, "rotation": {{"x": 0.4082483, "y": -0.4082483, "z": 0.1691942, "w": 0.8001031}}, "type": "directional", "colour": {{"r": 1, "g": 1, "b": 1, "a": 1}}, "intensity": 1.2, "useShadowMap": true, "shadowMapResolution": 2048, "shadowMapNearPlane": 0.2, "indirectMultiplier": 1}}],
  "cameras": [{{"name": "Main Camera", "id": 30, "parentId": -1, "position": {{"x": 0, "y": 5, "z": -6}}, "scale": {{"x": 1, "y": 1, "z": 1}}, "rotation": {{"x": 0.3007058, "y": 0, "z": 0, "w": 0.953717}}, "fieldOfView": 50, "nearClipPlane": 0.1, "farClipPlane": 100}}],
  "reflectionProbes": []
 }},
 "materials": [{}],
 "animations": [],
 "glassMultiPanels": [],
 "assets": [{}]
}}
)",
                       meshes, materials, assets);
}

// Writes the glimpse unless it is there (a finished folder has its recipe, written last).
bool EnsureGlimpse() {
    const fs::path dir = GlimpseDir();
    if (fs::exists(dir / "recipe_default.json")) return true;
    fs::create_directories(dir / "assets");
    std::fprintf(stderr, "generating the glimpse in %s (once)...\n", dir.c_str());
    for (int i = 0; i < kTextures; ++i) {
        const std::vector<std::uint8_t> rgba = NoiseImage(static_cast<unsigned>(1000 + i));
        const fs::path path = dir / "assets" / fmt::format("texture{}.{}", i, i % 2 ? "jpg" : "png");
        if (i % 2 ? !WriteJpeg(path, rgba) : !vela::ImageEncoder::WritePng(path, rgba, kTextureSize, kTextureSize))
            return false;
    }
    for (int i = 0; i < kMeshes; ++i) {
        const std::string text = GridMeshText(i);
        std::ofstream(dir / "assets" / fmt::format("grid{}.rmesh", i), std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    std::ofstream(dir / "recipe_default.json", std::ios::binary) << RecipeText();
    return true;
}

struct RenderRun {
    bool ok = false;
    double loadSeconds = 0;  // the whole run: load and the few frames
    double worstMs = 0, budgetMs = 0, firstFrameMs = 0;
    double worstFrameMs = 0, msPerFrame = 0;  // the phase line's worstFrameMs; the frames drawn
    double worstFrameLongestMs = 0;  // its longest single upload or step
    int frames = 0, uploads = 0;
    std::string log;
};

// `glimpse render` on a glimpse (a fresh asset cache each time) with its stdout and stderr read
// back. in_shaderCache: the driver's shader cache folder to use (empty: the user's own).
RenderRun Render(const fs::path& in_root = GlimpseDir(), const std::string& in_size = "640x360",
                 const fs::path& in_shaderCache = {}) {
    RenderRun run;
    const fs::path out = fs::temp_directory_path() / fmt::format("glimpse-bench-upload-{}", ::getpid());
    const fs::path logPath = out.string() + ".log", stdoutPath = out.string() + ".out";
    const std::string environment =
        in_shaderCache.empty() ? std::string() : fmt::format("MESA_SHADER_CACHE_DIR='{}' ", in_shaderCache.string());
    const std::string command =
        fmt::format("{}'{}' render '{}' --out '{}' --size {} --seconds 0.1 --data-dir '{}' > '{}' 2> '{}'", environment,
                    (BuildDir() / "glimpse").string(), in_root.string(), out.string(), in_size,
                    (out.string() + "-data"), stdoutPath.string(), logPath.string());
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    run.loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string output;
    {
        std::ifstream in(logPath);
        run.log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream stdoutIn(stdoutPath);
        output.assign(std::istreambuf_iterator<char>(stdoutIn), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::remove_all(out.string() + "-data", ec);
    fs::remove(logPath, ec);
    fs::remove(stdoutPath, ec);
    static const std::regex phase(R"("worstFrameMs":([0-9.]+))"), mean(R"("meanMsPerFrame":([0-9.]+))");
    std::smatch p;
    if (std::regex_search(output, p, phase)) run.worstFrameMs = std::stod(p[1]);
    else return run;
    if (std::regex_search(output, p, mean)) run.msPerFrame = std::stod(p[1]);
    static const std::regex line(
        R"(Uploads: worst loading frame ([0-9.]+) ms \(budget ([0-9.]+) ms\) over ([0-9]+) frames; ([0-9]+) uploads; first frame after loading ([0-9.]+) ms; longest single upload of the worst frame ([0-9.]+) ms)");
    std::smatch m;
    if (status != 0 || !std::regex_search(run.log, m, line)) return run;
    run.worstMs = std::stod(m[1]);
    run.budgetMs = std::stod(m[2]);
    run.frames = std::stoi(m[3]);
    run.uploads = std::stoi(m[4]);
    run.firstFrameMs = std::stod(m[5]);
    run.worstFrameLongestMs = std::stod(m[6]);
    run.ok = true;
    return run;
}

RenderRun g_worst;
RenderRun g_worstFrame;  // the large glimpse's load with the longest frame
RenderRun g_showcaseWorst, g_showcaseCold, g_showcaseSmall;

void BM_RenderLoad(benchmark::State& state) {
    if (!EnsureGlimpse()) {
        state.SkipWithError("the glimpse cannot be generated");
        return;
    }
    for (auto _ : state) {
        const RenderRun run = Render();
        if (!run.ok) {
            std::fprintf(stderr, "%s\n", run.log.c_str());
            state.SkipWithError("glimpse render failed");
            return;
        }
        state.SetIterationTime(run.loadSeconds);
        if (!g_worst.ok || run.worstMs > g_worst.worstMs) g_worst = run;
        if (!g_worstFrame.ok || run.worstFrameMs > g_worstFrame.worstFrameMs) g_worstFrame = run;
    }
    state.counters["worst_upload_ms"] = g_worst.worstMs;
    state.counters["loading_frames"] = g_worst.frames;
    state.counters["uploads"] = g_worst.uploads;
    state.counters["first_frame_upload_ms"] = g_worst.firstFrameMs;
}
BENCHMARK(BM_RenderLoad)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The showcase as `make run` renders it, with the driver's shader cache as it is (the first
// load fills it when it is empty; that load is left out), and once more with an empty one.
void BM_ShowcaseLoad(benchmark::State& state) {
    const fs::path showcase = fs::path(GLIMPSE_SOURCE_DIR) / "examples" / "showcase";
    const fs::path coldCache = fs::temp_directory_path() / fmt::format("glimpse-bench-upload-{}-shaders", ::getpid());
    auto failed = [&](const RenderRun& in_run) {
        if (in_run.ok) return false;
        std::fprintf(stderr, "%s\n", in_run.log.c_str());
        state.SkipWithError("glimpse render of the showcase failed");
        return true;
    };
    if (failed(Render(showcase, "1280x720"))) return;
    for (auto _ : state) {
        const RenderRun run = Render(showcase, "1280x720");
        if (failed(run)) return;
        state.SetIterationTime(run.loadSeconds);
        if (!g_showcaseWorst.ok || run.worstFrameMs > g_showcaseWorst.worstFrameMs) g_showcaseWorst = run;
    }
    // At a quarter of the pixels a drawn frame costs far less: the loading frames show through.
    g_showcaseSmall = Render(showcase, "640x360");
    std::error_code ec;
    fs::remove_all(coldCache, ec);
    g_showcaseCold = Render(showcase, "1280x720", coldCache);
    fs::remove_all(coldCache, ec);
    state.counters["worst_frame_ms"] = g_showcaseWorst.worstFrameMs;
    state.counters["ms_per_frame"] = g_showcaseWorst.msPerFrame;
}
BENCHMARK(BM_ShowcaseLoad)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        vela::LogCapture quiet(true);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    if (!g_worst.ok || !g_showcaseWorst.ok) return 1;
    std::printf("\nloading frames %d, uploads %d, worst loading frame %.2f ms (its longest single upload %.2f ms), "
                "first frame after loading %.2f ms\n",
                g_worst.frames, g_worst.uploads, g_worst.worstMs, g_worst.worstFrameLongestMs, g_worst.firstFrameMs);
    const double limit = g_worst.budgetMs + 2.0;
    std::printf("large glimpse (640x360): worstFrameMs %.2f ms, its frames drawn in %.2f ms each (not part of the goal)\n",
                g_worstFrame.worstFrameMs, g_worstFrame.msPerFrame);
    std::printf("showcase (1280x720): worstFrameMs %.2f ms, frames drawn in %.2f ms each; with an empty shader cache: %s\n",
                g_showcaseWorst.worstFrameMs, g_showcaseWorst.msPerFrame,
                g_showcaseCold.ok ? fmt::format("worstFrameMs {:.2f} ms (not part of the goal)", g_showcaseCold.worstFrameMs).c_str()
                                  : "failed");
    if (g_showcaseSmall.ok)
        std::printf("showcase (640x360): worstFrameMs %.2f ms, frames drawn in %.2f ms each (not part of the goal)\n",
                    g_showcaseSmall.worstFrameMs, g_showcaseSmall.msPerFrame);
    std::printf("GOAL load_upload_frame_ms: %.2f ms (goal <= %.1f ms, budget + 2) %s\n", g_worst.worstMs, limit,
                g_worst.worstMs <= limit ? "PASS" : "MISS");
    std::printf("GOAL load_worst_frame_ms_render: %.2f ms (the phase line's worstFrameMs through glimpse render, worst of the "
                "loads) (goal <= 50 ms) %s\n",
                g_showcaseWorst.worstFrameMs, g_showcaseWorst.worstFrameMs <= 50 ? "PASS" : "MISS");
    return 0;
}
