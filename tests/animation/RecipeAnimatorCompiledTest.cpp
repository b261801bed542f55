// The resolved per-frame path against the literal one: the same inputs must leave the same
// scene, bit for bit, also when the recipe changes through its scene controller afterwards,
// and whichever search context (or none) samples it.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "RecipeAnimatorTestScene.h"
#include "animation/GlimpseAnimationSequencing.h"
#include "platform/core/Asset.h"
#include "platform/render/Light.h"
#include "platform/render/Material.h"
#include "platform/render/MeshRenderer.h"
#include "recipe/RecipeGlassMultiPanel.h"
#include "viewer/RecipeGlassMultiPanelRenderer.h"

namespace animatortest {
namespace {

using kilnworks::viewer::scenecomponents::RecipeGlassMultiPanelRenderer;

// The objects get ids 0 to 11; FillRecipe also animates ids 12 and 13, which have no node.
constexpr int kObjects = 12;
// The list mixes names for transforms, lights, materials and active state with awkward ones:
// "bogus" is handled by nothing and must warn alike on both paths, and "material.y" leaves no
// property name between the prefix and the component letter.
const char* const kNames[] = {
    "position.x", "position.y", "position.z", "scale.x", "scale.y", "scale.z", "rotationEuler.x",
    "rotationEuler.y", "rotationEuler.z", "m_Color.r", "m_Color.a", "m_Intensity", "m_Range", "m_IsActive",
    "m_Enabled", "material._Tint.z", "material._Glow.g", "material._Strength", "material.y", "bogus",
};

// A recipe of three animations (loop, ping-pong, once) over objects with renderers, lights or
// neither, some ids unbound; keys sorted or not, with infinite and NaN tangents among them.
void FillRecipe(AnimatorScene& inout_scene, std::uint32_t in_seed) {
    // Both scenes are filled from equal seeds, so they match only while each call makes the same
    // draws in the same order. Keep the draws free of anything that differs between the two
    // scenes.
    std::mt19937 rng(in_seed);
    auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<std::uint32_t>(n)); };
    for (int id = 0; id < kObjects; ++id) {
        vela::Ref<vela::Node> node = inout_scene.AddObject(id, "Object" + std::to_string(id));
        node->SetLocalEulerAngles({10.0f * id, 5.0f * id, 0});
        // Ids 0, 3, 6 and 9 get a renderer and ids 1, 5 and 9 a light. Object 9 therefore has
        // both, which covers the case where a colour track must choose between them.
        if (id % 3 == 0) {
            auto material = vela::CreateAsset<vela::Material>("M");
            material->SetColor("_BaseColor", {0.5f, 0.5f, 0.5f, 1});
            material->SetVector("_Tint", {1, 2, 3, 4});
            material->SetColor("_Glow", {0, 0, 0, 1});
            // The second material is given none of the properties set above, so tracks also meet a
            // material that lacks what they name.
            node->AddComponent<vela::MeshRenderer>()->SetSharedMaterials({material, vela::CreateAsset<vela::Material>("N")});
        }
        if (id % 4 == 1) node->AddComponent<vela::Light>();
    }
    const RecipeAnimationWrapMode modes[] = {RecipeAnimationWrapMode::Loop, RecipeAnimationWrapMode::PingPong,
                                             RecipeAnimationWrapMode::Once};
    for (int a = 0; a < 3; ++a) {
        auto animation = inout_scene.AddAnimation("anim" + std::to_string(a), 4000, modes[a]);
        for (int target = 0; target < kObjects + 2; ++target) {  // the last two ids are unbound
            for (int t = 0; t < 4; ++t) {
                auto track = animation->GetOrCreateTargetObject(target)->AddProperty(kNames[pick(std::size(kNames))]);
                // Between 0 and 11 keys, so some tracks have no keys at all.
                const int keys = pick(12);
                const bool sorted = pick(4) != 0;
                int ms = -200;
                for (int k = 0; k < keys; ++k) {
                    // Sorted tracks advance by 0, 250 or 500 ms, and a step of 0 makes the
                    // repeated times. Unsorted ones draw from -200 to 4199 ms, so keys can fall
                    // before 0 and after the 4000 ms length.
                    ms = sorted ? ms + pick(3) * 250 : pick(4400) - 200;  // repeated times included
                    float in = uniform(-3, 3), out = uniform(-3, 3);
                    if (pick(10) == 0) in = std::numeric_limits<float>::infinity();
                    if (pick(10) == 0) out = -std::numeric_limits<float>::infinity();
                    if (pick(25) == 0) out = std::numeric_limits<float>::quiet_NaN();
                    track->AddKeyframe(ms, uniform(-2, 2), in, out);
                }
            }
        }
        AnimatorScene::AddMarker(*animation, 500, "Glass_SetFace_A");
        // The transition to B comes at 1500, 2000 and 2500 ms in the three animations. Only the
        // last one goes back to A, at 3000 ms; the others have a marker there that is no glass
        // marker.
        AnimatorScene::AddMarker(*animation, 1500 + 500 * a, "Glass_TransitionToFace_B");
        AnimatorScene::AddMarker(*animation, 3000, a == 2 ? "Glass_TransitionToFace_A" : "Other");
    }
    auto panel = std::make_shared<kilnworks::recipe::datatypes::RecipeGlassMultiPanel>();
    // The face ids must match the endings of the marker names, since the renderer ignores faces it
    // does not know.
    panel->panels = {{"A", std::nullopt}, {"B", std::nullopt}};
    vela::Ref<vela::Node> glassNode = inout_scene.AddObject(100, "Glass");
    auto glass = glassNode->AddComponent<RecipeGlassMultiPanelRenderer>();
    glass->recipeObject = panel;
    glass->renderedMaterial = vela::CreateAsset<vela::Material>("Glass");
    inout_scene.controller->Scene()->glassMultiPanelRenderers.push_back(glass);
}

// Everything a pose can write, as bytes (NaN compares equal to itself).
std::string Snapshot(const AnimatorScene& in_scene) {
    std::string out;
    // Appends the raw bytes of a value, which makes the comparison stricter than ==: 0.0 and -0.0
    // count as different. Give it only plain values without pointers or padding, or equal scenes
    // could differ.
    auto put = [&](const auto& v) { out.append(reinterpret_cast<const char*>(&v), sizeof(v)); };
    // Only direct children of the root are read, so an object nested deeper would not be compared.
    for (int i = 0; i < in_scene.root->ChildCount(); ++i) {
        const vela::Node& node = *in_scene.root->GetChild(i);
        put(node.LocalPosition());
        put(node.LocalRotation());
        put(node.LocalScale());
        put(node.ActiveSelf());
        if (auto renderer = node.GetComponent<vela::Renderer>()) {
            for (const auto& material : renderer->SharedMaterials()) {
                for (const auto& p : material->Properties()) {
                    // The name goes in with the values, so a property that only one path has added
                    // shows up as a difference.
                    out += p.name;
                    put(p.floatValue);
                    put(p.vectorValue);
                }
            }
        }
        if (auto light = node.GetComponent<vela::Light>()) {
            put(light->Color());
            put(light->Intensity());
            put(light->Range());
        }
        if (auto glass = node.GetComponent<RecipeGlassMultiPanelRenderer>()) {
            put(glass->currentPanelIdx);
            put(glass->targetPanelIdx);
            put(glass->targetPanelLerpAlpha);
        }
    }
    return out;
}

// Keeps the texts in the order they were logged; the log type is not part of the comparison.
std::vector<std::string> Messages(const vela::LogCapture& in_log) {
    std::vector<std::string> out;
    for (const auto& e : in_log.Entries()) out.push_back(e.message);
    return out;
}

// Holds two scenes that each test fills alike. Only the resolved one has BuildCompiledAnimations
// called on it, so the literal one serves as the reference for every pose.
class RecipeAnimatorCompiledTest : public AnimatorTestBase {
protected:
    // The same sequence of calls on both scenes; the scenes must agree after every call.
    void ExpectSameAfterEach(const std::vector<float>& in_times, const RSequence& in_sequence) {
        for (float t : in_times) {
            // Both paths write to the same log, so it is cleared before each of them, and the
            // literal messages are copied out before the second clear.
            log.Clear();
            RecipeAnimator::ApplySequenceLiteral(&in_sequence, t, literal.controller.Get());
            const auto literalLog = Messages(log);
            log.Clear();
            // The same search context is passed for every time, so whatever it remembers from one
            // sample must not change the next, even when time jumps backwards.
            RecipeAnimator::ApplySequence(&in_sequence, t, resolved.controller.Get(), &searches);
            ASSERT_EQ(Snapshot(literal), Snapshot(resolved)) << "at " << t;
            // The warnings name the nodes, which are named alike in both scenes.
            ASSERT_EQ(literalLog, Messages(log)) << "at " << t;
        }
    }
    static RSequence ThreeClips() {
        RSequence sequence;
        sequence.AddClip(AnimatorScene::Clip("anim0", {0, 3000}, {500, 6000}));   // loops within
        // Spans are start and length in ms. This clip runs at 1.5 times speed from 1000 ms, so at
        // 5 s it reaches 1000 + 1.5 * 2000 = 4000 ms, and the ping-pong animation plays backwards
        // from there. The upper-case name checks that lookup ignores case.
        sequence.AddClip(AnimatorScene::Clip("ANIM1", {3000, 4000}, {1000, 6000}));
        // At four times speed the animation's 4000 ms end is reached at 8 s, halfway through the
        // clip, so the rest samples a Once animation past its end.
        sequence.AddClip(AnimatorScene::Clip("anim2", {7000, 2000}, {0, 8000}));
        return sequence;
    }
    static std::vector<float> Times(int in_count, std::uint32_t in_seed) {
        std::mt19937 rng(in_seed);
        // The fixed times cover the edges: before the first clip, its start, 2.9996 s, which
        // rounds to 3000 ms and so already belongs to the second clip, the end of the last clip,
        // and far beyond it.
        std::vector<float> times{-1.0f, 0.0f, 2.9996f, 3.0f, 9.0f, 20.0f};
        // The random times are left unsorted on purpose of the search: consecutive samples move
        // both forwards and backwards.
        for (int i = 0; i < in_count; ++i) times.push_back(std::uniform_real_distribution<float>(-0.5f, 10.0f)(rng));
        return times;
    }

    AnimatorScene literal;
    AnimatorScene resolved;
    PoseSearchContext searches;
};

TEST_F(RecipeAnimatorCompiledTest, RandomScenesPoseIdenticallyOnBothPaths) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        vela::Application::Instance().ResetForTests();
        literal = AnimatorScene();
        resolved = AnimatorScene();
        FillRecipe(literal, seed);
        FillRecipe(resolved, seed);
        // Must follow FillRecipe, because the resolved form covers the recipe as it stands at the
        // time of the build.
        resolved.controller->BuildCompiledAnimations();
        ASSERT_NE(resolved.controller->CompiledAnimations(), nullptr);
        ASSERT_EQ(resolved.controller->CompiledAnimations()->AnimationCount(), 3u);
        searches = resolved.controller->MakePoseSearchContext();
        ExpectSameAfterEach(Times(150, seed), ThreeClips());
        // Direct poses too, reversed included, with the same context, another one and none.
        PoseSearchContext other = resolved.controller->MakePoseSearchContext();
        // The cast gives all three entries the same pointer type, without which the type of the
        // braced list could not be deduced.
        for (PoseSearchContext* context : {&searches, &other, static_cast<PoseSearchContext*>(nullptr)}) {
            for (float t : {0.0f, 1.25f, 3.999f, 4.0f, 0.5f}) {
                for (bool reversed : {false, true}) {
                    // Index 1 is the ping-pong animation. Each path is given the animation object
                    // from its own scene's recipe.
                    const auto& a = *literal.recipe->animations->at(1);
                    RecipeAnimator::ApplyPoseAtTimeLiteral(t, reversed, literal.controller.Get(), &a);
                    RecipeAnimator::ApplyPoseAtTime(t, reversed, resolved.controller.Get(),
                                                    resolved.recipe->animations->at(1).get(), context);
                    ASSERT_EQ(Snapshot(literal), Snapshot(resolved));
                }
            }
        }
    }
}

// A track counts as sorted when its key times never decrease: the single key and the tie at 100 ms
// qualify, 500 before 100 does not. That gives 2 of 3. The test adds no object for id 1, and the
// tracks are counted all the same.
TEST_F(RecipeAnimatorCompiledTest, SortedKeysAreDetectedOncePerTrack) {
    AnimatorScene scene;
    auto animation = scene.AddAnimation("a", 1000);
    auto target = animation->GetOrCreateTargetObject(1);
    target->AddProperty("position.x")->AddKeyframe(0, 0, 0, 0);
    auto unsorted = target->AddProperty("position.y");
    unsorted->AddKeyframe(500, 0, 0, 0);
    unsorted->AddKeyframe(100, 0, 0, 0);
    auto ties = target->AddProperty("position.z");
    ties->AddKeyframe(100, 0, 0, 0);
    ties->AddKeyframe(100, 1, 0, 0);
    const kilnworks::viewer::CompiledAnimation compiled(animation, *scene.controller->Scene());
    EXPECT_EQ(compiled.TrackCount(), 3u);
    EXPECT_EQ(compiled.SortedTrackCount(), 2u);
}

TEST_F(RecipeAnimatorCompiledTest, ChangesThroughTheControllerRebuildTheResolvedForm) {
    FillRecipe(literal, 7);
    FillRecipe(resolved, 7);
    resolved.controller->BuildCompiledAnimations();
    searches = resolved.controller->MakePoseSearchContext();
    const RSequence sequence = ThreeClips();
    ExpectSameAfterEach({0.5f, 1.5f}, sequence);
    const auto* before = resolved.controller->CompiledAnimations();
    // The id is copied now because the merge below may replace the object behind the pointer; it
    // must not be read through the pointer afterwards.
    const std::uint64_t beforeId = before->BuildId();

    // A merge adds targets to an animation of the same name (and a new animation); the
    // controller rebuilds, and the old search context starts over with the new form.
    for (AnimatorScene* scene : {&literal, &resolved}) {
        // Each scene gets its own Recipe with equal content, so the two never share animation
        // objects.
        Recipe extra;
        extra.animations.emplace();
        auto more = std::make_shared<RecipeAnimation>("anim0");
        AnimatorScene::AddClockTrack(*more, 2, "position.x", 5);
        extra.animations->push_back(more);
        auto added = std::make_shared<RecipeAnimation>("late");
        AnimatorScene::AddClockTrack(*added, 3, "scale.y");
        extra.animations->push_back(added);
        scene->controller->MergeRecipe(extra);
    }
    ASSERT_NE(resolved.controller->CompiledAnimations(), nullptr);
    EXPECT_NE(resolved.controller->CompiledAnimations()->BuildId(), beforeId);
    // The incoming "anim0" joins the existing one, so only "late" adds to the count: 3 + 1 = 4.
    EXPECT_EQ(resolved.controller->CompiledAnimations()->AnimationCount(), 4u);
    EXPECT_NE(resolved.controller->CompiledAnimations()->FindByName(std::string("LATE")), nullptr);
    EXPECT_EQ(literal.controller->CompiledAnimations(), nullptr);  // never built: stays so
    // All three times lie in the first clip, which plays the merged "anim0". The search context is
    // deliberately not renewed after the rebuild.
    ExpectSameAfterEach({0.25f, 2.0f, 2.5f}, sequence);
    RSequence late;
    late.AddClip(AnimatorScene::Clip("late", {0, 2000}, {0, 2000}));
    ExpectSameAfterEach({0.5f, 1.0f}, late);

    // Re-derived sequencing: rebuilt too.
    const std::uint64_t mergedId = resolved.controller->CompiledAnimations()->BuildId();
    // Only the resolved scene is given new sequencing. The poses must still match the literal
    // scene, since the clips compared here come from the test's own sequence.
    resolved.controller->SetSequencing(std::make_shared<kilnworks::viewer::animgraph::GlimpseAnimationSequencing>());
    resolved.controller->ReInitAnims(std::nullopt);
    EXPECT_NE(resolved.controller->CompiledAnimations()->BuildId(), mergedId);
    ExpectSameAfterEach({0.75f, 1.75f, 2.75f}, sequence);

    // A new recipe drops the old scene's resolved form with its table.
    resolved.controller->SetRecipe(std::make_shared<Recipe>());
    EXPECT_EQ(resolved.controller->CompiledAnimations(), nullptr);
}

TEST_F(RecipeAnimatorCompiledTest, AnAnimationMadeAfterTheBuildPlaysLiterally) {
    FillRecipe(literal, 5);
    FillRecipe(resolved, 5);
    resolved.controller->BuildCompiledAnimations();
    searches = resolved.controller->MakePoseSearchContext();
    for (AnimatorScene* scene : {&literal, &resolved}) {
        // This adds the animation without going through MergeRecipe, so no rebuild happens and the
        // resolved form does not know it.
        auto fresh = scene->AddAnimation("fresher", 2000);
        AnimatorScene::AddClockTrack(*fresh, 6, "position.z");
    }
    EXPECT_EQ(resolved.controller->CompiledAnimations()->FindByName(std::string("fresher")), nullptr);
    RSequence late;
    late.AddClip(AnimatorScene::Clip("fresher", {0, 2000}, {0, 2000}));
    ExpectSameAfterEach({0.5f, 1.0f}, late);
    // Equal scenes alone would also result if both paths skipped the clip. The last sample, 1 s,
    // maps one to one onto a track whose value is its time in seconds, so z must be 1.
    EXPECT_FLOAT_EQ(resolved.controller->Scene()->FindSceneNode(6)->LocalPosition().z, 1.0f);
}

TEST_F(RecipeAnimatorCompiledTest, ARebuiltSequenceWithNewClipsResolvesTheirAnimationsAgain) {
    FillRecipe(literal, 11);
    FillRecipe(resolved, 11);
    resolved.controller->BuildCompiledAnimations();
    // The sequence is destroyed at the end of each round, so new clips may land at the addresses
    // of old ones. An address alone therefore cannot tell which animation a clip means.
    for (int round = 0; round < 3; ++round) {
        // New clip objects each round (as a re-initialised sequencing makes), names swapped.
        RSequence sequence;
        sequence.AddClip(AnimatorScene::Clip(round % 2 ? "anim2" : "anim0", {0, 2000}, {0, 2000}));
        sequence.AddClip(AnimatorScene::Clip(round % 2 ? "anim0" : "anim2", {2000, 2000}, {1000, 2000}));
        // One sample falls in each clip: 0.5 s in the first and 2.5 s in the second, where it maps
        // to 1500 ms.
        ExpectSameAfterEach({0.5f, 2.5f}, sequence);
        // A clip renamed in place is resolved by its new name.
        sequence.Clips[0]->AnimationName = "anim1";
        ExpectSameAfterEach({0.5f}, sequence);
    }
}

}  // namespace
}  // namespace animatortest
