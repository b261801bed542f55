// Golden-image tests of the GL backend: small fixed scenes rendered headless on an OpenGL 3.3
// core and an OpenGL ES 3.0 context (both through EGL) and compared with committed PNGs.
// GLIMPSE_UPDATE_GOLDEN=1 rewrites the images (look at them before committing).
#include "render/RenderTestSupport.h"

#include <fstream>
#include <iterator>

#include "platform/core/Resources.h"
#include "platform/render/RenderTexture.h"
#include "platform/render/Sprite.h"
#include "platform/ui/Image.h"
#include "platform/ui/RawImage.h"
#include "platform/ui/ScreenRect.h"
#include "platform/ui/Text.h"
#include "shell/PlanarReflection.h"
#include "viewer/RecipeLoaderComponent.h"

namespace rendertest {
namespace {

using vela::gl::GlApi;

class GoldenTest : public RendererFixture, public ::testing::WithParamInterface<GlApi> {
protected:
    GlApi Api() const override { return GetParam(); }
    vela::LogCapture log;
};

// A grey-blue metallic-roughness cube turned 30 degrees, seen from above the front, lit by
// one light of each type.
void LitCubeScene(vela::LightType in_type) {
    auto material = MakeMaterial("Materials/Lit");
    material->SetColor("_BaseColor", {0.8f, 0.5f, 0.3f, 1});
    material->SetFloat("_Smoothness", 0.6f);
    AddMesh("Cube", MakeCube(), material, {0, 0, 0}, vela::Quaternion::Euler(0, 30, 0));
    AddCamera({0, 2.5f, -6}, {0, 0, 0});
    switch (in_type) {
        case vela::LightType::Directional:
            AddLight(in_type, {0, 5, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
            break;
        case vela::LightType::Point: {
            auto light = AddLight(in_type, {-1.5f, 2, -2}, vela::Quaternion::Identity(), 6);
            light->SetRange(8);
            break;
        }
        default: {
            auto light = AddLight(in_type, {1.5f, 3, -2.5f}, vela::Quaternion::LookRotation({-1.5f, -3, 2.5f}), 30);
            light->SetRange(10);
            light->SetSpotAngle(30);
            light->SetColor({1, 0.9f, 0.7f, 1});
            break;
        }
    }
}

// Must show: an orange cube on a dark blue-grey background, the top and the front-left face in
// the sun, the right face darker.
TEST_P(GoldenTest, LitCubeUnderDirectionalLight) {
    LitCubeScene(vela::LightType::Directional);
    ExpectGolden(Render(*renderer), "lit-cube-directional");
}

// Must show: the cube lit from the front left by a nearby point light, brightest on the
// corner closest to it and falling off across the faces.
TEST_P(GoldenTest, LitCubeUnderPointLight) {
    LitCubeScene(vela::LightType::Point);
    ExpectGolden(Render(*renderer), "lit-cube-point");
}

// Must show: a warm spot cone from the upper right: a round lit patch on the cube's front
// faces with the rest of the cube in ambient light.
TEST_P(GoldenTest, LitCubeUnderSpotLight) {
    LitCubeScene(vela::LightType::Spot);
    ExpectGolden(Render(*renderer), "lit-cube-spot");
}


std::shared_ptr<vela::Texture2D> SolidRed() {
    auto texture = vela::CreateAsset<vela::Texture2D>(2, 2, "Red");
    texture->SetPixels32(std::vector<vela::Color32>(4, vela::Color32{230, 30, 30, 255}));
    return texture;
}

// Two stacked segments, each bound rigidly to one bone: bone 0 at the origin, bone 1 at y = 1.
std::shared_ptr<vela::Mesh> MakeTwoBoneBar() {
    auto cube = MakeCube();
    auto mesh = vela::CreateAsset<vela::Mesh>("Bar");
    std::vector<vela::Vector3> positions, normals;
    std::vector<vela::BoneWeight> weights;
    std::vector<std::int32_t> indices;
    for (int segment = 0; segment < 2; ++segment) {
        const int base = static_cast<int>(positions.size());
        for (std::size_t i = 0; i < cube->Vertices().size(); ++i) {
            const vela::Vector3 v = cube->Vertices()[i];
            positions.push_back({v.x * 0.2f, v.y * 0.5f + 0.5f + static_cast<float>(segment), v.z * 0.2f});
            normals.push_back(cube->Normals()[i]);
            vela::BoneWeight w;
            w.boneIndex0 = segment;
            w.weight0 = 1;
            weights.push_back(w);
        }
        for (std::int32_t index : cube->Triangles()) indices.push_back(base + index);
    }
    mesh->SetVertices(std::move(positions));
    mesh->SetNormals(std::move(normals));
    mesh->SetBoneWeights(std::move(weights));
    mesh->SetTriangles(std::move(indices));
    mesh->SetBindposes({vela::Matrix4x4::Identity(), vela::Matrix4x4::Inverse(vela::Matrix4x4::Translate({0, 1, 0}))});
    return mesh;
}

// Must show: a light green bar standing straight up at the centre (left half), and the same
// bar with its upper segment bent 60 degrees to the right about the elbow (right half).
TEST_P(GoldenTest, SkinnedMeshAtTwoPoses) {
    AddCamera({0, 1, -5}, {0, 1, 0});
    AddLight(vela::LightType::Directional, {0, 5, 0}, vela::Quaternion::Euler(40, 20, 0), 1.2f);
    std::vector<vela::Ref<vela::Node>> elbows;
    for (int i = 0; i < 2; ++i) {
        auto root = vela::Node::Create("Root");
        root->SetPosition({i == 0 ? -1.0f : 0.6f, 0, 0});
        auto elbow = vela::Node::Create("Elbow");
        elbow->SetParent(root, false);
        elbow->SetLocalPosition({0, 1, 0});
        if (i == 1) elbow->SetLocalRotation(vela::Quaternion::Euler(0, 0, -60));
        auto skinned = vela::Node::Create("Bar")->AddComponent<vela::SkinnedMeshRenderer>();
        skinned->SetSharedMesh(MakeTwoBoneBar());
        auto material = MakeMaterial("Materials/Lit");
        material->SetColor("_BaseColor", {0.5f, 0.85f, 0.45f, 1});
        skinned->SetSharedMaterials({material});
        skinned->SetBones({root, elbow});
        skinned->SetRootBone(root);
    }
    ExpectGolden(Render(*renderer), "skinned-two-poses");
}

std::shared_ptr<vela::Texture2D> StripeTexture(vela::Color32 in_background, vela::Color32 in_stripe, bool in_vertical) {
    auto texture = vela::CreateAsset<vela::Texture2D>(8, 8, "Stripes");
    std::vector<vela::Color32> pixels(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pixels[y * 8 + x] = ((in_vertical ? x : y) / 2) % 2 ? in_stripe : in_background;
    texture->SetPixels32(pixels);
    texture->Apply();
    return texture;
}

// Must show: three glass panels side by side: left all red with white horizontal stripes
// ("_Lerp" 0: the base face), right all blue with yellow vertical stripes ("_Lerp" 1: the next
// face), middle an even purple-ish blend of both patterns.
TEST_P(GoldenTest, GlassPanelCrossFade) {
    AddCamera({0, 0, -6}, {0, 0, 0});
    AddLight(vela::LightType::Directional, {0, 5, 0}, vela::Quaternion::Euler(30, 0, 0), 1.0f);
    auto base = StripeTexture({200, 30, 30, 255}, {255, 255, 255, 255}, false);
    auto next = StripeTexture({30, 60, 200, 255}, {250, 220, 40, 255}, true);
    const float lerps[3] = {0, 0.5f, 1};
    for (int i = 0; i < 3; ++i) {
        auto material = MakeMaterial("Materials/Glass");
        material->SetTexture("_BaseMap", base);
        material->SetTexture("_NextMap", next);
        material->SetFloat("_Lerp", lerps[i]);
        AddMesh("Panel", MakeQuad(), material, {(i - 1) * 1.9f, 0, 0}, vela::Quaternion::Identity(), {0.8f, 1.1f, 1});
    }
    ExpectGolden(Render(*renderer), "glass-cross-fade");
}

std::shared_ptr<vela::Cubemap> FaceColourCubemap() {
    auto cubemap = vela::CreateAsset<vela::Cubemap>(32, "Faces");
    const vela::Color32 colours[6] = {{220, 40, 40, 255}, {40, 200, 40, 255}, {240, 240, 240, 255},
                                      {40, 40, 40, 255},  {40, 80, 230, 255}, {230, 210, 40, 255}};
    for (int face = 0; face < 6; ++face)
        cubemap->SetPixels(static_cast<vela::CubemapFace>(face), std::vector<vela::Color32>(32 * 32, colours[face]));
    cubemap->Apply();
    return cubemap;
}

// Must show: the sky cubemap from inside, looking forward (+Z, blue face) turned right and up:
// blue in the lower left, the red +X face on the right and the white +Y face at the top, meeting
// in straight (slightly filtered) edges; a small metallic cube in front shows the white top and
// blue front of the sky on its faces.
TEST_P(GoldenTest, CubemapSky) {
    auto camera = AddCamera({0, 0, 0}, {0.6f, 0.5f, 1}, 90);
    camera->SetClearFlags(vela::CameraClearFlags::Skybox);
    vela::Shader::SetGlobalTexture("_SkyTex", FaceColourCubemap());
    auto material = MakeMaterial("Materials/Lit");
    material->SetColor("_BaseColor", {0.9f, 0.9f, 0.9f, 1});
    material->SetFloat("_Metallic", 1);
    material->SetFloat("_Smoothness", 0.9f);
    AddMesh("Cube", MakeCube(), material, {0.9f, 0.5f, 3}, vela::Quaternion::Euler(20, 30, 0), {0.4f, 0.4f, 0.4f});
    ExpectGolden(Render(*renderer), "cubemap-sky");
}

// Must show: a known 4x4 video picture (red, green, blue, white quadrants, bottom left red) on
// the left panel at full strength ("_Lerp" 1), the same picture at half strength over the
// grey background on the right ("_Lerp" 0.5).
TEST_P(GoldenTest, VideoMaterialWithAKnownPicture) {
    AddCamera({0, 0, -6}, {0, 0, 0});
    auto picture = vela::CreateAsset<vela::Texture2D>(4, 4, "Video Picture");
    std::vector<vela::Color32> pixels(16);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const int quadrant = (y >= 2 ? 2 : 0) + (x >= 2 ? 1 : 0);
            const vela::Color32 colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
            pixels[y * 4 + x] = colours[quadrant];
        }
    picture->SetPixels32(pixels);
    for (int i = 0; i < 2; ++i) {
        auto material = MakeMaterial("Materials/Video");
        material->SetTexture("_VideoTex", picture);
        material->SetFloat("_Lerp", i == 0 ? 1.0f : 0.5f);
        AddMesh("Screen", MakeQuad(), material, {i == 0 ? -1.2f : 1.2f, 0, 0});
    }
    ExpectGolden(Render(*renderer), "video-material");
}

// A dark reflective floor of in_floorScale units a side with a red cube above it, one light,
// and the reflection camera for the floor, loaded as a recipe would be.
void ReflectionScene(float in_floorScale, vela::Vector3 in_cameraPosition) {
    auto loaderNode = vela::Node::Create("Recipe Loader");
    auto loader = loaderNode->AddComponent<kilnworks::viewer::RecipeLoaderComponent>();
    loader->SetEnabled(false);  // the test announces the load itself
    auto floorMaterial = MakeMaterial("Materials/Lit");
    floorMaterial->SetColor("_BaseColor", {0.12f, 0.12f, 0.14f, 1});
    floorMaterial->SetFloat("_Smoothness", 0.8f);
    floorMaterial->SetFloat("_ReflectionStrength", 0.9f);
    auto floor = AddMesh("Floor", MakeFloor(), floorMaterial, {0, 0, 0}, vela::Quaternion::Identity(),
                         {in_floorScale, 1, in_floorScale});
    floor->node().SetParent(loaderNode, true);
    auto cubeMaterial = MakeMaterial("Materials/Lit");
    cubeMaterial->SetColor("_BaseColor", {0.85f, 0.15f, 0.1f, 1});
    auto cube = AddMesh("Product", MakeCube(), cubeMaterial, {0, 0.6f, 0}, vela::Quaternion::Euler(0, 30, 0), {0.5f, 0.5f, 0.5f});
    cube->node().SetParent(loaderNode, true);
    AddLight(vela::LightType::Directional, {0, 5, 0}, vela::Quaternion::Euler(50, -30, 0), 1.2f);
    auto camera = AddCamera(in_cameraPosition, {0, 0.3f, 0});
    auto reflection = vela::Node::Create("Reflection Camera")->AddComponent<PlanarReflection>();
    reflection->recipeLoader = loader;
    reflection->renderCamera = camera;
    reflection->reflectionTexture = vela::CreateAsset<vela::RenderTexture>(256, 256, "Reflection");
    reflection->planeNames = {"Floor"};
    reflection->reflectedNames = {"Product"};
    reflection->mirrorY = true;
    reflection->invertX = reflection->invertZ = true;
    vela::Shader::SetGlobalTexture("_ReflectionTex", reflection->reflectionTexture);
    vela::Time::SetFixedStep(0.1f);
    vela::Application::Instance().Run(1);
    loader->OnRecipeLoaded.Invoke(*loader, true);
    vela::Application::Instance().Run(1);
    vela::Time::SetFixedStep(std::nullopt);
}

// Must show: a red cube just above a grey glossy floor that spans the lower half, with the
// cube's upside-down mirror image in the floor right below it (the planar reflection of the
// reflection layer), on the dark background.
TEST_P(GoldenTest, PlanarReflection) {
    ReflectionScene(4, {0, 1.6f, -4});
    ExpectGolden(Render(*renderer), "planar-reflection");
}

// The reflection camera draws only the part of its texture that the floor reads: the picture is
// the one made with the whole texture drawn (a skinned reflective bar far behind the camera,
// whose vertices the renderer cannot bound, makes it draw all of it). Once for a floor inside
// the view, once for one reaching behind and beside the camera.
TEST_P(GoldenTest, TheReflectionIsDrawnWhereItIsRead) {
    struct Case {
        float floorScale;
        vela::Vector3 camera;
    };
    for (const Case& c : {Case{4, {0, 1.6f, -4}}, Case{30, {0.5f, 1.2f, -3}}}) {
        SCOPED_TRACE(c.floorScale);
        vela::Application::Instance().ResetForTests();
        vela::Shader::ClearGlobals();
        vela::UnloadUnusedAssets();
        ReflectionScene(c.floorScale, c.camera);
        const Picture drawnWhereRead = Render(*renderer);
        auto root = vela::Node::Create("Far Root");
        root->SetPosition({0, 0.5f, -80});
        auto bar = vela::Node::Create("Far Bar")->AddComponent<vela::SkinnedMeshRenderer>();
        bar->SetSharedMesh(MakeTwoBoneBar());
        auto material = MakeMaterial("Materials/Lit");
        material->SetFloat("_ReflectionStrength", 0.5f);
        bar->SetSharedMaterials({material});
        bar->SetBones({root, root});
        bar->SetRootBone(root);
        const Picture drawnWhole = Render(*renderer);
        EXPECT_EQ(drawnWhereRead.rgba, drawnWhole.rgba);
        // The floor does show a reflection.
        for (auto& mesh : vela::Scene::Active().FindObjectsOfType<vela::MeshRenderer>())
            if (mesh->node().Name() == "Floor") mesh->SharedMaterials()[0]->SetFloat("_ReflectionStrength", 0);
        EXPECT_NE(Render(*renderer).rgba, drawnWhereRead.rgba);
    }
}

// A white ring texture with a gap at each split boundary (0, 120 and 240 degrees from up), as
// the controls cut their ring.
std::shared_ptr<vela::Texture2D> RingTexture(int in_size, int in_splits) {
    auto texture = vela::CreateAsset<vela::Texture2D>(in_size, in_size, "Ring");
    std::vector<vela::Color32> pixels(static_cast<std::size_t>(in_size) * in_size, vela::Color32{0, 0, 0, 0});
    const float c = (in_size - 1) * 0.5f;
    for (int y = 0; y < in_size; ++y)
        for (int x = 0; x < in_size; ++x) {
            const float dx = x - c, dy = y - c, r = std::sqrt(dx * dx + dy * dy);
            if (r < in_size * 0.36f || r > in_size * 0.48f) continue;
            float angle = std::atan2(dx, dy) * 57.29578f;  // from up, clockwise
            if (angle < 0) angle += 360;
            const float seg = 360.0f / in_splits, m = std::fmod(angle, seg);
            if (m < 4 || seg - m < 4) continue;
            pixels[static_cast<std::size_t>(y) * in_size + x] = {255, 255, 255, 255};
        }
    texture->SetPixels32(pixels);
    return texture;
}

vela::Ref<vela::Node> UiElement(const char* in_name, vela::Vector2 in_anchor, vela::Vector2 in_position, vela::Vector2 in_size) {
    auto node = vela::Node::Create(in_name);
    auto rect = node->AddComponent<vela::ScreenRect>();
    rect->SetAnchor(in_anchor);
    rect->SetPosition(in_position);
    rect->SetSize(in_size);
    return node;
}

// One of the viewer's own control sprites from the content folder.
std::shared_ptr<vela::Sprite> ContentSprite(const char* in_name) {
    std::ifstream in(vela::Resources::ContentRoot() / "resources" / "Textures" / (std::string(in_name) + ".png"),
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto texture = vela::Texture2D::Create(1, 1, vela::TextureFormat::RGBA8, in_name);
    if (bytes.empty() || !texture->LoadImage(bytes)) return nullptr;
    return vela::Sprite::Create(texture, {0, 0, static_cast<float>(texture->Width()), static_cast<float>(texture->Height())},
                                {0.5f, 0.5f});
}

// Must show, over the dark 3D background: a progress ring of three segments with gaps at the
// top, lower right and lower left, its faint backing whole and its bright part filled
// clockwise from the top to 60% (the first segment and most of the second); left of it the
// seek-back icon (a bar, then a triangle pointing left), right of it the seek-forward icon
// (its mirror image); a loading bar along the bottom 40% filled from the left; the white text
// "Glimpse" at the top; a small red square (a raw image) in the top left corner; in the top
// right corner the video spinner turned a quarter clockwise, so that its opening (drawn at the
// upper right) is at the lower right, its bright head at the right and its faint tail at the
// bottom.
TEST_P(GoldenTest, OverlayWithThreeSplits) {
    AddCamera({0, 0, -5}, {0, 0, 0});
    auto ringSprite = vela::Sprite::Create(RingTexture(64, 3), {0, 0, 64, 64}, {0.5f, 0.5f});
    auto backing = UiElement("Backing", {0.5f, 0.5f}, {0, -5}, {80, 80})->AddComponent<vela::Image>();
    backing->SetSprite(ringSprite);
    backing->SetColor({1, 1, 1, 0.25f});
    auto ring = UiElement("Ring", {0.5f, 0.5f}, {0, -5}, {80, 80})->AddComponent<vela::Image>();
    ring->SetSprite(ringSprite);
    ring->SetFillMethod(vela::ImageFillMethod::Radial360);
    ring->SetFillOrigin(2);
    ring->SetFillClockwise(true);
    ring->SetFillAmount(0.6f);
    ring->SetColor({1, 0.85f, 0.3f, 1});
    auto bar = UiElement("Bar", {0.5f, 0}, {0, 8}, {140, 6})->AddComponent<vela::Image>();
    bar->SetFillMethod(vela::ImageFillMethod::Horizontal);
    bar->SetFillOrigin(0);
    bar->SetFillAmount(0.4f);
    bar->SetColor({0.3f, 0.7f, 1, 1});
    auto text = UiElement("Title", {0.5f, 1}, {0, -14}, {150, 24})->AddComponent<vela::Text>();
    text->SetText("Glimpse");
    text->SetFontSize(18);
    auto raw = UiElement("Raw", {0, 1}, {14, -14}, {16, 16})->AddComponent<vela::RawImage>();
    raw->SetTexture(SolidRed());
    auto seekBack = UiElement("Seek Back", {0.5f, 0.5f}, {-58, -5}, {24, 24})->AddComponent<vela::Image>();
    seekBack->SetSprite(ContentSprite("ControlsSeekBack"));
    auto seekForward = UiElement("Seek Forward", {0.5f, 0.5f}, {58, -5}, {24, 24})->AddComponent<vela::Image>();
    seekForward->SetSprite(ContentSprite("ControlsSeekForward"));
    ASSERT_TRUE(seekBack->GetSprite() && seekForward->GetSprite());
    auto spinnerNode = UiElement("Spinner", {1, 1}, {-20, -20}, {32, 32});
    auto spinner = spinnerNode->AddComponent<vela::Image>();
    spinner->SetSprite(ContentSprite("ControlsSpinner"));
    ASSERT_TRUE(spinner->GetSprite());
    spinnerNode->SetLocalEulerAngles({0, 0, -90});
    ExpectGolden(Render(*renderer), "overlay-three-splits");
}

INSTANTIATE_TEST_SUITE_P(Apis, GoldenTest, ::testing::Values(GlApi::Core33, GlApi::Es30),
                         [](const auto& in_info) { return std::string(ApiName(in_info.param)); });

}  // namespace
}  // namespace rendertest
