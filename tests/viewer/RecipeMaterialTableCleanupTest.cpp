// What a load makes for one recipe (meshes, textures, material instances and per-renderer
// copies) is freed by the loader's clean-up and the release of unreferenced assets; the
// authored content stays.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "common/StringExtensions.h"
#include "platform/core/Asset.h"
#include "platform/render/MeshRenderer.h"
#include "viewer/ViewerContent.h"
#include "RecipeMaterialTableTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::common::extensions::StringExtensions;

struct LiveCounts {
    int meshes, textures, cubemaps, materials;
    static LiveCounts Now() {
        return {vela::Asset::LiveCount("Mesh"), vela::Asset::LiveCount("Texture2D"), vela::Asset::LiveCount("Cubemap"),
                vela::Asset::LiveCount("Material")};
    }
    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
    friend std::ostream& operator<<(std::ostream& out, const LiveCounts& c) {
        return out << "meshes " << c.meshes << ", textures " << c.textures << ", cubemaps " << c.cubemaps
                   << ", materials " << c.materials;
    }
};

class CleanupTest : public ViewerTest {
protected:
    void SetUp() override {
        ViewerTest::SetUp();
        loader->RecipeMaterialTable = nullptr;
        ASSERT_TRUE(kilnworks::viewer::ViewerContent::SetupLoader(*loader));
        ASSERT_TRUE(loader->RecipeMaterialTable);
        // The authored table is shared by the process: start from an empty run-time state.
        loader->RecipeMaterialTable->Cleanup();
        vela::UnloadUnusedAssets();
    }

    // Every kind of per-recipe asset: a file mesh, an inline mesh, the quad, a built-in mesh;
    // file, inline and cubemap textures and a built-in one; material instances on two meshes,
    // a glass panel driving a per-renderer copy.
    fs::path WriteRecipe() {
        const std::string checker = StringExtensions::EncodeToBase64String(CheckerPngBytes());
        const std::string cubeText = [] {
            std::ifstream in(fs::path(GLIMPSE_SOURCE_DIR) / "examples/showcase/assets/cube.rmesh", std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }();
        folder.Write("assets/cube.rmesh", cubeText);
        const std::vector<std::uint8_t> png = CheckerPngBytes();
        folder.Write("assets/checker.png", std::string(png.begin(), png.end()));
        auto mesh = [](int in_id, int in_asset, const std::string& in_materials) {
            return R"({"name": "M)" + std::to_string(in_id) + R"(", "id": )" + std::to_string(in_id) +
                   R"(, "parentId": -1, "meshAsset": ")" + GuidText(in_asset) + R"(", "materials": [)" + in_materials +
                   "]}";
        };
        const std::string lit = fmt::format("\"{}\"", GuidText(50));
        const std::string glass = fmt::format("\"{}\"", GuidText(51));
        return folder.Write("recipe_default.json", R"({
          "sceneObjects": {"meshes": [)" + mesh(2, 1, lit) + ", " + mesh(3, 2, lit + ", " + glass) + ", " +
                                                       mesh(4, 3, glass) + ", " + mesh(5, 4, "") + R"(]},
          "glassMultiPanels": [{"name": "Panels", "id": 9, "parentId": -1, "applyToId": 3,
                                "rendererMaterial": ")" + GuidText(51) + R"(",
                                "panels": [{"faceId": "A", "faceTexture": ")" + GuidText(21) + R"("},
                                           {"faceId": "B", "faceTexture": ")" + GuidText(22) + R"("}]}],
          "materials": [
            {"guid": ")" + GuidText(50) + R"(", "name": "Lit", "parameters": {
               "textures": [{"name": "_MainTex", "value": ")" + GuidText(20) + R"("},
                            {"name": "_BumpMap", "value": ")" + GuidText(23) + R"("},
                            {"name": "_EmissionMap", "value": ")" + GuidText(24) + R"("}],
               "floats": [{"name": "_Smoothness", "value": 0.25}]}},
            {"guid": ")" + GuidText(51) + R"(", "name": "Glass", "parameters": {}}],
          "assets": [
            {"guid": ")" + GuidText(1) + R"(", "path": "cube.rmesh", "storageType": "File"},
            {"guid": ")" + GuidText(2) + R"(", "rawData": ")" +
                                                       StringExtensions::EncodeTextToBase64String(cubeText) +
                                                       R"(", "storageType": "Inline"},
            {"guid": ")" + GuidText(3) + R"(", "path": "Quad", "storageType": "File"},
            {"guid": ")" + GuidText(4) + R"(", "path": "Primitives/Cube", "storageType": "BuiltIn"},
            {"guid": ")" + GuidText(20) + R"(", "path": "checker.png", "storageType": "File"},
            {"guid": ")" + GuidText(21) + R"(", "rawData": ")" + checker + R"(", "storageType": "Inline"},
            {"guid": ")" + GuidText(22) + R"(", "rawData": ")" + checker +
                                                       R"(", "storageType": "Inline", "assetType": "image|cubemap"},
            {"guid": ")" + GuidText(23) + R"(", "path": "Textures/FlatNormal", "storageType": "BuiltIn"},
            {"guid": ")" + GuidText(24) + R"(", "path": "Textures/NotAuthored", "storageType": "BuiltIn"}]})");
    }

    TempFolder folder;
};

TEST_F(CleanupTest, LiveMeshTextureAndMaterialCountsReturnToWhereTheyWereBeforeTheLoad) {
    const fs::path recipe = WriteRecipe();
    const LiveCounts before = LiveCounts::Now();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(loader->PerformLoad(recipe, ""));
        vela::Application::Instance().Run(2);  // the glass panel loads its faces on its first update
        // While the scene exists the sweep frees only what nothing uses (the image a cubemap
        // was cut from).
        vela::UnloadUnusedAssets();
        const LiveCounts loaded = LiveCounts::Now();
        EXPECT_EQ(loaded.meshes, before.meshes + 3) << loaded;      // file, inline, quad (the built-in is authored)
        EXPECT_EQ(loaded.textures, before.textures + 2) << loaded;  // file, inline (built-ins are authored)
        EXPECT_EQ(loaded.cubemaps, before.cubemaps + 1) << loaded;
        // Lit and Glass instances, and the glass mesh's own copies of both of its materials.
        EXPECT_EQ(loaded.materials, before.materials + 4) << loaded;
        auto glassMesh = Bindings(loader->Root).FindSceneNode(3)->GetComponent<vela::MeshRenderer>();
        ASSERT_TRUE(glassMesh);
        EXPECT_TRUE(glassMesh->Materials()[1]->GetTexture("_BaseMap"));
        auto litMesh = Bindings(loader->Root).FindSceneNode(2)->GetComponent<vela::MeshRenderer>();
        EXPECT_EQ(litMesh->SharedMaterial()->GetTexture("_BaseMap")->Name(), "checker.png");
        EXPECT_EQ(litMesh->SharedMaterial()->GetTexture("_BumpMap")->Name(), "Textures/FlatNormal");
        EXPECT_TRUE(litMesh->SharedMaterial()->GetTexture("_EmissionMap"));  // the default texture

        loader->Cleanup(true);
        vela::Application::Instance().Run(2);  // the old root goes at the end of the frame
        vela::UnloadUnusedAssets();
        EXPECT_EQ(LiveCounts::Now(), before);
    }
    // The only errors: the glass face whose texture is a cubemap, once per load (the cubemap
    // is still the table's until the clean-up).
    for (const auto& e : log.Entries())
        if (e.type == vela::LogType::Error) {
            EXPECT_EQ(e.message, "Texture is not a Texture2D. " + GuidText(22));
        }
    EXPECT_EQ(log.Count(vela::LogType::Error), 2);
    // The unknown built-in path was bound once, not once per load.
    int bound = 0;
    for (const auto& b : *loader->RecipeMaterialTable->BuiltInTextures) bound += b.path == "Textures/NotAuthored";
    EXPECT_EQ(bound, 1);
}

}  // namespace
}  // namespace viewertest
