// Golden-image tests of the GL backend: small fixed scenes rendered headless on an OpenGL 3.3
// core and an OpenGL ES 3.0 context (both through EGL) and compared with committed PNGs.
// GLIMPSE_UPDATE_GOLDEN=1 rewrites the images (look at them before committing).
#include "render/RenderTestSupport.h"

namespace rendertest {
namespace {

using vela::gl::GlApi;

class GoldenTest : public ::testing::TestWithParam<GlApi> {
protected:
    void SetUp() override {
        vela::Application::Instance().ResetForTests();
        vela::Shader::ClearGlobals();
        renderer = MakeRenderer(GetParam());
        ASSERT_TRUE(renderer);
    }
    void TearDown() override {
        vela::Application::Instance().ResetForTests();
        vela::Shader::ClearGlobals();
        renderer.reset();
        vela::UnloadUnusedAssets();
        vela::Screen::Reset();
    }
    std::unique_ptr<vela::gl::GlRenderer> renderer;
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

// Must show: an orange cube, its left (sunlit) faces bright, the top medium, the right face dim
// (ambient only), on a dark blue-grey background.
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

INSTANTIATE_TEST_SUITE_P(Apis, GoldenTest, ::testing::Values(GlApi::Core33, GlApi::Es30),
                         [](const auto& in_info) { return std::string(ApiName(in_info.param)); });

}  // namespace
}  // namespace rendertest
