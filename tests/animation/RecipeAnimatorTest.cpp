// Applying poses to a scene: clip choice and time mapping, wrapping, property names and their
// effects, the single rotation write, glass face markers. Every case runs on the resolved
// path and on the literal one.
#include <gtest/gtest.h>

#include "RecipeAnimatorTestScene.h"
#include "platform/core/Asset.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/RecipeGlassMultiPanel.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"

namespace animatortest {
namespace {

using kilnworks::viewer::scenecomponents::RecipeGlassMultiPanelRenderer;
using M = RecipeAnimationWrapMode;

class RecipeAnimatorTest : public AnimatorTestBase, public ::testing::WithParamInterface<bool> {
protected:
    bool Literal() const { return GetParam(); }
    // The cases build their recipes as they go; the resolved path resolves the recipe as it
    // is at each call (as the loader does once the scene is built), with the case's own
    // search context.
    void Resolve() {
        scene.controller->BuildCompiledAnimations();
        ASSERT_NE(scene.controller->CompiledAnimations(), nullptr);
    }
    void Apply(const RSequence& in_sequence, float in_time) {
        if (Literal()) {
            RecipeAnimator::ApplySequenceLiteral(&in_sequence, in_time, scene.controller.Get());
        } else {
            Resolve();
            RecipeAnimator::ApplySequence(&in_sequence, in_time, scene.controller.Get(), &searches);
        }
    }
    void Pose(const RecipeAnimation& in_animation, float in_time, bool in_reversed = false) {
        if (Literal()) {
            RecipeAnimator::ApplyPoseAtTimeLiteral(in_time, in_reversed, scene.controller.Get(), &in_animation);
        } else {
            Resolve();
            RecipeAnimator::ApplyPoseAtTime(in_time, in_reversed, scene.controller.Get(), &in_animation, &searches);
        }
    }
    // One track on object 1; the pose at in_time; the node.
    vela::Ref<vela::Node> PoseOneTrack(const std::string& in_property, float in_value) {
        auto animation = scene.AddAnimation("one", 1000);
        animation->GetOrCreateTargetObject(1)->AddProperty(in_property)->AddKeyframe(0, in_value, 0, 0);
        Pose(*animation, 0);
        return node;
    }

    AnimatorScene scene;
    vela::Ref<vela::Node> node = scene.AddObject(1, "Object");
    PoseSearchContext searches;
};

INSTANTIATE_TEST_SUITE_P(Paths, RecipeAnimatorTest, ::testing::Values(false, true),
                         [](const auto& in_info) { return in_info.param ? "Literal" : "Resolved"; });

TEST_P(RecipeAnimatorTest, SequenceTimePicksTheClipAndMapsItOntoTheClipsAnimation) {
    // Clip a plays a's 0..1 s at 1..2 s; clip b plays b's 0.5..1.5 s at 2..4 s (half speed);
    // clip c is a zero-length clip at 5 s of b's 0.7 s. b's values are 100 above a's.
    auto a = scene.AddAnimation("a", 10000);
    auto b = scene.AddAnimation("B", 10000);
    AnimatorScene::AddClockTrack(*a, 1, "position.x");
    AnimatorScene::AddClockTrack(*b, 1, "position.x", 100);
    RSequence sequence;
    sequence.AddClip(AnimatorScene::Clip("a", {1000, 1000}, {0, 1000}));
    sequence.AddClip(AnimatorScene::Clip("b", {2000, 2000}, {500, 1000}));  // name case differs
    sequence.AddClip(AnimatorScene::Clip("b", {5000, 0}, {700, 300}));
    struct Case {
        float sequenceTime;
        float x;
    } cases[] = {
        {0.0f, 0.0f},     // before the first clip: its first frame
        {1.0f, 0.0f},     {1.5f, 0.5f},   {1.9994f, 0.999f},  // mapped from whole ms
        {1.9996f, 100.5f},                                  // 2000 ms already: clip b
        {2.0f, 100.5f},   {3.0f, 101.0f}, {3.5f, 101.25f},  // half speed
        {4.5f, 101.5f},   // between b's end and c's start: b, clamped at its end
        {5.0f, 100.7f},   {60.0f, 100.7f},                  // zero length: its SubSpan.Start
    };
    for (const auto& c : cases) {
        Apply(sequence, c.sequenceTime);
        EXPECT_NEAR(node->LocalPosition().x, c.x, 1e-4f) << c.sequenceTime;
    }
}

TEST_P(RecipeAnimatorTest, AnimationTimeIsWrappedByItsModeBeforeSampling) {
    struct Case {
        M mode;
        RTimeSpan subSpan;
        float sequenceTime;
        float x;
    } cases[] = {
        {M::Loop, {0, 4000}, 2.5f, 0.5f},        // 2 s loop at 2.5 s
        {M::PingPong, {0, 4000}, 2.5f, 1.5f},    // on its way back
        {M::Loop, {1000, 1000}, 1.0f, 0.0f},     // a clip ending on the loop's end shows 0 s there
        {M::Once, {1000, 1000}, 1.0f, 2.0f},     // ... and the last pose without wrapping
        {M::ClampToEnd, {1000, 1000}, 1.0f, 2.0f},
        {M::ClampToEnd, {0, 4000}, 3.0f, 2.0f},
    };
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "anim" + std::to_string(i++);
        auto animation = scene.AddAnimation(name, 2000, c.mode);
        AnimatorScene::AddClockTrack(*animation, 1, "position.x");
        RSequence sequence;
        sequence.AddClip(AnimatorScene::Clip(name, {0, c.subSpan.Length}, c.subSpan));
        Apply(sequence, c.sequenceTime);
        EXPECT_NEAR(node->LocalPosition().x, c.x, 1e-4f) << name;
    }
}

TEST_P(RecipeAnimatorTest, ReversedPoseSamplesFromTheEnd) {
    auto animation = scene.AddAnimation("a", 2000);
    AnimatorScene::AddClockTrack(*animation, 1, "position.y");
    Pose(*animation, 0.5f, true);
    EXPECT_NEAR(node->LocalPosition().y, 1.5f, 1e-5f);
}

TEST_P(RecipeAnimatorTest, RotationTracksWriteOnceAndKeepTheAxesWithoutATrack) {
    node->SetLocalEulerAngles({10, 20, 30});
    auto animation = scene.AddAnimation("a", 1000);
    auto target = animation->GetOrCreateTargetObject(1);
    target->AddProperty("rotationEuler.x")->AddKeyframe(0, 45, 0, 0);
    target->AddProperty("rotationEuler.z")->AddKeyframe(0, 60, 0, 0);
    Pose(*animation, 0);
    EXPECT_TRUE(SameRotation(node->LocalRotation(), vela::Quaternion::Euler(45, 20, 60)));
    // A rotation track without keys is skipped: no write, whatever the angles were.
    auto keyless = scene.AddAnimation("keyless", 1000);
    keyless->GetOrCreateTargetObject(1)->AddProperty("rotationEuler.y");
    node->SetLocalRotation({0.1f, 0.2f, 0.3f, 0.9f});
    const vela::Quaternion before = node->LocalRotation();
    Pose(*keyless, 0);
    EXPECT_EQ(node->LocalRotation(), before);
}

TEST_P(RecipeAnimatorTest, TransformAndActiveStateNames) {
    struct Case {
        const char* property;
        float value;
        vela::Vector3 position, scale;
        bool active;
    } cases[] = {
        {"position.x", 2, {2, 0, 0}, {1, 1, 1}, true},   {"position.y", 3, {0, 3, 0}, {1, 1, 1}, true},
        {"position.z", 4, {0, 0, 4}, {1, 1, 1}, true},   {"scale.x", 2, {0, 0, 0}, {2, 1, 1}, true},
        {"scale.y", 3, {0, 0, 0}, {1, 3, 1}, true},      {"scale.z", 4, {0, 0, 0}, {1, 1, 4}, true},
        {"m_IsActive", 0, {0, 0, 0}, {1, 1, 1}, false},  {"m_IsActive", 0.0001f, {0, 0, 0}, {1, 1, 1}, true},
        {"m_Enabled", 0, {0, 0, 0}, {1, 1, 1}, false},   {"m_Enabled", -1, {0, 0, 0}, {1, 1, 1}, true},
    };
    for (const auto& c : cases) {
        node->SetLocalPosition({0, 0, 0});
        node->SetLocalScale({1, 1, 1});
        // Start from the opposite state for the active-state names, active for the others.
        node->SetActive(std::string_view(c.property).starts_with("m_") ? !c.active : true);
        auto animation = scene.AddAnimation(std::string(c.property) + std::to_string(c.value), 1000);
        animation->GetOrCreateTargetObject(1)->AddProperty(c.property)->AddKeyframe(0, c.value, 0, 0);
        Pose(*animation, 0);
        EXPECT_EQ(node->LocalPosition(), c.position) << c.property;
        EXPECT_EQ(node->LocalScale(), c.scale) << c.property;
        EXPECT_EQ(node->ActiveSelf(), c.active) << c.property << " " << c.value;
    }
    EXPECT_EQ(log.Count(vela::LogType::Warning), 0);
}

// A renderer with two materials: the first holds "_BaseColor", "_Tint" (vector) and "_Glow"
// (colour), the second none of them.
class MaterialPoseTest : public RecipeAnimatorTest {
protected:
    void SetUp() override {
        RecipeAnimatorTest::SetUp();
        first = vela::CreateAsset<vela::Material>("First");
        first->SetColor("_BaseColor", {0.5f, 0.5f, 0.5f, 1});
        first->SetVector("_Tint", {1, 2, 3, 4});
        first->SetColor("_Glow", {0.1f, 0.2f, 0.3f, 0.4f});
        second = vela::CreateAsset<vela::Material>("Second");
        renderer = node->AddComponent<vela::MeshRenderer>();
        renderer->SetSharedMaterials({first, second});
        light = node->AddComponent<vela::Light>();
        light->SetColor({0.9f, 0.9f, 0.9f, 1});
    }
    std::shared_ptr<vela::Material> Mat(int in_index) { return renderer->SharedMaterials()[in_index]; }

    std::shared_ptr<vela::Material> first, second;
    vela::Ref<vela::MeshRenderer> renderer;
    vela::Ref<vela::Light> light;
};

INSTANTIATE_TEST_SUITE_P(Paths, MaterialPoseTest, ::testing::Values(false, true),
                         [](const auto& in_info) { return in_info.param ? "Literal" : "Resolved"; });

TEST_P(MaterialPoseTest, MaterialNamesAreSplitByTheirLastCharacterOnTheRenderersOwnCopies) {
    PoseOneTrack("material._Tint.y", 7);
    EXPECT_EQ(Mat(0)->GetVector("_Tint"), (vela::Vector4{1, 7, 3, 4}));
    EXPECT_FALSE(Mat(1)->HasProperty("_Tint"));  // no such vector: left alone
    // The renderer received its own copies; the shared materials are unchanged.
    EXPECT_NE(Mat(0), first);
    EXPECT_EQ(first->GetVector("_Tint"), (vela::Vector4{1, 2, 3, 4}));

    PoseOneTrack("material._Glow.b", 0.75f);
    EXPECT_EQ(Mat(0)->GetColor("_Glow"), (vela::Color{0.1f, 0.2f, 0.75f, 0.4f}));

    // Any other last character: a float of the whole rest, set on every material.
    PoseOneTrack("material._Strength", 3);
    EXPECT_EQ(Mat(0)->GetFloat("_Strength"), 3);
    EXPECT_EQ(Mat(1)->GetFloat("_Strength"), 3);

    // A name ending in "y" is always a vector component, even when a float was meant: the
    // vector "_Opaci" exists nowhere, so nothing changes.
    PoseOneTrack("material._Opacity", 0.5f);
    EXPECT_FALSE(Mat(0)->HasProperty("_Opacity"));
    EXPECT_FALSE(Mat(0)->HasProperty("_Opaci"));
    // The prefix is case-sensitive: "Material." is no material name.
    PoseOneTrack("Material._Strength", 9);
    EXPECT_EQ(Mat(0)->GetFloat("_Strength"), 3);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Unhandled Animated property: Material._Strength [Object]"));
}

TEST_P(MaterialPoseTest, MainColourGoesToTheMaterialsAndNeverToALightBesideThem) {
    PoseOneTrack("m_Color.r", 0.25f);
    EXPECT_EQ(Mat(0)->Color(), (vela::Color{0.25f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(light->Color(), (vela::Color{0.9f, 0.9f, 0.9f, 1}));
    // The second material lacks a main colour: still the light is not touched.
    PoseOneTrack("m_Color.a", 0.5f);
    EXPECT_EQ(light->Color(), (vela::Color{0.9f, 0.9f, 0.9f, 1}));
    EXPECT_FALSE(Mat(1)->HasProperty("_Color"));
}

TEST_P(RecipeAnimatorTest, LightTracksReachTheLightOfANodeWithoutRenderer) {
    auto light = node->AddComponent<vela::Light>();
    light->SetColor({1, 1, 1, 1});
    PoseOneTrack("m_Color.g", 0.5f);
    PoseOneTrack("m_Intensity", 3);
    PoseOneTrack("m_Range", 12);
    EXPECT_EQ(light->Color(), (vela::Color{1, 0.5f, 1, 1}));
    EXPECT_EQ(light->Intensity(), 3);
    EXPECT_EQ(light->Range(), 12);
    // Without a light or renderer the same tracks change nothing and say nothing.
    vela::Ref<vela::Node> bare = scene.AddObject(2, "Bare");
    auto animation = scene.AddAnimation("bare", 1000);
    for (const char* name : {"m_Color.r", "m_Intensity", "m_Range", "material._X.x"})
        animation->GetOrCreateTargetObject(2)->AddProperty(name)->AddKeyframe(0, 5, 0, 0);
    Pose(*animation, 0);
    EXPECT_EQ(log.Count(vela::LogType::Warning) + log.Count(vela::LogType::Error), 0);
}

TEST_P(RecipeAnimatorTest, UnknownNamesWarnOnEveryCallAndTheOtherTracksStillApply) {
    auto animation = scene.AddAnimation("a", 1000);
    auto target = animation->GetOrCreateTargetObject(1);
    target->AddProperty("m_Weird")->AddKeyframe(0, 1, 0, 0);
    target->AddProperty("position.x")->AddKeyframe(0, 5, 0, 0);
    target->AddProperty("Position.x")->AddKeyframe(0, 6, 0, 0);  // names compare case-sensitively
    Pose(*animation, 0);
    Pose(*animation, 0);
    EXPECT_EQ(node->LocalPosition().x, 5);
    EXPECT_EQ(log.Count(vela::LogType::Warning), 4);
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Unhandled Animated property: m_Weird [Object]"));
    EXPECT_TRUE(log.Contains(vela::LogType::Warning, "Unhandled Animated property: Position.x [Object]"));
}

TEST_P(RecipeAnimatorTest, TargetsWithoutANodeAreSkippedSilently) {
    auto animation = scene.AddAnimation("a", 1000);
    animation->GetOrCreateTargetObject(99)->AddProperty("m_Weird")->AddKeyframe(0, 1, 0, 0);
    vela::Ref<vela::Node> doomed = scene.AddObject(3, "Doomed");
    animation->GetOrCreateTargetObject(3)->AddProperty("rotationEuler.x")->AddKeyframe(0, 1, 0, 0);
    AnimatorScene::AddClockTrack(*animation, 1, "position.z");
    vela::DestroyImmediate(doomed);
    Pose(*animation, 0.25f);
    EXPECT_FLOAT_EQ(node->LocalPosition().z, 0.25f);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_P(RecipeAnimatorTest, AClipWhoseAnimationIsMissingIsReportedAndAppliesNothing) {
    RSequence sequence;
    sequence.AddClip(AnimatorScene::Clip("nope", {0, 1000}, {0, 1000}, "c1"));
    Apply(sequence, 0.5f);
    EXPECT_TRUE(log.Contains(vela::LogType::Error, "Failed to find animation nope. Specified by clip c1."));
    // An empty sequence, no sequence or no controller: nothing at all.
    log.Clear();
    Apply(RSequence{}, 0.5f);
    RecipeAnimator::ApplySequence(nullptr, 0.5f, scene.controller.Get());
    RecipeAnimator::ApplySequence(&sequence, 0.5f, nullptr);
    EXPECT_TRUE(log.Entries().empty());
}

// Glass faces: "Glass_SetFace_A" at 1000 ms, "Glass_TransitionToFace_B" at 2000 ms.
TEST_P(RecipeAnimatorTest, GlassMarkersSetAndCrossFadeTheFacesOfEveryGlassRenderer) {
    auto panelObject = std::make_shared<kilnworks::recipe::datatypes::RecipeGlassMultiPanel>();
    panelObject->panels = {{"A", std::nullopt}, {"B", std::nullopt}, {"C", std::nullopt}};
    vela::Ref<vela::Node> glassNode = scene.AddObject(5, "Glass");
    auto glass = glassNode->AddComponent<RecipeGlassMultiPanelRenderer>();
    glass->recipeObject = panelObject;
    scene.controller->Scene()->glassMultiPanelRenderers.push_back(glass);

    auto animation = scene.AddAnimation("a", 5000);
    AnimatorScene::AddMarker(*animation, 500, "Other marker");
    AnimatorScene::AddMarker(*animation, 1000, "Glass_SetFace_A");
    AnimatorScene::AddMarker(*animation, 2000, "Glass_TransitionToFace_B");
    glass->SetFaceTransitions("C", "C", 0.3f);  // a state no marker gives
    struct Case {
        int ms;
        const char *current, *target;
        float lerp;
    } cases[] = {
        {900, "C", "C", 0.3f},  // before the first glass marker: not called
        {1500, "A", "A", 1},    {2000, "A", "B", 0},  {2175, "A", "B", 0.5f},
        {2350, "A", "B", 1},    {4000, "A", "B", 1},
    };
    for (const auto& c : cases) {
        Pose(*animation, static_cast<float>(c.ms) / 1000.0f);
        EXPECT_EQ(glass->CurrentFaceId(), c.current) << c.ms;
        EXPECT_EQ(glass->TargetFaceId(), c.target) << c.ms;
        EXPECT_NEAR(glass->TargetPanelLerpAlpha(), c.lerp, 1e-6f) << c.ms;
    }

    // A first glass marker that is a transition shows its face directly; unknown faces are
    // ignored by the renderer.
    auto transitionFirst = scene.AddAnimation("t", 5000);
    AnimatorScene::AddMarker(*transitionFirst, 0, "Glass_TransitionToFace_C");
    Pose(*transitionFirst, 0.1f);
    EXPECT_EQ(glass->CurrentFaceId(), "C");
    EXPECT_EQ(glass->TargetFaceId(), "C");
    EXPECT_EQ(glass->TargetPanelLerpAlpha(), 1);
    auto unknown = scene.AddAnimation("u", 5000);
    AnimatorScene::AddMarker(*unknown, 0, "Glass_SetFace_Z");
    Pose(*unknown, 0.1f);
    EXPECT_EQ(glass->CurrentFaceId(), "C");
}

}  // namespace
}  // namespace animatortest
