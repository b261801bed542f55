// `glimpse import` of a large model, side by side with the parser's own load of the same file.
//
// The model is made here once (in a child process): two skinned, animated meshes of about
// 500k vertices each (positions, normals, texture coordinates, four joints and weights, about a
// million triangles each) and two embedded 1024x1024 PNG textures (base colour and
// metallic-roughness, which the importer converts), about 85 MB in all.
//
// Every run happens in its own forked child, so that its peak memory (ru_maxrss minus the
// resident size at the child's start) is its own.
//   GOAL import_vs_parse: the import's time over the parser's load alone (image decoding off,
//   as the importer reads), <= 3x.
//   GOAL import_peak_memory: the import's peak above start-up over the file size, <= 4x.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "importer/GltfImporter.h"
#include "platform/core/Log.h"
#include "platform/io/GltfReader.h"
#include "platform/io/PngEncoder.h"
#include "support/BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using benchsupport::InChild;
using benchsupport::MaxRssKb;

// The index count follows from this too: 707 * 707 cells of two triangles make 999,698 triangles
// per mesh. Vertex numbers run past 65,535, so the indices have to be 32 bits wide.
constexpr int kGrid = 708;  // 708 * 708 = 501,264 vertices per mesh
constexpr int kMeshes = 2;
constexpr int kJoints = 4;
constexpr int kTexture = 1024;

// The user id keeps users of a shared temp folder apart. The model stays here between runs, while
// the import's "out" folder beside it is removed again.
fs::path DataDir() { return fs::temp_directory_path() / ("glimpse-bench-import-" + std::to_string(::getuid())); }
// EnsureModel looks only at whether this name exists. After a change to what MakeModel writes, the
// name must change or the old file must go, or the runs go on using the old model.
fs::path ModelFile() { return DataDir() / "large_skinned_v1.glb"; }

// The second number in statm is the resident size in pages, so the first is read just to get past
// it. With 4096-byte pages each page counts as 4 KiB. If the file can't be read the result is 0.
long CurrentRssKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// ---- the model ----

struct Bin {
    std::string bytes;
    std::string views;      // JSON of the buffer views
    std::string accessors;  // JSON of the accessors
    // Each count is both the index the next entry will get and the sign that a comma is needed
    // before it.
    int viewCount = 0;
    int accessorCount = 0;

    // Appends a block to the binary buffer and returns its view index. Padding comes before the
    // offset is taken, so each view starts on a multiple of 4 and the padding belongs to no view:
    // after 5 bytes the next view starts at 8. A target of 0 leaves the key out.
    int View(const void* in_data, std::size_t in_size, int in_target = 0) {
        while (bytes.size() % 4) bytes.push_back('\0');
        const std::size_t at = bytes.size();
        bytes.append(static_cast<const char*>(in_data), in_size);
        if (viewCount) views += ",";
        views += "{\"buffer\":0,\"byteOffset\":" + std::to_string(at) + ",\"byteLength\":" + std::to_string(in_size) +
                 (in_target ? ",\"target\":" + std::to_string(in_target) : std::string()) + "}";
        return viewCount++;
    }
    // Describes a whole view as typed elements, with no byte offset, so each accessor here needs a
    // view of its own. in_minMax is pasted in raw and must begin with its own comma.
    int Accessor(int in_view, int in_componentType, std::size_t in_count, const char* in_type, const std::string& in_minMax = {}) {
        if (accessorCount) accessors += ",";
        accessors += "{\"bufferView\":" + std::to_string(in_view) + ",\"componentType\":" + std::to_string(in_componentType) +
                     ",\"count\":" + std::to_string(in_count) + ",\"type\":\"" + in_type + "\"" + in_minMax + "}";
        return accessorCount++;
    }
};

// Random colours hardly compress, so the PNG stays near the size of its raw colour data and gives
// the importer real decoding work. A fixed seed gives the same pixels each time.
std::vector<std::uint8_t> NoisePng(unsigned in_seed) {
    std::mt19937 rng(in_seed);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(kTexture) * kTexture * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const std::uint32_t r = rng();
        px[i] = static_cast<std::uint8_t>(r);
        px[i + 1] = static_cast<std::uint8_t>(r >> 8);
        px[i + 2] = static_cast<std::uint8_t>(r >> 16);
        px[i + 3] = 255;
    }
    return *vela::EncodePngRgba8(px, kTexture, kTexture);
}

// Builds the GLB in memory. For each mesh the binary data goes into bin first, because the JSON
// fragments need the accessor indices that this returns; the fragments are joined and written once
// all the sizes are known.
void MakeModel() {
    Bin bin;
    std::string meshes, nodes, skins, animations;
    std::vector<int> sceneNodes;
    int nodeCount = 0;
    const std::size_t n = static_cast<std::size_t>(kGrid) * kGrid;
    for (int m = 0; m < kMeshes; ++m) {
        // The vectors start zeroed and the loop relies on it: it sets only z of each normal, and
        // only the first two of the four joint and weight slots.
        std::vector<float> pos(n * 3), nrm(n * 3), uv(n * 2), weights(n * 4);
        std::vector<std::uint8_t> joints(n * 4);
        for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
                const std::size_t v = static_cast<std::size_t>(y) * kGrid + static_cast<std::size_t>(x);
                const float fx = static_cast<float>(x) / (kGrid - 1), fy = static_cast<float>(y) / (kGrid - 1);
                // A mesh is 1 wide, so a shift of 1.2 leaves a gap of 0.2 between the figures. The
                // same shift returns in the bounds, the inverse bind matrices and the root joint,
                // and all must agree.
                pos[v * 3] = fx + static_cast<float>(m) * 1.2f;
                pos[v * 3 + 1] = fy * 2;
                pos[v * 3 + 2] = 0.05f * std::sin(fx * 20);
                nrm[v * 3 + 2] = 1;
                uv[v * 2] = fx;
                uv[v * 2 + 1] = fy;
                // The clamp is for the top row, where fy = 1 would give joint 4 of 0 to 3. Lower
                // down, fy = 0.6 gives 2.4, so j = 2 and t = 0.4: joint 2 weighs 0.8 and joint 3
                // weighs 0.2. The two always add up to 1.
                const int j = std::min(kJoints - 1, static_cast<int>(fy * kJoints));
                joints[v * 4] = static_cast<std::uint8_t>(j);
                joints[v * 4 + 1] = static_cast<std::uint8_t>(std::min(kJoints - 1, j + 1));
                const float t = fy * kJoints - static_cast<float>(j);
                weights[v * 4] = 1 - t * 0.5f;
                weights[v * 4 + 1] = t * 0.5f;
            }
        std::vector<std::uint32_t> idx;
        idx.reserve(static_cast<std::size_t>(kGrid - 1) * (kGrid - 1) * 6);
        for (int y = 0; y + 1 < kGrid; ++y)
            for (int x = 0; x + 1 < kGrid; ++x) {
                // a and b are neighbours in a row, c and d lie above them in the next one. Both
                // triangles run counter-clockwise seen from +z, which matches the normals.
                const std::uint32_t a = static_cast<std::uint32_t>(y * kGrid + x), b = a + 1, c = a + kGrid, d = c + 1;
                idx.insert(idx.end(), {a, b, c, b, d, c});
            }
        // Worked out from the position formulas, not by scanning the vertices, so a change to the
        // shape must be made here as well. For mesh 1, x runs from 1.2 to 2.2.
        const std::string bounds = ",\"min\":[" + std::to_string(m * 1.2) + ",0,-0.05],\"max\":[" + std::to_string(m * 1.2 + 1) + ",2,0.05]";
        // View takes a size in bytes and Accessor a count of elements, here 12 bytes for each of n
        // positions. The joints below are single bytes, so their size isn't multiplied by 4.
        const int aPos = bin.Accessor(bin.View(pos.data(), pos.size() * 4, 34962), 5126, n, "VEC3", bounds);
        const int aNrm = bin.Accessor(bin.View(nrm.data(), nrm.size() * 4, 34962), 5126, n, "VEC3");
        const int aUv = bin.Accessor(bin.View(uv.data(), uv.size() * 4, 34962), 5126, n, "VEC2");
        const int aJ = bin.Accessor(bin.View(joints.data(), joints.size(), 34962), 5121, n, "VEC4");
        const int aW = bin.Accessor(bin.View(weights.data(), weights.size() * 4, 34962), 5126, n, "VEC4");
        const int aIdx = bin.Accessor(bin.View(idx.data(), idx.size() * 4, 34963), 5125, idx.size(), "SCALAR");
        // Joints: a chain up the figure; inverse bind matrices undo each joint's rest height.
        std::vector<float> ibm;
        for (int j = 0; j < kJoints; ++j) {
            const float height = static_cast<float>(j) * 2.0f / kJoints;
            // Column-major, so the translation sits in the last four values. It must cancel the
            // sum of the node translations down the chain: joint 3 of mesh 1 rests at (1.2, 1.5,
            // 0) and gets (-1.2, -1.5, 0).
            const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -static_cast<float>(m) * 1.2f, -height, 0, 1};
            ibm.insert(ibm.end(), mat, mat + 16);
        }
        const int aIbm = bin.Accessor(bin.View(ibm.data(), ibm.size() * 4), 5126, kJoints, "MAT4");
        // Animation: every joint bends back and forth over 4 s, 30 keys a second.
        std::vector<float> times, rot;
        // The end is included, giving 121 keys, so that the last falls on 120 / 30 = 4 s, the
        // maximum declared for the time accessor.
        for (int k = 0; k <= 120; ++k) {
            times.push_back(static_cast<float>(k) / 30.0f);
            const double a = 0.4 * std::sin(k * 0.05 * (m + 1));
            // A unit quaternion in x, y, z, w order, turning by a radians about z, hence the half
            // angles. The second mesh bends at twice the rate of the first.
            rot.insert(rot.end(), {0, 0, static_cast<float>(std::sin(a / 2)), static_cast<float>(std::cos(a / 2))});
        }
        const int aT = bin.Accessor(bin.View(times.data(), times.size() * 4), 5126, times.size(), "SCALAR", ",\"min\":[0],\"max\":[4]");
        const int aR = bin.Accessor(bin.View(rot.data(), rot.size() * 4), 5126, times.size(), "VEC4");

        // Each mesh takes five consecutive nodes, four joints and then the figure: 0 to 4 for mesh
        // 0, 5 to 9 for mesh 1. Children, channels, skins and scene roots all count from first, so
        // nodes must be appended in just this order.
        const int first = nodeCount;
        std::string jointList, channels, samplers;
        for (int j = 0; j < kJoints; ++j) {
            if (!nodes.empty()) nodes += ",";
            const std::string child = j + 1 < kJoints ? ",\"children\":[" + std::to_string(first + j + 1) + "]" : "";
            // The root joint carries the mesh's sideways shift; each later joint sits 2.0 / 4 =
            // 0.5 above its parent.
            const std::string t = j == 0 ? fmt::format("[{},0,0]", m * 1.2) : fmt::format("[0,{},0]", 2.0 / kJoints);
            nodes += "{\"name\":\"Joint" + std::to_string(m) + "_" + std::to_string(j) + "\",\"translation\":" + t + child + "}";
            jointList += fmt::format("{}{}", j ? "," : "", first + j);
            channels += std::string(j ? "," : "") + "{\"sampler\":" + std::to_string(j) + ",\"target\":{\"node\":" +
                        std::to_string(first + j) + ",\"path\":\"rotation\"}}";
            // Every joint has its own sampler, but all of a mesh's samplers share one pair of time
            // and rotation accessors.
            samplers += std::string(j ? "," : "") + "{\"input\":" + std::to_string(aT) + ",\"output\":" + std::to_string(aR) + "}";
        }
        nodes += ",{\"name\":\"Figure" + std::to_string(m) + "\",\"mesh\":" + std::to_string(m) + ",\"skin\":" + std::to_string(m) + "}";
        // Only the chain's root and the figure are listed as scene nodes; the other joints are
        // reached through their parents.
        sceneNodes.push_back(first);
        sceneNodes.push_back(first + kJoints);
        nodeCount += kJoints + 1;
        if (!meshes.empty()) meshes += ",";
        meshes += "{\"name\":\"Figure" + std::to_string(m) + "\",\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(aPos) +
                  ",\"NORMAL\":" + std::to_string(aNrm) + ",\"TEXCOORD_0\":" + std::to_string(aUv) + ",\"JOINTS_0\":" +
                  std::to_string(aJ) + ",\"WEIGHTS_0\":" + std::to_string(aW) + "},\"indices\":" + std::to_string(aIdx) +
                  ",\"material\":0}]}";
        if (!skins.empty()) skins += ",";
        skins += "{\"inverseBindMatrices\":" + std::to_string(aIbm) + ",\"joints\":[" + jointList + "]}";
        if (!animations.empty()) animations += ",";
        animations += "{\"name\":\"Bend" + std::to_string(m) + "\",\"channels\":[" + channels + "],\"samplers\":[" + samplers + "]}";
    }
    const std::vector<std::uint8_t> base = NoisePng(1), mr = NoisePng(2);
    // Images refer to a buffer view directly, so they get no accessor.
    const int vBase = bin.View(base.data(), base.size());
    const int vMr = bin.View(mr.data(), mr.size());
    std::string scene;
    for (std::size_t i = 0; i < sceneNodes.size(); ++i) scene += fmt::format("{}{}", i ? "," : "", sceneNodes[i]);
    while (bin.bytes.size() % 4) bin.bytes.push_back('\0');
    std::string json = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench_import\"},\"scene\":0,\"scenes\":[{\"nodes\":[" + scene +
                       "]}],\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "],\"skins\":[" + skins + "],\"animations\":[" +
                       animations + "],\"materials\":[{\"name\":\"Skin\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                       "\"metallicRoughnessTexture\":{\"index\":1}}}],\"textures\":[{\"source\":0},{\"source\":1}],"
                       "\"images\":[{\"bufferView\":" + std::to_string(vBase) + ",\"mimeType\":\"image/png\"},{\"bufferView\":" +
                       std::to_string(vMr) + ",\"mimeType\":\"image/png\"}],\"accessors\":[" + bin.accessors + "],\"bufferViews\":[" +
                       bin.views + "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.bytes.size()) + "}]}";
    while (json.size() % 4) json.push_back(' ');
    // The GLB layout is a 12-byte header, then two chunks, each with 8 bytes of length and type
    // before its data. Both chunks are already padded to multiples of 4, so the lengths include
    // the padding.
    std::string out = "glTF";
    // Copies the value in the host's byte order. GLB is little-endian, so this expects a
    // little-endian machine.
    auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    u32(2);
    u32(static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.bytes.size()));
    u32(static_cast<std::uint32_t>(json.size()));
    u32(0x4E4F534A);
    out += json;
    u32(static_cast<std::uint32_t>(bin.bytes.size()));
    u32(0x004E4942);
    out += bin.bytes;
    fs::create_directories(DataDir());
    // Written under another name and then renamed, so a run stopped halfway leaves only the .tmp
    // file, which EnsureModel doesn't take for the model. The unnamed stream closes at the end of
    // its statement, before the rename.
    const fs::path temp = ModelFile().string() + ".tmp";
    std::ofstream(temp, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    fs::rename(temp, ModelFile());
}

// Both benchmarks call this, so either can be run alone through a filter.
void EnsureModel() {
    if (fs::exists(ModelFile())) return;
    std::fprintf(stderr, "generating %s (once)...\n", ModelFile().c_str());
    // The large buffers go away with the child and don't swell this process, whose children are
    // the ones measured.
    InChild([] {
        MakeModel();
        return std::string();
    });
}

struct Measured {
    double ms = 0;
    double peakMb = 0;
    bool ok = false;
};

// One run in a child: "ms peakKb ok".
Measured RunOnce(bool in_import) {
    if (in_import) {
        // The last run's output goes first: the import is timed, not the removal of a folder.
        std::error_code ec;
        fs::remove_all(DataDir() / "out", ec);
    }
    const std::string text = InChild([in_import] {
        // As `glimpse import` runs; the parser's load gets the same allocator settings, so that
        // the two stay comparable.
        glimpse::importer::KeepFreedMemoryForReuse();
        // Read after the allocator is set up and before the clock starts, so that neither counts
        // in the time.
        const long start = CurrentRssKb();
        const auto t0 = std::chrono::steady_clock::now();
        bool ok;
        if (in_import) {
            vela::LogCapture quiet(true);
            glimpse::importer::ImportOptions options;
            options.model = ModelFile();
            options.out = DataDir() / "out";
            options.force = true;
            ok = glimpse::importer::ImportFile(options).status == glimpse::importer::ImportResult::Status::Imported;
        } else {
            ok = vela::gltf::GltfReader::ParseOnlyGlb(ModelFile());
        }
        // The clock stops before the peak is read and the text is built.
        const auto t1 = std::chrono::steady_clock::now();
        const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        return std::to_string(ms) + " " + std::to_string(MaxRssKb() - start) + " " + (ok ? "1" : "0");
    });
    Measured m;
    long peakKb = 0;
    // Starts at 0, so text that can't be parsed counts as a failed run.
    int ok = 0;
    std::sscanf(text.c_str(), "%lf %ld %d", &m.ms, &peakKb, &ok);
    m.peakMb = static_cast<double>(peakKb) / 1024.0;
    m.ok = ok == 1;
    return m;
}

// The huge time gives way to any real run in Record. If it is still there at the end, that
// benchmark never ran, which main tests with 1e29.
Measured g_parse{1e30, 0, true};
Measured g_import{1e30, 0, true};

// Keeps the fastest time but the highest peak, and one failed run marks the whole set as failed.
// Times of 900, 850 and 870 ms with peaks of 200, 210 and 205 MB give 850 ms and 210 MB.
void Record(Measured& io_best, const Measured& in_run) {
    io_best.ok = io_best.ok && in_run.ok;
    io_best.ms = std::min(io_best.ms, in_run.ms);
    io_best.peakMb = std::max(io_best.peakMb, in_run.peakMb);
}

void BM_ParseOnly(benchmark::State& state) {
    EnsureModel();
    for (auto _ : state) {
        const Measured m = RunOnce(false);
        Record(g_parse, m);
        // The child's own time in seconds, so starting the child and clearing the output folder
        // don't count. UseManualTime needs this call in each iteration.
        state.SetIterationTime(m.ms / 1000.0);
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ModelFile())) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = g_parse.peakMb;
}
BENCHMARK(BM_ParseOnly)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Import(benchmark::State& state) {
    EnsureModel();
    for (auto _ : state) {
        const Measured m = RunOnce(true);
        Record(g_import, m);
        state.SetIterationTime(m.ms / 1000.0);
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ModelFile())) / (1024.0 * 1024.0);
    // The highest peak of all the runs, not that of the last one.
    state.counters["peak_MB"] = g_import.peakMb;
}
BENCHMARK(BM_Import)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The goals compare the two benchmarks, so with either one missing no goal lines are printed.
    if (g_parse.ms > 1e29 || g_import.ms > 1e29) return 0;  // filtered out
    const double fileMb = static_cast<double>(fs::file_size(ModelFile())) / (1024.0 * 1024.0);
    std::printf("\nmodel %.1f MB: parse only %.1f ms (peak %.1f MB), import %.1f ms (peak %.1f MB)%s\n", fileMb, g_parse.ms,
                g_parse.peakMb, g_import.ms, g_import.peakMb, g_parse.ok && g_import.ok ? "" : "  FAILED RUNS");
    const double ratio = g_import.ms / g_parse.ms;
    std::printf("GOAL import_vs_parse: %.2fx the parser's load (goal <= 3x) %s\n", ratio,
                ratio <= 3.0 && g_import.ok ? "PASS" : "MISS");
    // Both figures are in units of 1024 * 1024 bytes, so the quotient is a plain factor: a peak of
    // 255 over a file of 85 gives 3.00x.
    const double mem = g_import.peakMb / fileMb;
    std::printf("GOAL import_peak_memory: %.2fx the file size above start-up (goal <= 4x) %s\n", mem,
                mem <= 4.0 && g_import.ok ? "PASS" : "MISS");
    // With an error code passed in, a failed removal doesn't throw. Only the output goes; the
    // model is kept for the next run.
    std::error_code ec;
    fs::remove_all(DataDir() / "out", ec);
    return 0;
}
