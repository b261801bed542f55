// Decoding a load's files ahead on a worker pool: the build that takes the decoded results
// makes the same scene with the same log as the build that reads every file itself, whatever
// order the decodes finish in and whatever is wrong with a file; the budget holds decoding back;
// a cancel drops the work.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <map>
#include <chrono>
#include <thread>

#include "platform/core/WorkerPool.h"
#include "platform/io/ImageEncoder.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/SerializedMesh.h"
#include "RecipeMaterialTableTestSupport.h"
#include "viewer/AssetDecodeAhead.h"

namespace viewertest {
namespace {

using kilnworks::recipe::datatypes::SerializedMesh;
using kilnworks::viewer::AssetDecodeAhead;

// A compressed ".rmesh" record of a grid of in_side x in_side vertices (made once: the
// compression is the slow part).
std::string MakeGridMeshText(const std::string& in_name, int in_side, float in_height) {
    auto mesh = vela::CreateAsset<vela::Mesh>();
    mesh->SetName(in_name);
    std::vector<vela::Vector3> vertices;
    std::vector<vela::Vector2> uv;
    for (int y = 0; y < in_side; ++y)
        for (int x = 0; x < in_side; ++x) {
            vertices.push_back({static_cast<float>(x), in_height * static_cast<float>((x * 7 + y * 3) % 5), static_cast<float>(y)});
            uv.push_back({static_cast<float>(x) / static_cast<float>(in_side), static_cast<float>(y) / static_cast<float>(in_side)});
        }
    std::vector<std::int32_t> triangles;
    for (int y = 0; y + 1 < in_side; ++y)
        for (int x = 0; x + 1 < in_side; ++x) {
            const int i = y * in_side + x;
            triangles.insert(triangles.end(), {i, i + in_side, i + 1, i + 1, i + in_side, i + in_side + 1});
        }
    mesh->SetVertices(std::move(vertices));
    mesh->SetTriangles(std::move(triangles));
    mesh->SetUv(std::move(uv));
    return SerializedMesh::SerializeToJson(*mesh);
}

const std::string& GridMeshText(const std::string& in_name, int in_side, float in_height) {
    static std::map<std::string, std::string> s_made;
    auto it = s_made.find(in_name);
    if (it == s_made.end()) it = s_made.emplace(in_name, MakeGridMeshText(in_name, in_side, in_height)).first;
    return it->second;
}

std::string PngOf(int in_width, int in_height, std::uint8_t in_seed) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(in_width) * in_height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 13 + in_seed);
    const std::vector<std::uint8_t> png = vela::ImageEncoder::EncodePng(rgba, in_width, in_height);
    return {png.begin(), png.end()};
}

std::string JpegFile() {
    std::ifstream in(fs::path(GLIMPSE_THIRD_PARTY_DIR) / "go/image-testdata/video-001.progressive.jpeg", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big first (so that it is decoded first and finishes last), then two small meshes and the
// quad; the materials take a PNG, a JPEG and a cubemap cross.
std::string RecipeJson() {
    std::string json = R"({"sceneObjects": {
      "basicNodes": [{"name": "Stage", "id": 1, "parentId": -1}],
      "meshes": [
        {"name": "Big", "id": 2, "parentId": 1, "meshAsset": @1@, "materials": [@50@]},
        {"name": "Small A", "id": 3, "parentId": 1, "meshAsset": @2@, "materials": [@51@]},
        {"name": "", "id": 4, "parentId": -1, "meshAsset": @3@, "materials": [@50@, @52@]},
        {"name": "Panel", "id": 5, "parentId": 4, "meshAsset": @4@, "materials": [@51@]}]},
      "materials": [
        {"guid": @50@, "name": "Lit", "parameters": {"textures": [{"name": "_BaseMap", "value": @20@}]}},
        {"guid": @51@, "name": "Lit", "parameters": {"textures": [{"name": "_MainTex", "value": @21@}]}},
        {"guid": @52@, "name": "Lit", "parameters": {"textures": [{"name": "_BaseMap", "value": @22@}]}}],
      "assets": [
        {"guid": @1@, "path": "meshes/big.rmesh", "storageType": "File"},
        {"guid": @2@, "path": "meshes/small_a.rmesh", "storageType": "File"},
        {"guid": @3@, "path": "meshes/small_b.RMESH", "storageType": "File"},
        {"guid": @4@, "path": "Quad", "storageType": "File"},
        {"guid": @20@, "path": "tex/a.png", "storageType": "File"},
        {"guid": @21@, "path": "tex/b.jpg", "storageType": "File"},
        {"guid": @22@, "path": "tex/sky.png", "storageType": "File", "assetType": "image|cubemap"}]})";
    // @N@ stands for the quoted GUID text of N.
    for (std::size_t at = json.find('@'); at != std::string::npos; at = json.find('@', at)) {
        const std::size_t end = json.find('@', at + 1);
        const std::string guid = fmt::format("\"{}\"", GuidText(std::stoi(json.substr(at + 1, end - at - 1))));
        json.replace(at, end - at + 1, guid);
        at += guid.size();
    }
    return json;
}

struct BuildResult {
    bool loaded = false;
    std::string scene;
    std::vector<std::string> log;
};

class DecodeAheadTest : public MaterialTableTest {
protected:
    void SetUp() override {
        MaterialTableTest::SetUp();
        files = {
            {"assets/meshes/big.rmesh", GridMeshText("Big", 60, 0.5f)},
            {"assets/meshes/small_a.rmesh", GridMeshText("Small A", 3, 1.0f)},
            {"assets/meshes/small_b.RMESH", GridMeshText("Small B", 4, 2.0f)},
            {"assets/tex/a.png", PngOf(16, 8, 1)},
            {"assets/tex/b.jpg", JpegFile()},
            {"assets/tex/sky.png", PngOf(16, 12, 2)},
        };
    }

    void WriteFiles() {
        for (const auto& [path, bytes] : files) folder.Write(path, bytes);
    }
    std::vector<fs::path> Offered() const {
        std::vector<fs::path> paths;
        for (const auto& [path, bytes] : files) paths.push_back(folder.Path() / path);
        return paths;
    }

    // Every node of the built scene, depth first: name, activity, parent, and for a mesh
    // renderer its mesh's streams and each material's texture with a hash of its pixels.
    std::string Dump() const {
        std::string out;
        if (!loader->Root) return "no scene";
        loader->Root->Walk([&](const vela::Node& in_node) {
            out += fmt::format("{}{} under {}\n", in_node.Name(), in_node.ActiveSelf() ? "" : " (inactive)",
                               in_node.Parent() ? in_node.Parent()->Name() : std::string("-"));
            const vela::Ref<vela::MeshRenderer> renderer = in_node.GetComponent<vela::MeshRenderer>();
            if (!renderer) return;
            if (const auto& mesh = renderer->SharedMesh()) {
                double sum = 0;
                for (const vela::Vector3& v : mesh->Vertices()) sum += v.x + 3 * v.y + 7 * v.z;
                out += fmt::format("  mesh {} {} vertices {} indices sum {}\n", mesh->Name(), mesh->Vertices().size(),
                                   mesh->Triangles().size(), sum);
            }
            for (const auto& material : renderer->SharedMaterials()) {
                if (!material) {
                    out += "  material none\n";
                    continue;
                }
                const std::shared_ptr<vela::Texture> texture = material->GetTexture("_BaseMap");
                if (!texture) {
                    out += fmt::format("  material {} texture none\n", material->Name());
                    continue;
                }
                std::uint64_t hash = 1469598103934665603ull;
                if (const auto t2d = std::dynamic_pointer_cast<vela::Texture2D>(texture))
                    for (const vela::Color32& c : t2d->Pixels()) hash = (hash ^ (c.r + 3u * c.g + 7u * c.b + 11u * c.a)) * 1099511628211ull;
                if (const auto cube = std::dynamic_pointer_cast<vela::Cubemap>(texture))
                    for (int f = 0; f < vela::CubemapFaceCount; ++f)
                        for (const vela::Color32& c : cube->GetPixels(static_cast<vela::CubemapFace>(f)))
                            hash = (hash ^ (c.r + 3u * c.g + 7u * c.b + 11u * c.a)) * 1099511628211ull;
                out += fmt::format("  material {} texture {} {}x{} {}\n", material->Name(), texture->Name(),
                                   texture->Width(), texture->Height(), hash);
            }
        });
        return out;
    }

    BuildResult BuildWith(AssetDecodeAhead* in_decoded) {
        log.Clear();
        loader->SetDecodeAhead(in_decoded);
        BuildResult result;
        result.loaded = Load(RecipeJson());
        loader->SetDecodeAhead(nullptr);
        result.scene = Dump();
        for (const vela::LogEntry& e : log.Entries())
            result.log.push_back(fmt::format("{}: {}", vela::LogTypeName(e.type), e.message));
        loader->Cleanup(false);
        return result;
    }

    BuildResult BuildSerially() { return BuildWith(nullptr); }

    // Offers every file, waits until the decodes have settled, then builds with them.
    BuildResult BuildDecodedAhead(AssetDecodeAhead& inout_decoded) {
        for (const fs::path& path : Offered()) inout_decoded.Offer(path);
        const auto start = std::chrono::steady_clock::now();
        while (!inout_decoded.Settled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(inout_decoded.Settled());
        return BuildWith(&inout_decoded);
    }

    std::vector<std::pair<std::string, std::string>> files;
};

TEST_F(DecodeAheadTest, DecodesFinishingOutOfOrderBuildTheSameSceneWithTheSameLog) {
    WriteFiles();
    const BuildResult serial = BuildSerially();
    ASSERT_TRUE(serial.loaded);
    ASSERT_NE(serial.scene.find("mesh Big 3600 vertices"), std::string::npos) << serial.scene;
    ASSERT_NE(serial.scene.find("b.jpg 150x103"), std::string::npos) << serial.scene;
    ASSERT_NE(serial.scene.find("sky.png 4x4"), std::string::npos) << serial.scene;

    // The big mesh is taken first and held until every other file is decoded.
    vela::WorkerPool pool(3);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::atomic<bool> bigWaited{false};
    const int others = static_cast<int>(files.size()) - 1;
    decoded.SetDecodeHook([&](const fs::path& in_file) {
        if (in_file.filename() != "big.rmesh") return;
        const auto start = std::chrono::steady_clock::now();
        while (decoded.GetStats().decoded < others && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bigWaited = decoded.GetStats().decoded == others;
    });
    const BuildResult ahead = BuildDecodedAhead(decoded);
    EXPECT_TRUE(bigWaited);
    EXPECT_TRUE(ahead.loaded);
    EXPECT_EQ(ahead.scene, serial.scene);
    EXPECT_EQ(ahead.log, serial.log);

    // Every file was taken from the decodes: nothing is left waiting or read twice.
    const AssetDecodeAhead::Stats stats = decoded.GetStats();
    EXPECT_EQ(stats.decoded, static_cast<int>(files.size()));
    EXPECT_GT(stats.peakWaitingBytes, std::int64_t{3600} * 12);
    EXPECT_GT(stats.cpuSeconds, 0.0);
    EXPECT_EQ(decoded.WaitingBytes(), 0);
    EXPECT_EQ(decoded.PendingCount(), 0);
}

struct CorruptCase {
    const char* name;
    const char* path;
    std::string bytes;  // "HALF_PNG": the first half of a good PNG
    bool loads;
    const char* message;  // in the log of the build that reads the file itself
};

class CorruptFileTest : public DecodeAheadTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptFileTest, FailsAsWithoutDecodingAheadWithTheSameMessageAtTheSamePlace) {
    const CorruptCase& c = GetParam();
    for (auto& [path, bytes] : files)
        if (path == c.path) bytes = c.bytes == "HALF_PNG" ? bytes.substr(0, bytes.size() / 2) : c.bytes;
    WriteFiles();
    const BuildResult serial = BuildSerially();
    EXPECT_EQ(serial.loaded, c.loads);
    bool found = false;
    for (const std::string& line : serial.log) found = found || line.find(c.message) != std::string::npos;
    EXPECT_TRUE(found) << c.message;

    vela::WorkerPool pool(2);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    const BuildResult ahead = BuildDecodedAhead(decoded);
    EXPECT_EQ(ahead.loaded, serial.loaded);
    EXPECT_EQ(ahead.scene, serial.scene);
    EXPECT_EQ(ahead.log, serial.log);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    ::testing::Values(
        CorruptCase{"BadBase64", "assets/meshes/small_a.rmesh", R"({"compressedData": "!!!! not base64 !!!!"})", false,
                    "Could not read serialized mesh: "},
        CorruptCase{"TruncatedMeshJson", "assets/meshes/small_a.rmesh", R"({"name": "Small A", "vertices": [{"x": 1)",
                    false, "Could not read serialized mesh: "},
        CorruptCase{"EmptyMeshFile", "assets/meshes/small_b.RMESH", "", true, "Could not load Mesh asset: "},
        CorruptCase{"TruncatedPng", "assets/tex/a.png", "HALF_PNG", true, "Image "},
        CorruptCase{"JpegMagicThenJunk", "assets/tex/b.jpg", fmt::format("\xFF\xD8\xFF\xE0{}", std::string(64, 'x')),
                    true, "Image could not be decoded: "},
        CorruptCase{"TextNamedPng", "assets/tex/a.png", "not an image at all", true, "Image could not be decoded: "}),
    [](const ::testing::TestParamInfo<CorruptCase>& in_info) { return std::string(in_info.param.name); });

TEST_F(DecodeAheadTest, PastTheBudgetDecodingWaitsForTheBuildToTakeResults) {
    WriteFiles();
    const BuildResult serial = BuildSerially();

    vela::WorkerPool pool(3);
    AssetDecodeAhead decoded(pool, 1);  // any one result fills it
    for (const fs::path& path : Offered()) decoded.Offer(path);
    const auto settle = [&] {
        const auto start = std::chrono::steady_clock::now();
        while (!decoded.Settled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return decoded.Settled();
    };
    ASSERT_TRUE(settle());
    // Three threads started together, so up to three results; then nothing more is decoded.
    const int first = decoded.GetStats().decoded;
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 3);
    EXPECT_EQ(decoded.PendingCount(), static_cast<int>(files.size()) - first);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(decoded.GetStats().decoded, first);

    // The build takes what is there, reads what is not, and builds the same scene.
    const BuildResult ahead = BuildWith(&decoded);
    EXPECT_EQ(ahead.scene, serial.scene);
    EXPECT_EQ(ahead.log, serial.log);
    EXPECT_EQ(decoded.PendingCount(), 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(decoded.WaitingBytes(), 0);

    // A budget of nothing decodes nothing ahead.
    AssetDecodeAhead off(pool, 0);
    for (const fs::path& path : Offered()) off.Offer(path);
    EXPECT_TRUE(off.Settled());
    EXPECT_EQ(off.GetStats().decoded, 0);
}

TEST_F(DecodeAheadTest, ImagesDecodingTogetherStayWithinTheBudgetBeforeTheirPixelsExist) {
    // 64 x 64 pixels are 16384 bytes: the budget has room for one image, not two, even while
    // both would be decoding at once.
    std::vector<fs::path> images;
    for (int i = 0; i < 6; ++i)
        images.push_back(folder.Write(fmt::format("assets/tex/{}.png", i), PngOf(64, 64, static_cast<std::uint8_t>(i))));
    vela::WorkerPool pool(3);
    AssetDecodeAhead decoded(pool, 20000);
    for (const fs::path& path : images) decoded.Offer(path);
    const auto settle = [&] {
        const auto start = std::chrono::steady_clock::now();
        while (!decoded.Settled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return decoded.Settled();
    };
    for (int taken = 0; taken < 6; ++taken) {
        SCOPED_TRACE(taken);
        ASSERT_TRUE(settle());
        EXPECT_EQ(decoded.GetStats().decoded, taken + 1);
        EXPECT_EQ(decoded.WaitingBytes(), 16384);
        // Taking the one that waits lets the next one decode.
        const auto done = std::find_if(images.begin(), images.end(), [&](const fs::path& p) { return decoded.HasResult(p); });
        ASSERT_NE(done, images.end());
        std::optional<vela::DecodedImage> image = decoded.TakeImage(*done);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->result.width, 64);
        images.erase(done);
    }
    EXPECT_EQ(decoded.GetStats().peakWaitingBytes, 16384);
    EXPECT_EQ(decoded.PendingCount(), 0);
}

TEST_F(DecodeAheadTest, TheLongestDecodesStartFirstSoThatTheLastToEndAreShort) {
    // One thread, held on the first file until everything is offered: the rest is then taken
    // largest first, and files of the same size in the order offered.
    const auto noisePng = [](int in_side, std::uint32_t in_seed) {
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(in_side) * in_side * 4);
        for (std::uint8_t& byte : rgba) byte = static_cast<std::uint8_t>((in_seed = in_seed * 1664525u + 1013904223u) >> 24);
        const std::vector<std::uint8_t> png = vela::ImageEncoder::EncodePng(rgba, in_side, in_side);
        return std::string(png.begin(), png.end());
    };
    const fs::path gate = folder.Write("assets/tex/gate.png", PngOf(4, 4, 9));
    const std::vector<fs::path> offered = {
        folder.Write("assets/tex/small.png", noisePng(8, 1)),  folder.Write("assets/tex/same_a.png", noisePng(32, 2)),
        folder.Write("assets/tex/large.png", noisePng(96, 3)), folder.Write("assets/tex/same_b.png", noisePng(32, 2)),
        folder.Write("assets/tex/medium.png", noisePng(48, 4))};
    vela::WorkerPool pool(1);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::atomic<bool> entered{false}, release{false};
    std::vector<std::string> order;
    decoded.SetDecodeHook([&](const fs::path& in_file) {
        if (in_file == gate) {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            order.push_back(in_file.filename().string());  // one thread: no race
        }
    });
    decoded.Offer(gate);
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const fs::path& path : offered) decoded.Offer(path);
    release = true;
    const auto start = std::chrono::steady_clock::now();
    while (!decoded.Settled() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(decoded.Settled());
    EXPECT_EQ(order, (std::vector<std::string>{"large.png", "medium.png", "same_a.png", "same_b.png", "small.png"}));
}

TEST_F(DecodeAheadTest, OffersAndSettledDoNotWaitWhileADecodingThreadHoldsTheQueue) {
    // A decoding thread that loses its CPU while it holds the queue must not stop the frame
    // that offers the next downloaded file, or asks whether decoding has settled.
    WriteFiles();
    const BuildResult serial = BuildSerially();
    vela::WorkerPool pool(2);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::promise<void> held, release;
    std::thread holder([&] {
        std::unique_lock<std::mutex> lock = decoded.HoldQueueLock();
        held.set_value();
        release.get_future().wait_for(std::chrono::seconds(3));  // a waiting main thread fails, not hangs
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : Offered()) decoded.Offer(path);
    const bool settled = decoded.Settled();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    release.set_value();
    holder.join();
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    EXPECT_FALSE(settled);
    EXPECT_EQ(decoded.GetStats().decoded, 0);

    // The kept offers go to the queue on a later call, and the build gets everything decoded.
    const BuildResult ahead = BuildDecodedAhead(decoded);
    EXPECT_EQ(decoded.GetStats().decoded, static_cast<int>(files.size()));
    EXPECT_EQ(ahead.scene, serial.scene);
    EXPECT_EQ(ahead.log, serial.log);
}

TEST_F(DecodeAheadTest, ACancelDropsQueuedFilesAtOnceAndDiscardsWhatARunningDecodeMakes) {
    WriteFiles();
    vela::WorkerPool pool(1);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::atomic<bool> entered{false}, release{false};
    decoded.SetDecodeHook([&](const fs::path&) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The mesh first, alone, so that it is the one running (an image held back by the cancel
    // before its pixels exist would never decode).
    decoded.Offer(Offered().front());
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (const fs::path& path : Offered()) decoded.Offer(path);
    EXPECT_EQ(decoded.PendingCount(), static_cast<int>(files.size()));

    decoded.Cancel();
    EXPECT_TRUE(decoded.Cancelled());
    EXPECT_TRUE(decoded.Settled());
    EXPECT_EQ(decoded.PendingCount(), 0);
    EXPECT_EQ(pool.QueuedCount(), 0u);
    decoded.Offer(Offered().front());  // a cancelled decode-ahead takes nothing new
    EXPECT_EQ(decoded.PendingCount(), 0);

    release = true;
    const auto start = std::chrono::steady_clock::now();
    while (decoded.GetStats().decoded < 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(decoded.GetStats().decoded, 1);  // only the one that was running
    EXPECT_EQ(decoded.WaitingBytes(), 0);
    EXPECT_FALSE(decoded.TakeMesh(Offered().front()));
}

// A thread that is decoding takes the next file only when it is done: a file offered meanwhile
// gets a thread of its own while there is one to spare.
TEST_F(DecodeAheadTest, AFileOfferedWhileEveryStartedThreadIsBusyGetsASpareThread) {
    WriteFiles();
    vela::WorkerPool pool(2);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    const fs::path slow = Offered().front(), next = Offered().back();
    std::atomic<bool> held{false}, release{false};
    decoded.SetDecodeHook([&](const fs::path& in_file) {
        if (in_file != slow) return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    decoded.Offer(slow);
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    decoded.Offer(next);
    const auto start = std::chrono::steady_clock::now();
    while (!decoded.HasResult(next) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(decoded.HasResult(next));
    release = true;
}

// An offer kept while a decoding thread held the queue waits for no later offer: the load's
// next frame hands it over.
TEST_F(DecodeAheadTest, AnOfferKeptWhileTheQueueWasBusyIsHandedOverWithoutAnotherOffer) {
    WriteFiles();
    vela::WorkerPool pool(1);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::atomic<int> decodes{0};
    decoded.SetDecodeHook([&](const fs::path&) { ++decodes; });
    {
        std::promise<void> held, release;
        std::thread holder([&] {
            std::unique_lock<std::mutex> lock = decoded.HoldQueueLock();
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
        decoded.Offer(Offered().front());
        release.set_value();
        holder.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(decodes, 0);  // kept, not lost
    decoded.HandOverKept();
    const auto start = std::chrono::steady_clock::now();
    while (decodes == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(decodes, 1);
}

// A load offers the files its cached recipe names before its fresh recipe is read. The fresh
// plan keeps the ones it offers again; the others go, with their memory, including one whose
// decode is still running; offered again later, that file is decoded afresh.
TEST_F(DecodeAheadTest, TentativeFilesOfferedAgainAreKeptAndTheOthersDroppedWithTheirMemory) {
    WriteFiles();
    const BuildResult serial = BuildSerially();
    vela::WorkerPool pool(2);
    AssetDecodeAhead decoded(pool, std::int64_t{1} << 30);
    std::atomic<bool> held{false}, release{false};
    decoded.SetDecodeHook([&](const fs::path& in_file) {
        if (in_file.filename() != "big.rmesh" || release) return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const std::vector<fs::path> paths = Offered();
    const fs::path big = folder.Path() / "assets/meshes/big.rmesh";
    const fs::path smallA = folder.Path() / "assets/meshes/small_a.rmesh";
    decoded.OfferTentative(paths);
    auto waitFor = [](const std::function<bool()>& in_done) {
        const auto start = std::chrono::steady_clock::now();
        while (!in_done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return in_done();
    };
    ASSERT_TRUE(waitFor([&] {
        if (!held) return false;
        for (const fs::path& path : paths)
            if (path != big && !decoded.HasResult(path)) return false;
        return true;
    }));
    const std::int64_t allWaiting = decoded.WaitingBytes();
    EXPECT_GT(allWaiting, 0);
    EXPECT_EQ(decoded.GetStats().decoded, 0);  // nothing counts before the load keeps it

    // The fresh plan has every file but small_a and big (still decoding) from the cache.
    for (const fs::path& path : paths)
        if (path != big && path != smallA) decoded.Offer(path);
    decoded.EndTentative();
    EXPECT_FALSE(decoded.HasResult(smallA));
    EXPECT_LT(decoded.WaitingBytes(), allWaiting);
    decoded.OfferTentative({smallA});  // too late: the plan is known
    EXPECT_EQ(decoded.PendingCount(), 0);
    // Nothing waits for the dropped decode that still runs.
    EXPECT_TRUE(waitFor([&] { return decoded.Settled(); }));
    AssetDecodeAhead::Stats stats = decoded.GetStats();
    EXPECT_EQ(stats.tentative, static_cast<int>(paths.size()));
    EXPECT_EQ(stats.tentativeKept, static_cast<int>(paths.size()) - 2);
    EXPECT_EQ(stats.decoded, static_cast<int>(paths.size()) - 2);

    // Offered again, while its old decode may still be ending: decoded afresh, and the old
    // decode's result is not taken for it.
    release = true;
    decoded.Offer(big);
    ASSERT_TRUE(waitFor([&] { return decoded.HasResult(big) && decoded.Settled(); }));
    EXPECT_EQ(decoded.GetStats().decoded, static_cast<int>(paths.size()) - 1);
    const BuildResult ahead = BuildWith(&decoded);
    EXPECT_EQ(ahead.scene, serial.scene);
    EXPECT_EQ(ahead.log, serial.log);
    EXPECT_EQ(decoded.WaitingBytes(), 0);
}

}  // namespace
}  // namespace viewertest
