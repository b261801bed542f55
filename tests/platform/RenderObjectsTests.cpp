/*
 * Checks the settings carried by volumes, lights, reflection probes and cameras, mostly by writing
 * values and reading them back through another object. That object is a private profile, an
 * instance of a template or a second camera, which shows what is shared and what is copied. The
 * remaining tests check computed results: probe bounds, light colour from temperature and the
 * camera's matrices.
 */
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "platform/render/Camera.h"
#include "platform/render/Light.h"
#include "platform/render/ReflectionProbe.h"
#include "platform/render/Volume.h"

namespace vela {
namespace {

using testing::EngineTest;

class RenderObjectsTest : public EngineTest {};

TEST_F(RenderObjectsTest, VolumeSharesItsProfileUntilItAsksForItsOwn) {
    auto authored = CreateAsset<VolumeProfile>("Authored");
    authored->SetSetting("bloom.intensity", 0.5f);
    EXPECT_EQ(authored->Kind(), "VolumeProfile");
    auto volume = Node::Create("volume")->AddComponent<Volume>();
    EXPECT_FALSE(volume->Profile());
    volume->SetSharedProfile(authored);
    EXPECT_EQ(volume->SharedProfile(), authored);

    // The first call clones the shared profile and later calls return the same clone, so edits
    // made through it stay with this volume. With no shared profile set, as above, there is
    // nothing to clone and the result is empty.
    auto own = volume->Profile();
    ASSERT_TRUE(own);
    EXPECT_NE(own, authored);
    EXPECT_EQ(volume->Profile(), own);
    EXPECT_EQ(own->GetSetting("bloom.intensity"), 0.5f);
    own->SetSetting("bloom.intensity", 2);
    EXPECT_EQ(authored->GetSetting("bloom.intensity"), 0.5f);
    EXPECT_FALSE(authored->GetSetting("missing"));

    // Setting a shared profile again uses that very object.
    volume->SetSharedProfile(authored);
    EXPECT_EQ(volume->SharedProfile(), authored);
}

// Instantiating must carry over every component setting, so a new field has to be included in the
// copy as well. The full 32-bit mask also shows that the top bit survives.
TEST_F(RenderObjectsTest, LightAndProbeSettingsSurviveTemplateCopies) {
    auto tmpl = Node::CreateTemplate("template");
    auto light = tmpl->AddComponent<Light>();
    light->SetType(LightType::Disc);
    light->SetColor({1, 0.5f, 0.25f, 1});
    light->SetShape(LightShape::Box);
    light->SetShadows(LightShadows::Soft);
    light->SetShadowCustomResolution(2048);
    light->SetRenderingLayerMask(0xFFFFFFFFu);
    auto probe = tmpl->AddComponent<ReflectionProbe>();
    probe->SetSize({4, 5, 6});
    probe->SetCullingMask(1 << 3);

    auto copy = Node::Instantiate(*tmpl);
    auto l = copy->GetComponent<Light>();
    auto p = copy->GetComponent<ReflectionProbe>();
    ASSERT_TRUE(l && p);
    EXPECT_EQ(l->Type(), LightType::Disc);
    EXPECT_EQ(l->Color(), (Color{1, 0.5f, 0.25f, 1}));
    EXPECT_EQ(l->Shape(), LightShape::Box);
    EXPECT_EQ(l->Shadows(), LightShadows::Soft);
    EXPECT_EQ(l->ShadowCustomResolution(), 2048);
    EXPECT_EQ(l->RenderingLayerMask(), 0xFFFFFFFFu);
    EXPECT_EQ(p->Size(), (Vector3{4, 5, 6}));
    EXPECT_EQ(p->CullingMask(), 1 << 3);
    copy->SetPosition({1, 1, 1});
    // The bounds follow the node's position, and the extents are half the size: (4,5,6) gives
    // (2,2.5,3).
    EXPECT_EQ(p->GetBounds().center, (Vector3{1, 1, 1}));
    EXPECT_EQ(p->GetBounds().extents, (Vector3{2, 2.5f, 3}));
}

TEST_F(RenderObjectsTest, ColorTemperatureIsWarmBelowDaylightAndCoolAbove) {
    Color warm = Light::CorrelatedColorTemperatureToRGB(2700);
    Color cool = Light::CorrelatedColorTemperatureToRGB(12000);
    EXPECT_GT(warm.r, warm.b);
    EXPECT_GT(cool.b, cool.r);
    // Close to daylight the colour is nearly white, which is where red stops dominating and blue
    // takes over. Green gets a wider tolerance than red.
    Color d65 = Light::CorrelatedColorTemperatureToRGB(6600);
    EXPECT_NEAR(d65.r, 1.0f, 0.01f);
    EXPECT_NEAR(d65.g, 1.0f, 0.1f);
}

TEST_F(RenderObjectsTest, CameraCopyMainAndMatrices) {
    auto node = Node::Create("cam");
    auto cam = node->AddComponent<Camera>();
    // The main camera is found by its node's tag and must be enabled. The answer changes as soon
    // as either does.
    EXPECT_FALSE(Camera::Main());
    node->SetTag("MainCamera");
    EXPECT_EQ(Camera::Main(), cam);
    cam->SetEnabled(false);
    EXPECT_FALSE(Camera::Main());
    cam->SetEnabled(true);

    cam->SetFieldOfView(40);
    // The highest layer uses the sign bit of the int, so the mask is negative and must be copied
    // bit for bit.
    cam->SetCullingMask(1 << 31);
    cam->SetDepth(3);
    auto other = Node::Create("other")->AddComponent<Camera>();
    other->CopyFrom(*cam);
    EXPECT_EQ(other->FieldOfView(), 40);
    EXPECT_EQ(other->CullingMask(), 1 << 31);
    EXPECT_EQ(other->Depth(), 3);

    // A point in front of the camera lands on the view axis at negative camera-space z.
    node->SetPosition({0, 0, -5});
    // The camera stands at z = -5 and looks along +Z, so the origin is 5 units ahead. Camera space
    // looks along -Z, which makes it -5.
    Vector3 inCamera = cam->WorldToCameraMatrix().MultiplyPoint({0, 0, 0});
    EXPECT_NEAR(inCamera.x, 0, 1e-5f);
    EXPECT_NEAR(inCamera.z, -5, 1e-5f);
    // Setting the aspect explicitly keeps the projection independent of the screen size. A point
    // between the near and far planes must then land between -1 and 1 in depth.
    cam->SetAspect(2);
    Vector3 clip = cam->ProjectionMatrix().MultiplyPoint(inCamera);
    EXPECT_GT(clip.z, -1);
    EXPECT_LT(clip.z, 1);
}

}  // namespace
}  // namespace vela
