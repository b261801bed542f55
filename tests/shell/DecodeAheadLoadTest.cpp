// A load through the viewer with its files decoded ahead on the controller's worker pool: the
// build takes the decoded files, the load reports its phases once, a clear (or a new load, or a
// cleared cache) in the middle of decoding drops the work and leaves no asset alive, and the
// pool's threads go with the viewer.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>

#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/io/ImageEncoder.h"
#include "platform/net/HttpClient.h"
#include "platform/render/Mesh.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/SerializedMesh.h"
#include "shell/PreDownloadRecipeAssets.h"
#include "shell/ViewerTestSupport.h"
#include "viewer/AssetDecodeAhead.h"
#include "viewer/RecipeLoaderComponent.h"

namespace glimpse::test {
namespace {

namespace fs = std::filesystem;
using kilnworks::viewer::AssetDecodeAhead;

int ThreadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

std::string MeshText(const std::string& in_name, int in_side) {
    auto mesh = vela::CreateAsset<vela::Mesh>();
    mesh->SetName(in_name);
    std::vector<vela::Vector3> vertices;
    for (int y = 0; y < in_side; ++y)
        for (int x = 0; x < in_side; ++x) vertices.push_back({static_cast<float>(x), 0.25f * static_cast<float>((x + y) % 3), static_cast<float>(y)});
    std::vector<std::int32_t> triangles;
    for (int y = 0; y + 1 < in_side; ++y)
        for (int x = 0; x + 1 < in_side; ++x) {
            const int i = y * in_side + x;
            triangles.insert(triangles.end(), {i, i + in_side, i + 1});
        }
    mesh->SetVertices(std::move(vertices));
    mesh->SetTriangles(std::move(triangles));
    std::string text = kilnworks::recipe::datatypes::SerializedMesh::SerializeToJson(*mesh);
    vela::DestroyImmediate(mesh);
    return text;
}

std::string Png(int in_side, std::uint8_t in_seed) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(in_side) * in_side * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 5 + in_seed);
    const std::vector<std::uint8_t> png = vela::ImageEncoder::EncodePng(rgba, in_side, in_side);
    return {png.begin(), png.end()};
}

// Three meshes (the big one first) with two textured materials, and a file nothing decodes.
std::string RecipeJson() {
    std::string json = R"({"version": 4, "sceneObjects": {
      "meshes": [
        {"name": "Big", "id": 1, "parentId": -1, "meshAsset": @1@, "materials": [@50@]},
        {"name": "Small", "id": 2, "parentId": 1, "meshAsset": @2@, "materials": [@51@]},
        {"name": "Tiny", "id": 3, "parentId": 1, "meshAsset": @3@, "materials": [@50@]}]},
      "materials": [
        {"guid": @50@, "name": "Lit", "parameters": {"textures": [{"name": "_BaseMap", "value": @20@}]}},
        {"guid": @51@, "name": "Unlit", "parameters": {"textures": [{"name": "_BaseMap", "value": @21@}]}}],
      "assets": [
        {"guid": @1@, "path": "meshes/big.rmesh", "storageType": "File"},
        {"guid": @2@, "path": "meshes/small.rmesh", "storageType": "File"},
        {"guid": @3@, "path": "meshes/tiny.rmesh", "storageType": "File"},
        {"guid": @20@, "path": "tex/a.png", "storageType": "File"},
        {"guid": @21@, "path": "tex/b.png", "storageType": "File"},
        {"guid": @30@, "path": "notes.txt", "storageType": "File"}]})";
    for (std::size_t at = json.find('@'); at != std::string::npos; at = json.find('@', at)) {
        const std::size_t end = json.find('@', at + 1);
        const std::string guid =
            fmt::format("\"00000000-0000-0000-0000-{:012d}\"", std::stoi(json.substr(at + 1, end - at - 1)));
        json.replace(at, end - at + 1, guid);
        at += guid.size();
    }
    return json;
}

const std::vector<std::pair<std::string, std::string>>& Files() {
    static const std::vector<std::pair<std::string, std::string>> s_files = {
        {"meshes/big.rmesh", MeshText("Big", 40)}, {"meshes/small.rmesh", MeshText("Small", 4)},
        {"meshes/tiny.rmesh", MeshText("Tiny", 2)}, {"tex/a.png", Png(8, 1)},
        {"tex/b.png", Png(4, 2)},                   {"notes.txt", "nothing to decode"}};
    return s_files;
}
constexpr int kDecodable = 5;

// How a load is stopped in the middle of decoding.
enum class Stop { ClearGlimpse, NewShowGlimpse, ClearAssetCache };

std::string StopName(const ::testing::TestParamInfo<Stop>& in_info) {
    switch (in_info.param) {
        case Stop::ClearGlimpse: return "ClearGlimpse";
        case Stop::NewShowGlimpse: return "NewShowGlimpse";
        case Stop::ClearAssetCache: return "ClearAssetCache";
    }
    return "";
}

class DecodeAheadLoad : public ::testing::Test {
protected:
    void SetUp() override {
        m_quiet.emplace(true);
        vela::Application::Instance().ResetForTests();
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_base = fs::temp_directory_path() / fmt::format("glimpse-decode-ahead-{}-{}", ::getpid(), name);
        fs::remove_all(m_base);
        m_savedPersistent = vela::Application::Instance().PersistentDataPath();
        vela::Application::Instance().SetPersistentDataPath(m_base / "persistent");
        PreDownloadRecipeAssets::LoadSettings(true);
        for (const char* glimpse : {"g", "other"}) {
            WriteFile(m_base / glimpse / "recipe_default.json", RecipeJson());
            for (const auto& [path, bytes] : Files()) WriteFile(m_base / glimpse / "assets" / path, bytes);
        }
        m_viewer.Build();
        controller().OnLoadPhases.Add(this, [this](const LoadPhases& in_phases) { phases.push_back(in_phases); });
    }
    void TearDown() override {
        m_viewer.TearDown();
        vela::HttpClient::Instance().CancelAll();
        vela::Application::Instance().ResetForTests();
        PreDownloadRecipeAssets::LoadSettings(true);
        vela::Application::Instance().SetPersistentDataPath(m_savedPersistent);
        fs::remove_all(m_base);
        m_quiet.reset();
    }

    std::string Root(const char* in_glimpse = "g") const { return (m_base / in_glimpse).string(); }
    DebugRecipeSelection& controller() { return m_viewer.controller(); }
    NativeToVelaBridge& bridge() { return m_viewer.bridge(); }
    int Ends() const { return m_viewer.channel.Count("velaSceneLoaded") + m_viewer.channel.Count("velaSceneLoadingFailed"); }
    bool RunUntilLoadEnds() {
        const int before = Ends();
        return RunFramesUntil([&] { return Ends() > before; });
    }
    static std::int64_t FilesBytes() {
        std::int64_t bytes = 0;
        for (const auto& [path, content] : Files()) bytes += static_cast<std::int64_t>(content.size());
        return bytes;
    }
    // Stops the running load the way a host would: a clear, another glimpse, or a cleared cache.
    void StopTheLoad(Stop in_stop) {
        switch (in_stop) {
            case Stop::ClearGlimpse: bridge().ClearGlimpse(); break;
            case Stop::NewShowGlimpse: bridge().ShowGlimpse(Root("other")); break;
            case Stop::ClearAssetCache: bridge().ClearAssetCache(); break;
        }
    }
    int MeshRenderersWithMeshes() {
        int count = 0;
        if (!controller().loader || !controller().loader->Root) return 0;
        controller().loader->Root->Walk([&](vela::Node& in_node) {
            const auto renderer = in_node.GetComponent<vela::MeshRenderer>();
            if (renderer && renderer->SharedMesh()) ++count;
        });
        return count;
    }

    std::optional<vela::LogCapture> m_quiet;
    fs::path m_base;
    fs::path m_savedPersistent;
    ViewerHarness m_viewer;
    std::vector<LoadPhases> phases;
};

TEST_F(DecodeAheadLoad, TheBuildTakesTheDecodedFilesAndTheLoadReportsItsPhasesOnce) {
    std::shared_ptr<AssetDecodeAhead> decoded;
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(RunFramesUntil([&] {
        if (!decoded) decoded = controller().CurrentDecodeAhead();
        return Ends() > 0;
    }));
    EXPECT_EQ(m_viewer.channel.Names(), (std::vector<std::string>{"velaEngineReady", "velaSceneLoaded"}));
    EXPECT_EQ(MeshRenderersWithMeshes(), 3);
    ASSERT_TRUE(decoded);
    const AssetDecodeAhead::Stats stats = decoded->GetStats();
    EXPECT_EQ(stats.decoded, kDecodable + 1);  // the text file is looked at, not decoded
    EXPECT_EQ(stats.taken, kDecodable);
    EXPECT_FALSE(controller().CurrentDecodeAhead());  // dropped once the build is done

    ASSERT_EQ(phases.size(), 1u);
    const LoadPhases& cold = phases[0];
    EXPECT_TRUE(cold.loaded);
    ASSERT_TRUE(cold.recipeMs && cold.downloadMs && cold.buildMs);
    EXPECT_GT(*cold.recipeMs, 0);
    EXPECT_LE(*cold.recipeMs, *cold.downloadMs);
    EXPECT_GT(cold.decodeCpuMs, 0);
    EXPECT_GT(cold.decodeMs, 0);
    EXPECT_FALSE(cold.uploadMs);
    EXPECT_FALSE(cold.firstFrameMs);
    // The frame that built the scene is one of the load's frames.
    EXPECT_GE(cold.worstFrameMs, *cold.buildMs);
    EXPECT_EQ(cold.assets, static_cast<int>(Files().size()));
    EXPECT_EQ(cold.cacheHits, 0);
    EXPECT_EQ(cold.bytes, FilesBytes());
    EXPECT_EQ(cold.decodeThreads, controller().DecodeThreadCount());

    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(RunUntilLoadEnds());
    ASSERT_EQ(phases.size(), 2u);
    EXPECT_EQ(phases[1].cacheHits, phases[1].assets);
    EXPECT_EQ(phases[1].bytes, FilesBytes());
    EXPECT_EQ(MeshRenderersWithMeshes(), 3);

    const std::string line = phases[1].ToJson(12);
    std::size_t at = 0;
    for (const char* key : {"{\"frame\":12,\"load\":{\"recipeMs\":", "\"downloadMs\":", "\"decodeMs\":", "\"decodeCpuMs\":",
                            "\"buildMs\":", "\"uploadMs\":null,", "\"firstFrameMs\":null,", "\"worstFrameMs\":",
                            "\"bytes\":", "\"assets\":6,", "\"cacheHits\":6}}"}) {
        SCOPED_TRACE(key);
        const std::size_t found = line.find(key, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found + std::string_view(key).size();
    }
    EXPECT_EQ(at, line.size());

    // A failed load reports too: no build, phases it never reached are null.
    bridge().ShowGlimpse((m_base / "missing").string());
    ASSERT_TRUE(RunUntilLoadEnds());
    ASSERT_EQ(phases.size(), 3u);
    EXPECT_FALSE(phases[2].loaded);
    EXPECT_FALSE(phases[2].recipeMs);
    EXPECT_FALSE(phases[2].buildMs);
    EXPECT_NE(phases[2].ToJson(1).find("\"recipeMs\":null"), std::string::npos);
}


class DecodeAheadStop : public DecodeAheadLoad, public ::testing::WithParamInterface<Stop> {};

TEST_P(DecodeAheadStop, DropsThePendingDecodesAtOnceAndLeavesNoAssetOfTheLoadAlive) {
    // The counts to come back to: after a clear of nothing, which releases what the viewer's
    // scene holds only until its first clean-up.
    Files();
    bridge().ClearGlimpse();
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    m_viewer.channel.calls.clear();
    const int meshes = vela::Asset::LiveCount("Mesh");
    const int textures = vela::Asset::LiveCount("Texture2D");
    const int materials = vela::Asset::LiveCount("Material");

    // One decoding thread, held on the big mesh: everything else queues behind it.
    controller().SetDecodeThreadCount(1);
    std::atomic<bool> held{false}, release{false};
    controller().SetDecodeHookForTests([&](const fs::path& in_file) {
        if (in_file.filename() != "big.rmesh") return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bridge().ShowGlimpse(Root());
    std::shared_ptr<AssetDecodeAhead> decoded;
    ASSERT_TRUE(RunFramesUntil([&] {
        decoded = controller().CurrentDecodeAhead();
        return held && decoded && decoded->PendingCount() == static_cast<int>(Files().size());
    }));
    RunFrames(30);  // the download is done; the load waits for its decodes, frames keep coming
    EXPECT_TRUE(controller().IsLoadRunning());
    EXPECT_EQ(Ends(), 0);
    // Meanwhile the bar has eased to full and the host is answered.
    EXPECT_EQ(controller().loadingProgressImage->FillAmount(), 1.0f);
    bridge().CloseGlimpse();
    EXPECT_EQ(m_viewer.channel.Count("velaSceneClosed"), 1);

    StopTheLoad(GetParam());
    EXPECT_TRUE(decoded->Cancelled());
    EXPECT_EQ(decoded->PendingCount(), 0);
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    EXPECT_NE(controller().CurrentDecodeAhead(), decoded);
    release = true;

    switch (GetParam()) {
        case Stop::ClearGlimpse:
            EXPECT_FALSE(controller().IsLoadRunning());
            EXPECT_FALSE(m_viewer.scene.loadingRoot->ActiveSelf());
            ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
            EXPECT_EQ(Ends(), 0);
            EXPECT_TRUE(phases.empty());
            break;
        case Stop::NewShowGlimpse:
            // The new load decodes the other glimpse's files and builds it in full.
            ASSERT_TRUE(RunUntilLoadEnds());
            EXPECT_EQ(m_viewer.channel.Count("velaSceneLoaded"), 1);
            EXPECT_EQ(MeshRenderersWithMeshes(), 3);
            ASSERT_EQ(phases.size(), 1u);
            bridge().ClearGlimpse();
            ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
            break;
        case Stop::ClearAssetCache:
            // The load goes on and meets the cache as it now is: its files are gone.
            ASSERT_TRUE(RunUntilLoadEnds());
            EXPECT_EQ(MeshRenderersWithMeshes(), 0);
            bridge().ClearGlimpse();
            ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
            break;
    }
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    EXPECT_EQ(vela::Asset::LiveCount("Mesh"), meshes);
    EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), textures);
    EXPECT_EQ(vela::Asset::LiveCount("Material"), materials);
}

INSTANTIATE_TEST_SUITE_P(Stops, DecodeAheadStop,
                         ::testing::Values(Stop::ClearGlimpse, Stop::NewShowGlimpse, Stop::ClearAssetCache), StopName);

TEST_F(DecodeAheadLoad, ThePoolsThreadsAreJoinedWhenTheViewerGoes) {
    controller().SetDecodeThreadCount(3);
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(controller().DecodeThreadCount(), 3);
    const int withPool = ThreadsOfThisProcess();
    vela::Application::Instance().ResetForTests();  // the viewer's scene goes, its controller with it
    EXPECT_EQ(ThreadsOfThisProcess(), withPool - 3);
}

// ---- decoding on the word of the cached recipe ----

// A warm load starts decoding what its cached recipe names before the fresh recipe is even
// requested; the fresh recipe decides what is kept.
class SpeculativeDecode : public DecodeAheadLoad {
protected:
    fs::path CachedRecipe(const char* in_glimpse = "g") const {
        return m_base / "persistent" / "recipes" / in_glimpse / "recipe_default.json";
    }
    // The log of the load so far, the line that gives the asset phase's seconds masked.
    std::vector<std::string> LoadLog() const {
        std::vector<std::string> lines;
        for (const vela::LogEntry& e : m_quiet->Entries()) {
            const bool seconds = !e.message.empty() && e.message.find_first_not_of("0123456789.e-+") == std::string::npos;
            lines.push_back(fmt::format("{}: {}", vela::LogTypeName(e.type), seconds ? "<seconds>" : e.message));
        }
        return lines;
    }
    // Every node of the scene with its mesh's vertex count and its materials.
    std::string Scene() {
        std::string out;
        if (!controller().loader || !controller().loader->Root) return "no scene";
        controller().loader->Root->Walk([&](vela::Node& in_node) {
            out += in_node.Name() + "\n";
            const auto renderer = in_node.GetComponent<vela::MeshRenderer>();
            if (!renderer) return;
            if (const auto& mesh = renderer->SharedMesh()) out += fmt::format("  mesh {} {}\n", mesh->Name(), mesh->Vertices().size());
            for (const auto& material : renderer->SharedMaterials()) {
                const auto texture = material ? material->GetTexture("_BaseMap") : nullptr;
                out += fmt::format("  material {} {}x{}\n", material ? material->Name() : "none",
                                   texture ? texture->Width() : 0, texture ? texture->Height() : 0);
            }
        });
        return out;
    }
    // A cold load, then a clear: the live counts to come back to.
    void LoadColdAndClear() {
        bridge().ShowGlimpse(Root());
        ASSERT_TRUE(RunUntilLoadEnds());
        bridge().ClearGlimpse();
        ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
        m_viewer.channel.calls.clear();
        meshes = vela::Asset::LiveCount("Mesh");
        textures = vela::Asset::LiveCount("Texture2D");
        materials = vela::Asset::LiveCount("Material");
    }
    void ExpectNothingOfTheLoadsAlive() {
        EXPECT_EQ(vela::Asset::LiveCount("Mesh"), meshes);
        EXPECT_EQ(vela::Asset::LiveCount("Texture2D"), textures);
        EXPECT_EQ(vela::Asset::LiveCount("Material"), materials);
    }
    // Files the current load offered tentatively (its offers handed over first).
    int TentativeCount() {
        const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
        if (!decoded) return -1;
        decoded->PendingCount();
        return decoded->GetStats().tentative;
    }
    static bool WaitFor(const std::function<bool()>& in_done) {
        const auto start = std::chrono::steady_clock::now();
        while (!in_done() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return in_done();
    }

    int meshes = 0, textures = 0, materials = 0;
};

// Lets a held decode go however the test ends, so that the pool can be joined.
struct ReleaseAtEnd {
    std::atomic<bool>& release;
    ~ReleaseAtEnd() { release = true; }
};

TEST_F(SpeculativeDecode, AWarmLoadTakesTheTentativeDecodesAndBuildsAndLogsAsWithoutThem) {
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(controller().CurrentDecodeAhead());
    EXPECT_EQ(TentativeCount(), 0);  // nothing cached yet
    ASSERT_TRUE(RunUntilLoadEnds());
    // The first reload of a shown glimpse logs the controls going back to "not ready".
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(RunUntilLoadEnds());

    // Warm, without a cached recipe to go by: the reference.
    fs::remove(CachedRecipe());
    m_quiet->Clear();
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(controller().CurrentDecodeAhead());
    EXPECT_EQ(TentativeCount(), 0);
    ASSERT_TRUE(RunUntilLoadEnds());
    const std::vector<std::string> plainLog = LoadLog();
    const std::string plainScene = Scene();
    ASSERT_EQ(phases.size(), 3u);

    // Warm with it: the files decode before a frame has passed, that is before the fresh recipe
    // is requested.
    m_quiet->Clear();
    bridge().ShowGlimpse(Root());
    const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(TentativeCount(), static_cast<int>(Files().size()));
    EXPECT_TRUE(WaitFor([&] { return decoded->HasResult(CachedRecipe().parent_path() / "assets/meshes/big.rmesh"); }));
    EXPECT_FALSE(m_quiet->Contains("recipe.json download success"));
    ASSERT_TRUE(RunUntilLoadEnds());

    const AssetDecodeAhead::Stats stats = decoded->GetStats();
    EXPECT_EQ(stats.tentativeKept, static_cast<int>(Files().size()));
    EXPECT_EQ(stats.decoded, kDecodable + 1);  // each file once
    EXPECT_EQ(stats.taken, kDecodable);
    EXPECT_EQ(LoadLog(), plainLog);
    EXPECT_EQ(Scene(), plainScene);
    EXPECT_EQ(m_viewer.channel.Count("velaSceneLoaded"), 4);
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_TRUE(phases[3].loaded);
    EXPECT_EQ(phases[3].cacheHits, phases[2].cacheHits);
    EXPECT_EQ(phases[3].bytes, phases[2].bytes);
    EXPECT_EQ(phases[3].assets, phases[2].assets);
}

TEST_F(SpeculativeDecode, AFreshRecipeThatDropsOrRenamesAnAssetDropsItsTentativeDecode) {
    LoadColdAndClear();
    // The published glimpse changes: the tiny mesh goes, b.png is now c.png.
    std::string recipe = RecipeJson();
    const std::string tinyObject = R"(,
        {"name": "Tiny", "id": 3, "parentId": 1, "meshAsset": "00000000-0000-0000-0000-000000000003", "materials": ["00000000-0000-0000-0000-000000000050"]})";
    const std::string tinyAsset = R"(
        {"guid": "00000000-0000-0000-0000-000000000003", "path": "meshes/tiny.rmesh", "storageType": "File"},)";
    for (const std::string& part : {tinyObject, tinyAsset}) {
        const std::size_t at = recipe.find(part);
        ASSERT_NE(at, std::string::npos) << part;
        recipe.erase(at, part.size());
    }
    recipe.replace(recipe.find("tex/b.png"), 9, "tex/c.png");
    WriteFile(m_base / "g" / "recipe_default.json", recipe);
    WriteFile(m_base / "g" / "assets" / "tex" / "c.png", Png(4, 3));

    // The tiny mesh's decode is still running when the fresh plan drops it.
    std::atomic<bool> held{false}, release{false};
    const ReleaseAtEnd releaseAtEnd{release};
    controller().SetDecodeHookForTests([&](const fs::path& in_file) {
        if (in_file.filename() != "tiny.rmesh") return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    m_quiet->Clear();
    bridge().ShowGlimpse(Root());
    const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
    ASSERT_TRUE(decoded);
    const fs::path assets = CachedRecipe().parent_path() / "assets";
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& [path, bytes] : Files())
            if (path != "meshes/tiny.rmesh" && !decoded->HasResult(assets / path)) return false;
        return held.load();
    }));
    EXPECT_EQ(decoded->GetStats().tentative, static_cast<int>(Files().size()));
    const std::int64_t waitingBefore = decoded->WaitingBytes();

    ASSERT_TRUE(RunFramesUntil([&] { return m_quiet->Contains("recipe.json download success"); }));
    EXPECT_FALSE(decoded->HasResult(assets / "tex/b.png"));
    EXPECT_EQ(decoded->GetStats().tentativeKept, static_cast<int>(Files().size()) - 2);
    EXPECT_LT(decoded->WaitingBytes(), waitingBefore);
    // The load does not wait for the dropped decode that still runs.
    ASSERT_TRUE(RunUntilLoadEnds()) << decoded->PendingCount() << " pending; " << testing::PrintToString(LoadLog());
    EXPECT_EQ(m_viewer.channel.Count("velaSceneLoaded"), 1);
    EXPECT_EQ(MeshRenderersWithMeshes(), 2);
    EXPECT_EQ(Scene().find("Tiny"), std::string::npos);
    const AssetDecodeAhead::Stats stats = decoded->GetStats();
    EXPECT_EQ(stats.taken, kDecodable - 1);  // big, small, a.png and the new c.png
    EXPECT_EQ(stats.decoded, kDecodable);    // the same and the text file; not the dropped two
    release = true;

    bridge().ClearGlimpse();
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    ExpectNothingOfTheLoadsAlive();
}

TEST_F(SpeculativeDecode, ForcedRedownloadDoesNotDecodeOnTheCachedRecipesWord) {
    bridge().ShowGlimpse(Root());
    ASSERT_TRUE(RunUntilLoadEnds());
    controller().ForceRedownloadAssets = true;
    bridge().ShowGlimpse(Root());
    const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->PendingCount(), 0);
    EXPECT_EQ(decoded->GetStats().tentative, 0);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(decoded->GetStats().tentative, 0);
    EXPECT_EQ(phases.back().cacheHits, 0);
    EXPECT_EQ(MeshRenderersWithMeshes(), 3);
}

// The glimpse is gone from its root: the fresh recipe fails, and the load fails as it does without
// speculation, its decode figures as if nothing had been decoded and nothing left waiting.
TEST_F(SpeculativeDecode, AFailedFreshRecipeFailsTheLoadAsBeforeAndDropsTheTentativeWork) {
    LoadColdAndClear();
    fs::remove(m_base / "g" / "recipe_default.json");
    m_quiet->Clear();
    bridge().ShowGlimpse(Root());
    const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(TentativeCount(), static_cast<int>(Files().size()));
    const fs::path big = CachedRecipe().parent_path() / "assets/meshes/big.rmesh";
    ASSERT_TRUE(WaitFor([&] { return decoded->HasResult(big); }));
    // Dropped in the frame the fetch fails, not when the load ends (the bar still eases on).
    ASSERT_TRUE(RunFramesUntil([&] { return m_quiet->Contains("recipe.json download failed"); }));
    EXPECT_TRUE(controller().IsLoadRunning());
    EXPECT_FALSE(decoded->HasResult(big));
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.Names(), (std::vector<std::string>{"velaSceneLoadingFailed"}));
    EXPECT_TRUE(m_quiet->Contains("recipe.json download failed, aborting"));
    EXPECT_TRUE(m_quiet->Contains("Failed to pre-download assets required for recipe"));
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    EXPECT_EQ(decoded->GetStats().tentativeKept, 0);
    EXPECT_EQ(decoded->GetStats().taken, 0);
    ASSERT_FALSE(phases.empty());
    EXPECT_FALSE(phases.back().loaded);
    EXPECT_FALSE(phases.back().recipeMs);
    EXPECT_EQ(phases.back().decodeMs, 0);
    EXPECT_EQ(phases.back().decodeCpuMs, 0);
    bridge().ClearGlimpse();
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    ExpectNothingOfTheLoadsAlive();
}

class SpeculativeDecodeStop : public SpeculativeDecode, public ::testing::WithParamInterface<Stop> {};

TEST_P(SpeculativeDecodeStop, AStopWhileOnlyTentativeFilesDecodeDropsThem) {
    controller().SetDecodeThreadCount(1);
    LoadColdAndClear();
    std::atomic<bool> held{false}, release{false};
    const ReleaseAtEnd releaseAtEnd{release};
    controller().SetDecodeHookForTests([&](const fs::path& in_file) {
        if (in_file.filename() != "big.rmesh" || release) return;
        held = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    bridge().ShowGlimpse(Root());
    const std::shared_ptr<AssetDecodeAhead> decoded = controller().CurrentDecodeAhead();
    ASSERT_TRUE(decoded);
    // No frame has passed: the fresh recipe is not requested yet.
    ASSERT_TRUE(WaitFor([&] { return decoded->PendingCount() > 0 && held; }));
    EXPECT_EQ(decoded->PendingCount(), static_cast<int>(Files().size()));

    StopTheLoad(GetParam());
    EXPECT_TRUE(decoded->Cancelled());
    EXPECT_EQ(decoded->PendingCount(), 0);
    EXPECT_EQ(decoded->WaitingBytes(), 0);
    release = true;
    if (GetParam() != Stop::ClearGlimpse) {
        // The load goes on (a cleared cache is filled again) and builds the glimpse in full.
        ASSERT_TRUE(RunUntilLoadEnds());
        EXPECT_EQ(MeshRenderersWithMeshes(), 3);
        bridge().ClearGlimpse();
    }
    ASSERT_TRUE(RunFramesUntil([&] { return m_viewer.Called("velaSceneReset"); }));
    EXPECT_EQ(decoded->GetStats().taken, 0);
    ExpectNothingOfTheLoadsAlive();
}

INSTANTIATE_TEST_SUITE_P(Stops, SpeculativeDecodeStop,
                         ::testing::Values(Stop::ClearGlimpse, Stop::NewShowGlimpse, Stop::ClearAssetCache), StopName);

}  // namespace
}  // namespace glimpse::test

namespace glimpse::test {
namespace {

// Nodes sharing one mesh file each get a mesh of their own from the one decode: no node reads
// the file again in the build (that read, on the main thread, froze a load of a few large
// meshes shared by many nodes for over a second). The file is deleted once it is decoded, so a
// second read would fail and leave its node without a mesh.
TEST_F(DecodeAheadLoad, NodesSharingAMeshFileTakeCopiesOfItsOneDecode) {
    std::string json = RecipeJson();
    for (const char* other : {"\"meshAsset\": \"00000000-0000-0000-0000-000000000002\"",
                              "\"meshAsset\": \"00000000-0000-0000-0000-000000000003\""}) {
        const std::size_t at = json.find(other);
        ASSERT_NE(at, std::string::npos);
        json.replace(at, std::string_view(other).size(), "\"meshAsset\": \"00000000-0000-0000-0000-000000000001\"");
    }
    WriteFile(m_base / "shared" / "recipe_default.json", json);
    for (const auto& [path, bytes] : Files()) WriteFile(m_base / "shared" / "assets" / path, bytes);

    // The decoding threads wait on the small texture, so the build cannot start before the big
    // mesh's file is gone.
    std::atomic<bool> release{false};
    controller().SetDecodeHookForTests([&](const fs::path& in_file) {
        if (in_file.filename() != "b.png") return;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    vela::LogCapture log(true);
    bridge().ShowGlimpse(Root("shared"));
    std::shared_ptr<AssetDecodeAhead> decoded;
    fs::path big;
    ASSERT_TRUE(RunFramesUntil([&] {
        if (!decoded) decoded = controller().CurrentDecodeAhead();
        if (!decoded) return false;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(m_base / "persistent", ec))
            if (entry.path().filename() == "big.rmesh") big = entry.path();
        return !big.empty() && decoded->HasResult(big);
    }));
    ASSERT_TRUE(fs::remove(big));
    release = true;
    ASSERT_TRUE(RunUntilLoadEnds());
    EXPECT_EQ(m_viewer.channel.Count("velaSceneLoaded"), 1);
    for (const vela::LogEntry& entry : log.Entries()) EXPECT_NE(entry.type, vela::LogType::Error) << entry.message;

    std::vector<std::shared_ptr<vela::Mesh>> meshes;
    controller().loader->Root->Walk([&](vela::Node& in_node) {
        if (const auto renderer = in_node.GetComponent<vela::MeshRenderer>())
            if (renderer->SharedMesh()) meshes.push_back(renderer->SharedMesh());
    });
    ASSERT_EQ(meshes.size(), 3u);
    for (const auto& mesh : meshes) {
        EXPECT_EQ(mesh->Name(), "Big");
        EXPECT_EQ(mesh->Vertices().size(), 40u * 40u);
        EXPECT_EQ(mesh->Vertices(), meshes[0]->Vertices());
    }
    EXPECT_NE(meshes[0], meshes[1]);
    EXPECT_NE(meshes[1], meshes[2]);
}

}  // namespace
}  // namespace glimpse::test
