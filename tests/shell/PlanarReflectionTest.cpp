// PlanarReflection and SkyboxOverride against a loader node whose loads the tests announce
// themselves (OnRecipeLoaded), in the engine's frame loop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/core/Application.h"
#include "platform/core/Layers.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Scene.h"
#include "platform/core/Time.h"
#include "platform/render/Camera.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Shader.h"
#include "platform/render/Texture.h"
#include "shell/PlanarReflection.h"
#include "shell/SkyboxOverride.h"
#include "viewer/RecipeLoaderComponent.h"

namespace {

using kilnworks::viewer::RecipeLoaderComponent;

// Checks where the reflection camera is placed, what it draws and which shader globals it
// publishes, and when the skybox override publishes its cubemap. The fixture builds a loader, a
// render camera and a reflection component; a test adds scene nodes under the loader, runs a first
// frame so the components start, and then announces a load. The load handler picks the plane at
// once, while placing the camera and publishing its matrices take another frame. Hence the usual
// order is Frame, Load, Frame.
void ExpectNear(const vela::Vector3& in_a, const vela::Vector3& in_b, float in_eps = 1e-4f) {
    EXPECT_NEAR(in_a.x, in_b.x, in_eps);
    EXPECT_NEAR(in_a.y, in_b.y, in_eps);
    EXPECT_NEAR(in_a.z, in_b.z, in_eps);
}

class PlanarReflectionTest : public ::testing::Test {
protected:
    // Layer names, shader globals and the time step are global state, so they are put back to
    // known values here and again in TearDown. The fixed step makes a frame 0.1 s long however
    // fast the test runs.
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::LayerMask::ResetToDefaults();
        vela::Shader::ClearGlobals();
        vela::Time::SetFixedStep(0.1f);
        loaderNode = vela::Node::Create("Recipe Loader");
        loaderNode->SetActive(false);  // no loads of its own: the tests announce them
        loader = loaderNode->AddComponent<RecipeLoaderComponent>();
        auto cameraNode = vela::Node::Create("Main Camera");
        // Off-centre and turned about two axes, so a mistake in one axis shows up in the position
        // or rotation checks.
        cameraNode->SetPosition({0.5f, 2, -4});
        cameraNode->SetRotation(vela::Quaternion::Euler(20, 10, 0));
        renderCamera = cameraNode->AddComponent<vela::Camera>();
        renderCamera->SetFieldOfView(40);
        renderCamera->SetDepth(3);
        renderCamera->SetCullingMask(-1);
        texture = std::make_shared<vela::RenderTexture>(64, 64);
        reflection = vela::Node::Create("Reflection Camera")->AddComponent<PlanarReflection>();
        // The fields are filled in before the first frame. Tests may still change them, or the
        // layer names, until they call Frame.
        reflection->recipeLoader = loader;
        reflection->renderCamera = renderCamera;
        reflection->reflectionTexture = texture;
        reflection->planeNames = {"Floor", "Ground"};
        reflection->reflectedNames = {"Product"};
    }
    void TearDown() override {
        vela::Application::Instance().ResetForTests();
        vela::LayerMask::ResetToDefaults();
        vela::Shader::ClearGlobals();
        vela::Time::SetFixedStep(std::nullopt);
    }
    // A node of the loaded scene below the loader.
    vela::Ref<vela::Node> SceneNode(const char* in_name, vela::Ref<vela::Node> in_parent = {}) {
        auto node = vela::Node::Create(in_name);
        node->SetParent(in_parent ? in_parent : loaderNode, false);
        return node;
    }
    // Runs the handlers before it returns, so tests can check the plane, the layers and the
    // enabled state without a frame in between.
    void Load(bool in_success) { loader->OnRecipeLoaded.Invoke(*loader, in_success); }
    static void Frame(int in_count = 1) { vela::Application::Instance().Run(in_count); }

    vela::Ref<vela::Node> loaderNode;
    vela::Ref<RecipeLoaderComponent> loader;
    vela::Ref<vela::Camera> renderCamera;
    std::shared_ptr<vela::RenderTexture> texture;
    vela::Ref<PlanarReflection> reflection;
    // Captures from before SetUp to the end of the test, so a failure inside a frame can be looked
    // up afterwards.
    vela::LogCapture log{true};
};

TEST_F(PlanarReflectionTest, CreationCopiesTheRenderCameraIntoTheTextureOnTheReflectionLayerAndWaitsForAPlane) {
    Frame();
    ASSERT_TRUE(reflection->reflectionCamera);
    const vela::Camera& camera = *reflection->reflectionCamera;
    EXPECT_EQ(reflection->reflectionLayer, vela::LayerMask::ReflectionLayer);
    EXPECT_EQ(camera.TargetTexture(), texture);
    EXPECT_EQ(camera.CullingMask(), 1 << vela::LayerMask::ReflectionLayer);
    EXPECT_EQ(camera.Depth(), 4);  // the copied depth plus one
    EXPECT_EQ(camera.FieldOfView(), 40);
    // The camera object exists from the first frame, but the component stays off until a load
    // brings a plane.
    EXPECT_FALSE(reflection->Enabled());
    // The texture camera draws first whatever its depth.
    const auto order = vela::Camera::DrawOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].Get(), &camera);
}

TEST_F(PlanarReflectionTest, WithoutAReflectionLayerTheMaskIsBit31) {
    // An empty name takes the layer away, so the lookup gives -1.
    vela::LayerMask::SetLayerName(vela::LayerMask::ReflectionLayer, "");
    Frame();
    EXPECT_EQ(reflection->reflectionLayer, -1);
    // The low five bits of -1 are 31, which is the bit expected. It is the sign bit of an int, so
    // the mask is compared as unsigned.
    EXPECT_EQ(static_cast<std::uint32_t>(reflection->reflectionCamera->CullingMask()), 1u << 31);
}

TEST_F(PlanarReflectionTest, DefaultOrdersPutTheReflectionCameraOnTheRenderCamera) {
    auto plane = SceneNode("Floor");
    // The plane is moved and turned on purpose. With the default orders and no mirroring its pose
    // must cancel out, leaving the reflection camera exactly where the render camera is.
    plane->SetPosition({1, -0.5f, 2});
    plane->SetRotation(vela::Quaternion::Euler(0, 35, 0));
    Frame();
    Load(true);
    EXPECT_TRUE(reflection->Enabled());
    EXPECT_TRUE(reflection->reflectionCamera->Enabled());
    Frame();
    const vela::Node& node = reflection->node();
    EXPECT_FALSE(node.Parent());  // top-level again after the update
    ExpectNear(node.Position(), renderCamera->node().Position());
    // A quaternion and its negative are the same rotation, so the dot product may be 1 or -1; its
    // absolute value covers both.
    EXPECT_NEAR(std::abs(vela::Quaternion::Dot(node.Rotation(), renderCamera->node().Rotation())), 1.0f, 1e-5f);
    // Published for the plane's material.
    ASSERT_TRUE(vela::Shader::GetGlobalMatrix("_ReflectionView"));
    // Compared exactly, not within a tolerance: the matrix has to be published after the camera
    // has reached its final place in the frame.
    EXPECT_EQ(*vela::Shader::GetGlobalMatrix("_ReflectionView"), reflection->reflectionCamera->WorldToCameraMatrix());
    EXPECT_EQ(*vela::Shader::GetGlobalMatrix("_ReflectionProjection"),
              vela::GetGPUProjectionMatrix(reflection->reflectionCamera->ProjectionMatrix(), true));
}

TEST_F(PlanarReflectionTest, MirrorAcrossAFloorPutsTheCameraBelowItLookingUp) {
    auto plane = SceneNode("Floor");
    plane->SetPosition({0, 0.5f, 0});
    // The height is mirrored about the plane at 0.5: the camera at 2 goes to 0.5 - (2 - 0.5) = -1,
    // while x and z stay.
    reflection->mirrorY = true;
    reflection->invertX = reflection->invertZ = true;
    Frame();
    Load(true);
    Frame();
    const vela::Node& node = reflection->node();
    ExpectNear(node.Position(), {0.5f, -1.0f, -4});  // 1.5 above the plane -> 1.5 below
    // Only the vertical part of the view direction changes sign, so a camera looking down at the
    // floor looks up from below it.
    const vela::Vector3 forward = renderCamera->node().Forward();
    ExpectNear(node.Forward(), {forward.x, -forward.y, forward.z});
}

TEST_F(PlanarReflectionTest, ThePlaneIsTheFirstNodeOfTheWalkWithAnyNameAndMayBeInactive) {
    // The walk goes depth first: Stage, its child Ground, then Floor. Going level by level would
    // reach Floor before Ground, and going by the order of the names would also pick Floor.
    auto stage = SceneNode("Stage");
    auto ground = SceneNode("Ground", stage);
    ground->SetActive(false);
    SceneNode("Floor");  // listed first in the names, but later in the walk
    Frame();
    Load(true);
    EXPECT_EQ(reflection->reflectionPlane.Get(), ground.Get());
    EXPECT_TRUE(reflection->Enabled());
}

TEST_F(PlanarReflectionTest, SetLayersMovesOnlyTheReflectedNode) {
    SceneNode("Floor");
    auto product = SceneNode("Product");
    auto part = SceneNode("Part", product);
    Frame();
    Load(true);
    EXPECT_EQ(product->Layer(), vela::LayerMask::ReflectionLayer);
    // The child keeps layer 0, which the reflection camera's mask leaves out. A part that should
    // be reflected needs its own name in reflectedNames.
    EXPECT_EQ(part->Layer(), 0);
}

TEST_F(PlanarReflectionTest, ALoadWithoutPlaneDisablesAndAFailedLoadKeepsTheOldPlane) {
    auto plane = SceneNode("Floor");
    Frame();
    Load(true);
    // A failed load brings no new scene, so the plane and the enabled state must survive it.
    Load(false);
    EXPECT_EQ(reflection->reflectionPlane.Get(), plane.Get());
    EXPECT_TRUE(reflection->Enabled());
    Frame();
    // The plane's node goes with a clean-up: the update does nothing, the camera node stays.
    vela::DestroyImmediate(plane);
    Frame(2);
    // The camera node hangs under the plane only during an update. Were it left there, destroying
    // the plane would have destroyed it too.
    EXPECT_TRUE(reflection);
    EXPECT_FALSE(reflection->node().Parent());
    // A successful load that finds no plane switches the reflection off.
    Load(true);
    EXPECT_FALSE(reflection->Enabled());
    EXPECT_FALSE(reflection->reflectionCamera->Enabled());
}

TEST_F(PlanarReflectionTest, AnOrderOutsideZeroToThreeFailsTheFrameWithInvalidQuaternionIndex) {
    SceneNode("Floor");
    // One past the last valid index, 3. It is only noticed when the camera is placed, in the frame
    // after the load.
    reflection->orderZ = 4;
    Frame();
    Load(true);
    Frame();
    // The error does not come out of Frame, so the log is the only place to see it.
    bool logged = false;
    for (const auto& entry : log.Entries())
        if (entry.message.find("Invalid Quaternion index!") != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
    // The camera's node is not left under the recipe's plane.
    EXPECT_FALSE(reflection->node().Parent());
}

TEST_F(PlanarReflectionTest, TheReflectionCameraFollowsTheRenderCamerasFieldOfViewEveryFrame) {
    SceneNode("Floor");
    Frame();
    Load(true);
    // Changed after creation copied the 40, so the 62 can only come from a per-frame update.
    renderCamera->SetFieldOfView(62);
    Frame();
    EXPECT_EQ(reflection->reflectionCamera->FieldOfView(), 62);
}

TEST_F(PlanarReflectionTest, SkyboxOverridePublishesUnderBothNamesOnLoadAndOnChange) {
    auto sky = vela::Node::Create("Skybox")->AddComponent<SkyboxOverride>();
    sky->recipeLoader = loader;
    auto cubemap = std::make_shared<vela::Cubemap>(4);
    sky->skybox = cubemap;
    Frame();  // the first frame publishes the authored cubemap
    EXPECT_EQ(vela::Shader::GetGlobalTexture("_SkyTex"), cubemap);
    EXPECT_EQ(vela::Shader::GetGlobalTexture("_Cubemap"), cubemap);
    // Emptied by hand, so the next checks can tell a new publish from the old value: the failed
    // load leaves it empty, the successful one fills it again.
    vela::Shader::SetGlobalTexture("_SkyTex", nullptr);
    Load(false);
    EXPECT_FALSE(vela::Shader::GetGlobalTexture("_SkyTex"));
    Load(true);
    EXPECT_EQ(vela::Shader::GetGlobalTexture("_SkyTex"), cubemap);
    // No load is announced here. The component notices the change in the next frame and clears
    // both names.
    sky->skybox = nullptr;
    Frame();
    EXPECT_FALSE(vela::Shader::GetGlobalTexture("_SkyTex"));
    EXPECT_FALSE(vela::Shader::GetGlobalTexture("_Cubemap"));
}

}  // namespace
