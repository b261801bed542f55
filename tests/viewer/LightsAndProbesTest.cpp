// Lights and reflection probes made from their templates, with the recipe's settings on top.
#include <gtest/gtest.h>

#include "ViewerTestSupport.h"

namespace viewertest {
namespace {

// Builds lights and reflection probes from recipe text and compares the resulting components with
// both the recipe and the templates. A test calls UseTemplates first if it wants templates, then
// builds, then finds its node by id. Without that call the build makes nodes that carry no
// component.
class LightsAndProbesTest : public ViewerTest {
protected:
    // The fields are spliced in after a trailing comma, so they must not be empty and must not end
    // in a comma themselves. The light has id 1, which is what the lookup uses. The result is
    // empty if the build fails, so callers assert on it before reading.
    vela::Ref<vela::Light> BuildLight(const std::string& in_fields) {
        root = Build(R"({"sceneObjects": {"lights": [ {"name": "L", "id": 1, "parentId": -1, )" + in_fields + "} ]}}");
        if (!root) return {};
        return Bindings(root).FindSceneNode(1)->GetComponent<vela::Light>();
    }
    vela::Ref<vela::Node> root;
};

TEST_F(LightsAndProbesTest, EveryRecipeSettingLandsOnTheLightAndTheRestStaysAsTemplated) {
    UseTemplates();
    // The values differ from the template's where both are checked, such as range 7 against 99,
    // layer 2 against 9 and spot against area. A setting that was not applied therefore shows up
    // as the template's value.
    auto light = BuildLight(R"("type": "spot", "colour": {"r": 0.5, "g": 0.25, "b": 1, "a": 0.75},
        "range": 7, "spotAngle": 45, "lightlayersMask": 6, "useColorTemperature": true, "colorTemperature": 3200,
        "indirectMultiplier": 2.5, "intensity": 4, "useShadowMap": true, "shadowMapResolution": 1024,
        "shadowMapNearPlane": 0.4, "shape": {"shape": "pyramid", "sizeX": 3, "sizeY": 4},
        "layer": 2, "position": {"x": 1, "y": 0, "z": 0}, "scale": {"x": 1, "y": 1, "z": 1})");
    ASSERT_TRUE(light);
    EXPECT_EQ(light->Type(), vela::LightType::Spot);
    EXPECT_EQ(light->Color(), (vela::Color{0.5f, 0.25f, 1, 0.75f}));
    EXPECT_EQ(light->Range(), 7);
    EXPECT_EQ(light->SpotAngle(), 45);
    EXPECT_EQ(light->RenderingLayerMask(), 6u);
    EXPECT_TRUE(light->UseColorTemperature());
    EXPECT_EQ(light->ColorTemperature(), 3200);
    EXPECT_EQ(light->BounceIntensity(), 2.5f);
    EXPECT_EQ(light->Shape(), vela::LightShape::Pyramid);
    EXPECT_EQ(light->Intensity(), 4);
    // The recipe only has an on/off flag: true gives hard shadows, and the cases further down show
    // that false or absent gives none.
    EXPECT_EQ(light->Shadows(), vela::LightShadows::Hard);
    EXPECT_EQ(light->ShadowCustomResolution(), 1024);
    EXPECT_EQ(light->ShadowNearPlane(), 0.4f);
    // The shape's size is carried, not applied; settings the recipe has no field for keep the
    // template's values.
    EXPECT_EQ(light->AreaSize(), (vela::Vector2{1, 1}));
    // None of these three appears in the recipe text, so a light made from scratch instead of from
    // the template would fail here.
    EXPECT_EQ(light->InnerSpotAngle(), 12.5f);
    EXPECT_EQ(light->CullingMask(), 0x0F);
    EXPECT_EQ(light->ShadowStrength(), 0.25f);

    // The recipe's transform and layer replace the template's; the template is untouched.
    auto node = light->GetNode();
    EXPECT_EQ(node->Name(), "L");
    EXPECT_EQ(node->Layer(), 2);
    EXPECT_EQ(node->LocalPosition(), (vela::Vector3{1, 0, 0}));
    // Had the settings gone into the template itself, these would read 2, "L", Spot and 7, and the
    // next light made from it would start with them.
    EXPECT_EQ(lightTemplate->Layer(), 9);
    EXPECT_EQ(lightTemplate->Name(), "Light Template");
    auto templated = lightTemplate->GetComponent<vela::Light>();
    EXPECT_EQ(templated->Type(), vela::LightType::Area);
    EXPECT_EQ(templated->Range(), 99);
}

struct LightCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters and
    // digits.
    const char* what;
    // Handed to BuildLight as it is, so its rule about commas applies here too.
    const char* fields;
    vela::LightType type;
    vela::LightShape shape;  // the template's is Box
    vela::LightShadows shadows;
    // Unsigned, while the recipe may hold a negative number: -2 arrives as 4294967294, which is
    // all bits but the lowest.
    std::uint32_t renderingLayerMask;
    // Compared in both directions: false means that the message must be absent, not merely that it
    // is not looked for.
    bool unhandledTypeLogged;
};

// The base already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class LightCaseTest : public LightsAndProbesTest, public ::testing::WithParamInterface<LightCase> {};

TEST_P(LightCaseTest, TypeShapeShadowsAndMask) {
    UseTemplates();
    auto light = BuildLight(GetParam().fields);
    ASSERT_TRUE(light);
    EXPECT_EQ(light->Type(), GetParam().type);
    EXPECT_EQ(light->Shape(), GetParam().shape);
    EXPECT_EQ(light->Shadows(), GetParam().shadows);
    EXPECT_EQ(light->RenderingLayerMask(), GetParam().renderingLayerMask);
    EXPECT_EQ(log.Contains(vela::LogType::Error, "Unhandled light type string"), GetParam().unhandledTypeLogged);
}

// A missing mask means all 32 bits, 4294967295, while an explicit 0 stays 0, so absent and zero
// are told apart. A missing type is treated like an unknown one: it is logged and gives a
// directional light. An unknown or missing shape is not logged as a type error and leaves the
// template's Box.
INSTANTIATE_TEST_SUITE_P(
    Lights, LightCaseTest,
    ::testing::Values(
        // A capital S is not "spot": logged, and a directional light.
        LightCase{"CapitalSpot", R"("type": "Spot", "shape": {"shape": "cone"})", vela::LightType::Directional,
                  vela::LightShape::Cone, vela::LightShadows::None, 4294967295u, true},
        LightCase{"NoTypeNoShape", R"("useShadowMap": false)", vela::LightType::Directional, vela::LightShape::Box,
                  vela::LightShadows::None, 4294967295u, true},
        LightCase{"UnknownShapeKeepsTemplates", R"("type": "area", "shape": {"shape": "rectangle"})",
                  vela::LightType::Area, vela::LightShape::Box, vela::LightShadows::None, 4294967295u, false},
        LightCase{"ShapeIsCaseSensitive", R"("type": "point", "shape": {"shape": "Pyramid"}, "lightlayersMask": 0)",
                  vela::LightType::Point, vela::LightShape::Box, vela::LightShadows::None, 0u, false},
        LightCase{"ShadowMapGivesHardShadows", R"("type": "directional", "useShadowMap": true, "lightlayersMask": -2)",
                  vela::LightType::Directional, vela::LightShape::Box, vela::LightShadows::Hard, 4294967294u, false}),
    [](const auto& in_info) { return std::string(in_info.param.what); });

TEST_F(LightsAndProbesTest, ProbeSettingsOverTheTemplate) {
    UseTemplates();
    root = Build(R"({"sceneObjects": {"reflectionProbes": [ {"name": "P", "id": 1, "parentId": -1,
        "size": {"x": 4, "y": 5, "z": 6}, "blendDistance": 0.5, "nearClip": 0.05, "farClip": 40,
        "captureCullingMask": -1, "probeAffectsMask": 3, "lightLayerMask": 3, "weight": 0.5} ]}})");
    ASSERT_TRUE(root);
    auto probe = Bindings(root).FindSceneNode(1)->GetComponent<vela::ReflectionProbe>();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->Size(), (vela::Vector3{4, 5, 6}));
    EXPECT_EQ(probe->BlendDistance(), 0.5f);
    EXPECT_EQ(probe->NearClipPlane(), 0.05f);
    EXPECT_EQ(probe->FarClipPlane(), 40);
    EXPECT_EQ(probe->CullingMask(), -1);
    // Comes from the recipe's "weight"; the two names differ.
    EXPECT_EQ(probe->Intensity(), 0.5f);
    // The recipe text names neither box projection nor a center, so these values do not come from
    // it.
    EXPECT_TRUE(probe->BoxProjection());
    EXPECT_EQ(probe->Center(), (vela::Vector3{1, 2, 3}));
}

// UseTemplates is deliberately not called. A missing template costs the component and a warning,
// but not the build: the nodes still exist and can be found by id.
TEST_F(LightsAndProbesTest, WithoutTemplatesLightsAndProbesArePlainNodes) {
    root = Build(R"({"sceneObjects": {
        "lights": [ {"name": "L", "id": 1, "parentId": -1, "type": "point", "layer": 3} ],
        "reflectionProbes": [ {"name": "P", "id": 2, "parentId": -1} ]}})");
    ASSERT_TRUE(root);
    // The lookup takes only an id, with no kind, so the light and the probe have different ones.
    auto lightNode = Bindings(root).FindSceneNode(1);
    auto probeNode = Bindings(root).FindSceneNode(2);
    ASSERT_TRUE(lightNode);
    ASSERT_TRUE(probeNode);
    EXPECT_TRUE(lightNode->Components().empty());
    // The layer belongs to the node, so it is applied even when there is no light to configure.
    EXPECT_EQ(lightNode->Layer(), 3);
    EXPECT_TRUE(probeNode->Components().empty());
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Default Light not specified - unable to spawn light"));
    EXPECT_TRUE(log.Contains(vela::LogType::Warning,
                             "Default Reflection probe not specified - unable to spawn reflection probe"));
    // No type conversion happens without a light to receive it.
    EXPECT_FALSE(log.Contains("Unhandled light type string"));
}

}  // namespace
}  // namespace viewertest
