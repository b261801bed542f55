// bench_mesh_decode: compressed ".rmesh" files (all streams, skinned, indented as the writer
// writes them) from file bytes to an engine mesh, by two pipelines side by side:
//   streaming:    SerializedMesh::LoadMeshFromFile (base64 -> inflate -> SAX in pieces)
//   whole-buffer: file read whole, DOM of the outer record, base64 whole, inflate whole into
//                 one buffer, DOM of the inner text, copied into vectors, then the mesh.
// Every decode runs in its own forked child, so that its peak memory (ru_maxrss minus the
// child's start-up value) is its own; the child reports time, peak and a checksum of the
// decoded streams (the pipelines must agree bit for bit).
//
// Files are generated once into $MESH_BENCH_DIR (default: <tmp>/glimpse_bench_mesh_decode;
// compressing at the optimal level is slow) and reused.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "platform/core/Log.h"
#include "platform/io/MeshStreamReader.h"
#include "platform/render/Mesh.h"
#include "recipe/Compressor.h"
#include "recipe/SerializedMesh.h"
#include "../tests/recipe/SerializedMeshTestData.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::InChild;
using benchsupport::MaxRssKb;
using kilnworks::recipe::datatypes::Compressor;
using kilnworks::recipe::datatypes::SerializedMesh;

constexpr int kBones = 64;

fs::path DataDir() {
    const char* env = std::getenv("MESH_BENCH_DIR");
    return env ? fs::path(env) : fs::temp_directory_path() / "glimpse_bench_mesh_decode";
}

// Kinds of mesh: a skinned mesh with every stream and random values, and a displaced grid
// (positions, normals, tangents, uv of a smooth height field), shaped as real exports are.
enum Kind { kSkinned = 0, kGrid = 1 };

fs::path MeshFile(int in_vertices, int in_kind = kSkinned) {
    return DataDir() / fmt::format("{}_{}_v1.rmesh", in_kind == kGrid ? "grid" : "skinned", in_vertices);
}

// A skinned mesh with every stream and two sub-meshes; values with many mantissa bits, as
// real meshes have.
std::shared_ptr<vela::Mesh> MakeMesh(int in_vertices) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(-2, 2), unit(-1, 1), tex(0, 1);
    const auto n = static_cast<std::size_t>(in_vertices);
    std::vector<vela::Vector3> v(n), nn(n);
    std::vector<vela::Vector4> t(n);
    std::vector<vela::Vector2> uv(n), uv2(n);
    std::vector<vela::Color> c(n);
    std::vector<vela::BoneWeight> bw(n);
    std::uniform_int_distribution<int> bone(0, kBones - 1);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = {pos(rng), pos(rng), pos(rng)};
        nn[i] = {unit(rng), unit(rng), unit(rng)};
        t[i] = {unit(rng), unit(rng), unit(rng), 1};
        uv[i] = {tex(rng), tex(rng)};
        uv2[i] = {tex(rng), tex(rng)};
        c[i] = {tex(rng), tex(rng), tex(rng), 1};
        const float w0 = tex(rng), w1 = (1 - w0) * tex(rng);
        bw[i] = {w0, w1, 1 - w0 - w1, 0, bone(rng), bone(rng), bone(rng), 0};
    }
    // A grid-like index list: about two triangles per vertex, local indices.
    std::vector<std::int32_t> tri;
    tri.reserve(n * 6);
    for (std::size_t i = 0; i + 2 < n; ++i) {
        const auto a = static_cast<std::int32_t>(i);
        tri.insert(tri.end(), {a, a + 1, a + 2, a + 2, a + 1, a});
    }
    std::vector<vela::Matrix4x4> bp(kBones);
    for (auto& m : bp)
        for (auto& row : m.m)
            for (float& e : row) e = unit(rng);
    auto mesh = vela::CreateAsset<vela::Mesh>("bench");
    mesh->SetVertices(std::move(v));
    mesh->SetNormals(std::move(nn));
    mesh->SetTangents(std::move(t));
    mesh->SetUv(std::move(uv));
    mesh->SetUv2(std::move(uv2));
    mesh->SetColors(std::move(c));
    const auto half = static_cast<std::int32_t>(tri.size() / 6 * 3);
    const auto total = static_cast<std::int32_t>(tri.size());
    mesh->SetTriangles(std::move(tri));
    mesh->SetBindposes(std::move(bp));
    mesh->SetBoneWeights(std::move(bw));
    mesh->SetSubMeshCount(2);
    mesh->SetSubMesh(0, vela::SubMeshDescriptor(0, half));
    mesh->SetSubMesh(1, vela::SubMeshDescriptor(half, total - half));
    return mesh;
}

// A side x side grid (side = sqrt of the vertex count) over [-5, 5]^2, lifted by a sum of
// waves, with analytic normals and tangents.
std::shared_ptr<vela::Mesh> MakeGridMesh(int in_vertices) {
    const int side = std::max(2, static_cast<int>(std::lround(std::sqrt(static_cast<double>(in_vertices)))));
    const auto n = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::vector<vela::Vector3> v(n), nn(n);
    std::vector<vela::Vector4> t(n);
    std::vector<vela::Vector2> uv(n);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float u = static_cast<float>(i) / static_cast<float>(side - 1);
            const float w = static_cast<float>(j) / static_cast<float>(side - 1);
            const float x = -5 + 10 * u, z = -5 + 10 * w;
            const float h = 0.4f * std::sin(1.3f * x) * std::cos(0.9f * z) + 0.15f * std::sin(3.1f * x + 2.2f * z);
            const float dx = 0.4f * 1.3f * std::cos(1.3f * x) * std::cos(0.9f * z) + 0.15f * 3.1f * std::cos(3.1f * x + 2.2f * z);
            const float dz = -0.4f * 0.9f * std::sin(1.3f * x) * std::sin(0.9f * z) + 0.15f * 2.2f * std::cos(3.1f * x + 2.2f * z);
            const float len = std::sqrt(dx * dx + 1 + dz * dz);
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(side) + static_cast<std::size_t>(i);
            v[k] = {x, h, z};
            nn[k] = {-dx / len, 1 / len, -dz / len};
            const float tl = std::sqrt(1 + dx * dx);
            t[k] = {1 / tl, dx / tl, 0, 1};
            uv[k] = {u, w};
        }
    std::vector<std::int32_t> tri;
    tri.reserve(static_cast<std::size_t>(side - 1) * static_cast<std::size_t>(side - 1) * 6);
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            const std::int32_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            tri.insert(tri.end(), {a, c, b, b, c, d});
        }
    auto mesh = vela::CreateAsset<vela::Mesh>("grid");
    mesh->SetVertices(std::move(v));
    mesh->SetNormals(std::move(nn));
    mesh->SetTangents(std::move(t));
    mesh->SetUv(std::move(uv));
    mesh->SetTriangles(std::move(tri));
    return mesh;
}

void EnsureFile(int in_vertices, int in_kind) {
    const fs::path path = MeshFile(in_vertices, in_kind);
    if (fs::exists(path)) return;
    fs::create_directories(DataDir());
    std::fprintf(stderr, "generating %s (compressing at the optimal level, once)...\n", path.c_str());
    InChild([&] {
        const std::string text = SerializedMesh::SerializeToJson(in_kind == kGrid ? *MakeGridMesh(in_vertices) : *MakeMesh(in_vertices));
        const fs::path temp = path.string() + ".tmp";
        std::ofstream(temp, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        fs::rename(temp, path);
        return std::string();
    });
}

std::uint64_t Checksum(const vela::Mesh& m) {
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&h](const auto& v) {
        const auto* p = reinterpret_cast<const unsigned char*>(v.data());
        for (std::size_t i = 0; i < v.size() * sizeof(v[0]); ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    add(m.Vertices());
    add(m.Normals());
    add(m.Tangents());
    add(m.Uv());
    add(m.Uv2());
    add(m.Colors());
    add(m.Triangles());
    add(m.Bindposes());
    add(m.BoneWeights());
    add(m.SubMeshes());
    return h;
}

std::shared_ptr<vela::Mesh> DecodeStreaming(const fs::path& in_path) {
    std::shared_ptr<vela::Mesh> mesh;
    SerializedMesh::LoadMeshFromFile(in_path, [&](std::shared_ptr<vela::Mesh> m) { mesh = std::move(m); });
    return mesh;
}

// Every stream a record holds, as the reader tests hold them.
using Record = meshtest::Streams;

std::shared_ptr<vela::Mesh> DecodeWhole(const fs::path& in_path) {
    std::string file;
    {
        std::ifstream in(in_path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        file = ss.str();
    }
    Record outer;
    vela::ReadMeshRecordWhole(file, outer.Targets());
    file = std::string();
    Record r;
    vela::ReadCompressedMeshRecordWhole(outer.compressedData.value_or(""), r.Targets(),
                                        Compressor::MaxDecompressedLength);
    // The engine mesh is made by the same step as the streaming pipeline's.
    SerializedMesh record;
    record.name = std::move(r.name);
    record.vertices = std::move(r.vertices);
    record.normals = std::move(r.normals);
    record.tangents = std::move(r.tangents);
    record.uv = std::move(r.uv);
    record.uv2 = std::move(r.uv2);
    record.colors = std::move(r.colors);
    record.triangles = std::move(r.triangles);
    record.bindposes = std::move(r.bindposes);
    record.bounds = r.bounds;
    record.boneWeights = std::move(r.boneWeights);
    if (r.subMeshes) {
        auto& out = record.subMeshes.emplace();
        for (const auto& m : *r.subMeshes)
            out.push_back({m.bounds, m.topology, m.indexStart, m.indexCount, m.baseVertex, m.firstVertex, m.vertexCount});
    }
    auto mesh = SerializedMesh::ParseFromSerializedMesh(std::move(record));
    return mesh;
}

struct Result {
    double ms = 0;
    double peakMb = 0;      // above the child's start-up
    double startMb = 0;     // the child's start-up
    double meshMb = 0;
    std::uint64_t checksum = 0;
    bool ok = false;
};

// How a file is decoded: the whole-buffer reference, the streaming reader as shipped, and the
// streaming reader on the calling thread only (no helper threads).
enum Pipeline { kWhole = 0, kStreaming = 1, kSerial = 2 };
const char* PipelineName(int in_pipeline) {
    return in_pipeline == kWhole ? "whole-buffer" : in_pipeline == kStreaming ? "streaming" : "serial";
}

Result RunOnce(int in_vertices, int in_kind, int in_pipeline) {
    const fs::path path = MeshFile(in_vertices, in_kind);
    const std::string out = InChild([&] {
        vela::LogCapture quiet(true);
        if (in_pipeline == kSerial) vela::SetMeshReadHelperLimit(0);
        const long start = MaxRssKb();
        const auto t0 = std::chrono::steady_clock::now();
        const auto mesh = in_pipeline != kWhole ? DecodeStreaming(path) : DecodeWhole(path);
        const auto t1 = std::chrono::steady_clock::now();
        const long peak = MaxRssKb();
        if (!mesh) return std::string("fail");
        return fmt::format("{} {} {} {} {}", std::chrono::duration<double, std::milli>(t1 - t0).count(), peak - start,
                           start, mesh->StreamByteCount(), Checksum(*mesh));
    });
    Result r;
    long peakKb = 0, startKb = 0;
    unsigned long long bytes = 0, sum = 0;
    if (std::sscanf(out.c_str(), "%lf %ld %ld %llu %llu", &r.ms, &peakKb, &startKb, &bytes, &sum) == 5) {
        r.ok = true;
        r.peakMb = peakKb / 1024.0;
        r.startMb = startKb / 1024.0;
        r.meshMb = static_cast<double>(bytes) / (1024.0 * 1024.0);
        r.checksum = sum;
    }
    return r;
}

// Best time and highest peak per (kind, size, pipeline), for the summary and the goals.
std::map<std::tuple<int, int, int>, Result> g_best;

void BM_Decode(benchmark::State& state) {
    const int vertices = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const int pipeline = static_cast<int>(state.range(2));
    EnsureFile(vertices, kind);
    const double fileMb = static_cast<double>(fs::file_size(MeshFile(vertices, kind))) / (1024.0 * 1024.0);
    Result best;
    best.ms = 1e300;
    for (auto _ : state) {
        const Result r = RunOnce(vertices, kind, pipeline);
        if (!r.ok) {
            state.SkipWithError("decode failed");
            return;
        }
        state.SetIterationTime(r.ms / 1000.0);
        if (r.ms < best.ms) {
            const double peak = std::max(best.peakMb, r.peakMb);
            best = r;
            best.peakMb = peak;
        } else {
            best.peakMb = std::max(best.peakMb, r.peakMb);
        }
    }
    state.counters["file_MB"] = fileMb;
    state.counters["MB/s_file"] = fileMb / (best.ms / 1000.0);
    state.counters["peak_MB"] = best.peakMb;
    state.counters["mesh_MB"] = best.meshMb;
    state.counters["peak_x_mesh"] = best.peakMb / best.meshMb;
    g_best[{kind, vertices, pipeline}] = best;
}

void Args(benchmark::internal::Benchmark* b) {
    for (int v : {100000, 1000000})
        for (int p : {kStreaming, kSerial, kWhole}) b->Args({v, kSkinned, p});
    for (int p : {kStreaming, kSerial, kWhole}) b->Args({100000, kGrid, p});
    b->ArgNames({"vertices", "grid", "pipeline"})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Decode)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-8s %-10s %-12s %10s %10s %10s %10s %10s %8s\n", "mesh", "vertices", "pipeline", "file MB", "ms",
                "MB/s", "peak MB", "mesh MB", "peak/x");
    for (const auto& [key, r] : g_best) {
        const auto [kind, vertices, pipeline] = key;
        const double fileMb = static_cast<double>(fs::file_size(MeshFile(vertices, kind))) / (1024.0 * 1024.0);
        std::printf("%-8s %-10d %-12s %10.1f %10.1f %10.1f %10.1f %10.1f %8.2f\n", kind == kGrid ? "grid" : "skinned",
                    vertices, PipelineName(pipeline), fileMb, r.ms, fileMb / (r.ms / 1000.0), r.peakMb, r.meshMb,
                    r.peakMb / r.meshMb);
    }
    std::printf("helper threads of one large mesh: %d\n", vela::MeshReadHelperCount());
    auto find = [](int kind, int v, int p) -> const Result* {
        const auto it = g_best.find({kind, v, p});
        return it == g_best.end() ? nullptr : &it->second;
    };
    for (int v : {100000, 1000000}) {
        const Result* s = find(kSkinned, v, kStreaming);
        const Result* w = find(kSkinned, v, kWhole);
        if (!s || !w) continue;
        std::printf("streams identical (%d vertices): %s\n", v, s->checksum == w->checksum ? "yes" : "NO");
        const double ratio = s->ms / w->ms;
        std::printf("GOAL mesh_decode_time_%dk: %.2fx whole-buffer (goal <= 0.8x) %s\n", v / 1000, ratio,
                    ratio <= 0.8 ? "PASS" : "MISS");
        const double mem = s->peakMb / s->meshMb;
        std::printf("GOAL mesh_decode_peak_%dk: %.2fx mesh bytes above start-up (goal < 2x) %s\n", v / 1000, mem,
                    mem < 2.0 ? "PASS" : "MISS");
    }
    // One large compressed grid mesh: the shipped reader against the same reader on one thread.
    const Result* gs = find(kGrid, 100000, kStreaming);
    const Result* gserial = find(kGrid, 100000, kSerial);
    const Result* gw = find(kGrid, 100000, kWhole);
    if (gs && gserial && gw) {
        std::printf("streams identical (grid): %s\n",
                    gs->checksum == gw->checksum && gserial->checksum == gw->checksum ? "yes" : "NO");
        const double speedup = gserial->ms / gs->ms;
        // With one core there is nothing to gain; the goal needs two at least.
        const bool enough = vela::MeshReadHelperCount() >= 1;
        std::printf("GOAL mesh_decode_grid_parallel_100k: %.2fx the one-thread decode (goal >= %s) %s\n", speedup,
                    enough ? "1.5x" : "1.0x, one CPU", speedup >= (enough ? 1.5 : 1.0) ? "PASS" : "MISS");
        const double mem = gs->peakMb / gs->meshMb;
        std::printf("GOAL mesh_decode_grid_peak_100k: %.2fx mesh bytes above start-up (goal < 2x) %s\n", mem,
                    mem < 2.0 ? "PASS" : "MISS");
    }
    return 0;
}
