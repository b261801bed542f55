// The viewer's authored content and the loader set up from it.
#include <gtest/gtest.h>

#include "platform/render/MeshRenderer.h"
#include "viewer/ViewerContent.h"
#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

using kilnworks::viewer::ViewerContent;

// Calls ViewerContent::SetupLoader on the fixture's loader and checks what it leaves there:
// templates, tables, built-in meshes and the volume. One test goes on to build recipes with that
// loader, and another points the content root at a temporary folder with missing or bad files. The
// content root and the loaded resources are static state shared by all tests, so TearDown restores
// the shipped root and clears the resources before the base class resets the application.
class ViewerContentTest : public ViewerTest {
protected:
    void TearDown() override {
        vela::Resources::SetContentRoot(GLIMPSE_CONTENT_DIR);
        vela::Resources::Clear();
        ViewerTest::TearDown();
    }
};

TEST_F(ViewerContentTest, TheShippedContentSetsUpEverythingTheBuilderNeeds) {
    // The fixture's SetUp already put a table here; clearing it makes the later check prove that
    // SetupLoader supplies one.
    loader->RecipeMaterialTable = nullptr;
    ASSERT_TRUE(ViewerContent::SetupLoader(*loader));
    EXPECT_EQ(log.Count(vela::LogType::Error), 0);

    ASSERT_TRUE(loader->DefaultLightTemplate);
    // The template is only a source of values and must not show up as a light in the scene.
    EXPECT_FALSE(loader->DefaultLightTemplate->GetNode()->IsInScene());
    EXPECT_EQ(loader->DefaultLightTemplate->Shadows(), vela::LightShadows::Soft);
    ASSERT_TRUE(loader->DefaultReflectionProbeTemplate);
    EXPECT_TRUE(loader->DefaultReflectionProbeTemplate->BoxProjection());
    ASSERT_TRUE(loader->RecipePostProcessTable);
    for (const char* name : {"Neutral", "Studio", "Showroom", "Night"}) {
        auto binding = loader->RecipePostProcessTable->FindBinding(std::string(name));
        ASSERT_TRUE(binding) << name;
        ASSERT_TRUE(binding->volumeProfile) << name;
        EXPECT_FALSE(binding->volumeProfile->Settings().empty()) << name;
    }
    EXPECT_TRUE(loader->RecipeMaterialTable);
    ASSERT_TRUE(loader->PostProcessingVolume);
    EXPECT_EQ(loader->PostProcessingVolume->SharedProfile()->Name(), "Neutral");

    ASSERT_EQ(loader->BuiltInMeshes.size(), 2u);
    EXPECT_EQ(loader->GetBuiltInMesh("Primitives/Quad")->VertexCount(), 4);
    // 24 is 6 faces times 4 corners, so faces do not share vertices.
    EXPECT_EQ(loader->GetBuiltInMesh("Primitives/Cube")->VertexCount(), 24);

    // Loaded once: a second loader shares the same templates and tables.
    auto other = vela::Node::Create("Other")->AddComponent<RecipeLoaderComponent>();
    ASSERT_TRUE(ViewerContent::SetupLoader(*other));
    EXPECT_EQ(other->DefaultLightTemplate, loader->DefaultLightTemplate);
    EXPECT_EQ(other->RecipePostProcessTable, loader->RecipePostProcessTable);
}

TEST_F(ViewerContentTest, ALoaderSetUpFromContentBuildsLightsProbesAndBuiltInsAndPicksTheProfile) {
    ASSERT_TRUE(ViewerContent::SetupLoader(*loader));
    // Set after SetupLoader, so the frame below runs without auto-loading whatever the content
    // settings say.
    loader->AllowAutoLoad = false;
    // Must run before the first Build, which switches the volume to Night; the last check needs
    // the remembered profile to return to.
    vela::Application::Instance().RunFrame();  // the loader remembers the authored profile
    // The same GUID text goes into meshAsset and the asset entry, which is how the mesh finds the
    // built-in path Primitives/Cube.
    auto root = Build(R"({
      "sceneObjects": {
        "lights": [ {"name": "L", "id": 1, "parentId": -1, "type": "spot", "range": 3} ],
        "reflectionProbes": [ {"name": "P", "id": 2, "parentId": -1, "farClip": 20} ],
        "meshes": [ {"name": "Box", "id": 3, "parentId": -1, "meshAsset": ")" + GuidText(4) + R"(", "materials": []} ]
      },
      "assets": [ {"guid": ")" + GuidText(4) + R"(", "path": "Primitives/Cube", "storageType": "BuiltIn"} ],
      "postProcess": {"name": "Night"}
    })");
    ASSERT_TRUE(root);
    auto light = Bindings(root).FindSceneNode(1)->GetComponent<vela::Light>();
    ASSERT_TRUE(light);
    EXPECT_EQ(light->Range(), 3);
    // The shipped template has soft shadows, so None shows that the recipe's value replaces the
    // template's.
    EXPECT_EQ(light->Shadows(), vela::LightShadows::None);  // useShadowMap false
    EXPECT_EQ(Bindings(root).FindSceneNode(2)->GetComponent<vela::ReflectionProbe>()->FarClipPlane(), 20);
    EXPECT_EQ(Bindings(root).FindSceneNode(3)->GetComponent<vela::MeshRenderer>()->SharedMesh(),
              loader->GetBuiltInMesh("Primitives/Cube"));
    EXPECT_EQ(loader->PostProcessingVolume->SharedProfile()->Name(), "Night");

    ASSERT_TRUE(Build(R"({"sceneObjects": {}})"));
    // A recipe without postProcess goes back to the authored profile and does not keep Night from
    // the build before.
    EXPECT_EQ(loader->PostProcessingVolume->SharedProfile()->Name(), "Neutral");
}

TEST_F(ViewerContentTest, BrokenContentIsLoggedAndLeftUnset) {
    TempFolder content;
    vela::Resources::SetContentRoot(content.Path());
    // Drops resources loaded earlier, so that the lookup has to go to the new, still empty root.
    vela::Resources::Clear();
    EXPECT_FALSE(ViewerContent::SetupLoader(*loader));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Viewer content not found: RecipeLoaderSettings"));

    log.Clear();
    content.Write("resources/RecipeLoaderSettings.json",
                  R"({"lightTemplate": "DefaultLightTemplate", "postProcessTable": "Table", "AllowAutoLoad": false,
                      "BuiltInMeshes": [{"path": "Missing", "file": "meshes/none.rmesh"}]})");
    // Valid JSON with a light type that is not accepted; the table below fails on a number where a
    // name belongs.
    content.Write("resources/DefaultLightTemplate.json", R"({"light": {"type": "Laser"}})");
    content.Write("resources/Table.json", R"({"profileBindings": [{"name": 5}]})");
    // True means the settings file was found and applied, not that everything it names loaded. No
    // Clear is needed after the failed first call: the new file is picked up.
    EXPECT_TRUE(ViewerContent::SetupLoader(*loader));
    EXPECT_FALSE(loader->AllowAutoLoad);
    EXPECT_FALSE(loader->DefaultLightTemplate);
    EXPECT_FALSE(loader->RecipePostProcessTable);
    // An entry whose mesh file is missing stays in the list with an empty mesh, so code that walks
    // the list has to check for that.
    ASSERT_EQ(loader->BuiltInMeshes.size(), 1u);
    EXPECT_FALSE(loader->BuiltInMeshes[0].mesh);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "DefaultLightTemplate.json"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Table.json"));
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Built-in mesh Missing did not load"));
}

}  // namespace
}  // namespace viewertest
