// The glass multi-panel renderer: which textures and blend factor reach the driven material,
// when, and what it ignores.
#include <gtest/gtest.h>

#include "platform/core/Application.h"
#include "platform/core/Asset.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Time.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Texture.h"
#include "recipe/RecipeGlassMultiPanel.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"
#include "viewer/RecipeLoaderComponent.h"

namespace {

using kilnworks::recipe::datatypes::RecipeGlassMultiPanel;
using kilnworks::viewer::scenecomponents::RecipeGlassMultiPanelRenderer;

// Checks a glass renderer by reading back the material it drives. MakeGlass supplies panel
// instances and a material by hand, the test sets faces or runs frames, and Shown reports which
// texture a property holds. The application and its clock are process-wide, so each test starts
// from a reset and leaves one behind.
class GlassMultiPanelRendererTest : public ::testing::Test {
protected:
    GlassMultiPanelRendererTest() {
        vela::Application::Instance().ResetForTests();
        vela::Time::SetFixedStep(1.0f / 60.0f);
    }
    // The body runs before the members are destroyed, so node, material and log are still alive
    // during this reset. Clearing the step keeps 1/60 from carrying over into later suites.
    ~GlassMultiPanelRendererTest() override {
        vela::Application::Instance().ResetForTests();
        vela::Time::SetFixedStep(std::nullopt);
    }

    // Panels with the given face ids, each with its own texture, and a material to drive.
    vela::Ref<RecipeGlassMultiPanelRenderer> MakeGlass(std::initializer_list<const char*> in_faces) {
        // Lists the same faces as the instances made below. A record with more panels than
        // instances makes the renderer rebuild its list, which would drop the textures put there
        // by hand.
        auto record = std::make_shared<RecipeGlassMultiPanel>();
        record->panels.emplace();
        for (const char* face : in_faces) record->panels->push_back({face, std::nullopt});
        node = vela::Node::Create("Glass");
        auto glass = node->AddComponent<RecipeGlassMultiPanelRenderer>();
        glass->Init(record);  // no loader above: no renderer, no material, no textures
        // Has to be EXPECT: a fatal ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_FALSE(glass->IsDataValid());
        glass->glassPanelInstances.emplace();
        for (const char* face : in_faces) {
            RecipeGlassMultiPanelRenderer::GlassPanelInstance instance;
            instance.faceId = face;
            // The name is what Shown compares, for example "texA" for face "A". Two panels with
            // the same face get the same name, so tests with duplicates must check the index
            // instead.
            instance.textureInstance = vela::CreateAsset<vela::Texture2D>(1, 1, std::string("tex") + face);
            glass->glassPanelInstances->push_back(instance);
        }
        // A second MakeGlass in one test replaces this member, and Shown then reads the newer
        // material.
        material = vela::CreateAsset<vela::Material>("Glass");
        glass->renderedMaterial = material;
        return glass;
    }
    // Turns a null texture into "none", so that a failed comparison prints names rather than
    // pointers.
    std::string Shown(std::string_view in_property) const {
        const auto texture = material->GetTexture(in_property);
        return texture ? texture->Name() : "none";
    }

    vela::Ref<vela::Node> node;
    std::shared_ptr<vela::Material> material;
    vela::LogCapture log{true};
};

TEST_F(GlassMultiPanelRendererTest, FaceTransitionsWriteBothMapsAndTheBlendAtOnceAndEveryFrame) {
    auto glass = MakeGlass({"A", "B", "C"});
    // No frame has run before the checks below, so the values can only come from this call itself.
    glass->SetFaceTransitions("A", "B", 0.5f);
    EXPECT_EQ(Shown("_BaseMap"), "texA");
    EXPECT_EQ(Shown("_NextMap"), "texB");
    EXPECT_EQ(material->GetFloat("_Lerp"), 0.5f);
    // Every frame writes the last values again.
    material->SetFloat("_Lerp", 0.9f);
    material->SetTexture("_BaseMap", nullptr);
    // The blend was spoiled to 0.9 and the base map cleared, so finding 0.5 and texA afterwards
    // proves that the frames wrote them.
    vela::Application::Instance().Run(2);
    EXPECT_EQ(Shown("_BaseMap"), "texA");
    EXPECT_EQ(material->GetFloat("_Lerp"), 0.5f);
}

TEST_F(GlassMultiPanelRendererTest, UnknownFacesChangeNothingAndDuplicatesUseTheFirstPanel) {
    auto glass = MakeGlass({"A", "B", "A"});
    // "B" is index 1. "A" matches at 0 and at 2, and the first match wins, so the target is 0.
    glass->SetFaceTransitions("B", "A", 0.25f);
    EXPECT_EQ(glass->targetPanelIdx, 0);
    // The unknown face is tried in each position. Were the known half still applied, the first
    // call would move the current index from 1 to 0, and either call would raise the blend from
    // 0.25 to 1.
    glass->SetFaceTransitions("A", "Z", 1.0f);
    glass->SetFaceTransitions("Z", "A", 1.0f);
    EXPECT_EQ(glass->currentPanelIdx, 1);
    EXPECT_EQ(glass->targetPanelIdx, 0);
    EXPECT_EQ(glass->targetPanelLerpAlpha, 0.25f);
    EXPECT_EQ(glass->GetPanelIndex("A"), 0);
    EXPECT_EQ(glass->GetPanelIndex("a"), -1);  // exact comparison
}

TEST_F(GlassMultiPanelRendererTest, UntilAFaceIsSetBothMapsShowTheFirstPanel) {
    // The returned reference is dropped; the node member keeps the component's node for the frames
    // below.
    MakeGlass({"A", "B"});
    vela::Application::Instance().Run(2);
    EXPECT_EQ(Shown("_BaseMap"), "texA");
    EXPECT_EQ(Shown("_NextMap"), "texA");
    EXPECT_EQ(material->GetFloat("_Lerp"), 0.0f);
}

TEST_F(GlassMultiPanelRendererTest, WithoutMaterialOrPanelsNothingIsEverWritten) {
    auto glass = MakeGlass({"A", "B"});
    // Only the renderer lets go of the material. The fixture still holds it, so any write that
    // went through would be visible there.
    glass->renderedMaterial = nullptr;
    glass->SetFaceTransitions("A", "B", 0.5f);
    vela::Application::Instance().Run(1);
    EXPECT_FALSE(material->HasProperty("_Lerp"));

    // This call also makes a new material, so the last check looks at one that no panel texture
    // was ever meant for.
    auto empty = MakeGlass({});
    EXPECT_FALSE(empty->IsDataValid());
    vela::Application::Instance().Run(1);
    EXPECT_FALSE(material->HasProperty("_BaseMap"));
}

TEST_F(GlassMultiPanelRendererTest, PanelInstancesAreBuiltOnFirstUseFromTheRecipePanels) {
    // Under a loader whose table has no such textures: instances with no texture, built when a
    // face is first set (before any frame ran), so that a pose in the load frame takes effect.
    vela::Ref<vela::Node> loaderNode = vela::Node::Create("Loader");
    auto loader = loaderNode->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
    // Set so that the loader does not start a load of its own when it is only needed as the glass
    // node's ancestor.
    loader->AllowAutoLoad = false;
    loader->RecipeMaterialTable = vela::CreateAsset<kilnworks::viewer::scenecomponents::RecipeMaterialTable>();
    vela::Ref<vela::Node> glassNode = vela::Node::Create("Glass");
    // The renderer looks for its loader above it, so the parent is set before Init.
    glassNode->SetParent(loaderNode);
    auto glass = glassNode->AddComponent<RecipeGlassMultiPanelRenderer>();
    auto record = std::make_shared<RecipeGlassMultiPanel>();
    record->panels = {{"A", "11111111-1111-1111-1111-111111111111"}, {"B", std::nullopt}};
    glass->Init(record);
    EXPECT_FALSE(glass->glassPanelInstances.has_value());
    glass->SetFaceTransitions("B", "A", 0.75f);
    ASSERT_TRUE(glass->glassPanelInstances.has_value());
    ASSERT_EQ(glass->glassPanelInstances->size(), 2u);
    // The reference from the recipe is kept even though the table has no texture for it.
    EXPECT_EQ((*glass->glassPanelInstances)[0].faceTexture, "11111111-1111-1111-1111-111111111111");
    EXPECT_EQ(glass->currentPanelIdx, 1);
    EXPECT_EQ(glass->CurrentFaceId(), "B");
    EXPECT_EQ(glass->TargetFaceId(), "A");
    // A recipe that gains a panel rebuilds the list.
    record->panels->push_back({"C", std::nullopt});
    // The renderer shares the record, so it sees the added panel. No frame runs in between: the
    // lookup itself notices 3 panels against 2 instances.
    EXPECT_EQ(glass->GetPanelIndex("C"), 2);
}

}  // namespace
