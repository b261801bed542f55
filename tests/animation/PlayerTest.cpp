// The animation player: its clock under each wrap mode, the pose it shows, and its states.
#include <gtest/gtest.h>

#include "animation/GlimpseAnimationPlayer.h"
#include "animation/GlimpseRootComponent.h"
#include "viewer/ViewerTestSupport.h"

namespace {

using kilnworks::viewer::GlimpseAnimationPlayer;
using kilnworks::viewer::RecipeSceneController;

// Node "A" (id 1) whose position.x runs linearly from 0 at 0 ms to 10 at 1000 ms.
std::string SlideRecipe(const char* in_wrapMode) {
    // The tangents of 10 equal the slope, 10 units over 1 s, so the curve between the two keys is
    // a straight line and x is ten times the clock in seconds. The tests rely on that: 0.4 s must
    // show 4.
    return std::string(R"({
  "sceneObjects": {"basicNodes": [{"name": "A", "id": 1, "parentId": -1}]},
  "animations": [{"name": "Slide", "lengthMillis": 1000, "wrapMode": ")") +
           in_wrapMode + R"(",
    "targetObjects": [{"id": 1, "properties": [{"name": "position.x", "keyframes": [
      {"timeMillis": 0, "value": 0, "inTangent": 10, "outTangent": 10},
      {"timeMillis": 1000, "value": 10, "inTangent": 10, "outTangent": 10}]}]}]}]})";
}

class PlayerTest : public viewertest::ViewerTest {
protected:
    // Builds a fresh scene and replaces root, node and the player's controller, so a test may call
    // it more than once. It returns void because gtest's ASSERT macros leave the enclosing
    // function with a plain return.
    void Load(const char* in_wrapMode) {
        root = Build(SlideRecipe(in_wrapMode));
        ASSERT_TRUE(root);
        player.m_sceneController = root->GetComponent<RecipeSceneController>();
        node = root->Find("A");
        ASSERT_TRUE(node);
        // The recipe member is inherited from the base fixture, so it is read only after Build has
        // run on the new JSON.
        player.StartAnimation(recipe->GetAnimation(std::string("Slide")));
    }
    float X() const { return node->LocalPosition().x; }

    GlimpseAnimationPlayer player;
    vela::Ref<vela::Node> root;
    vela::Ref<vela::Node> node;
};

TEST_F(PlayerTest, OnceShowsItsLastPoseThenStops) {
    Load("Once");
    EXPECT_TRUE(log.Contains(vela::LogType::Log, "StartAnimation: Slide"));
    EXPECT_TRUE(player.HasScene());
    EXPECT_FLOAT_EQ(player.CurrentAnimationLength(), 1.0f);

    player.Update(0.4f);
    EXPECT_NEAR(X(), 4.0f, 1e-4f);
    // The steps add up to 0.8 s, still short of the 1 s length, so the player must not have
    // finished yet.
    player.Update(0.4f);
    EXPECT_TRUE(player.IsPlaying());
    player.Update(0.4f);  // past the end: clamped, last pose shown, finished
    EXPECT_FLOAT_EQ(player.CurrentTime(), 1.0f);
    EXPECT_NEAR(X(), 10.0f, 1e-4f);
    EXPECT_TRUE(player.IsFinished());
    EXPECT_FALSE(player.IsPlaying());

    // The track gives x between 0 and 10, so -1 can only survive if the finished player writes no
    // further pose.
    node->SetLocalPosition({-1, 0, 0});
    player.Update(0.4f);
    EXPECT_FLOAT_EQ(player.CurrentTime(), 1.0f);
    EXPECT_FLOAT_EQ(X(), -1.0f);  // nothing applied any more

    // Starting again starts over.
    player.StartAnimation(player.CurrentAnimation());
    EXPECT_TRUE(player.IsPlaying());
    EXPECT_FALSE(player.IsFinished());
    EXPECT_FLOAT_EQ(player.CurrentTime(), 0.0f);
}

TEST_F(PlayerTest, LoopAndClampKeepPlaying) {
    struct Case {
        const char* wrapMode;
        float step;
        float time;
        float x;
    };
    // Loop wraps 2.5 s to 0.5 s, which shows x = 5. ClampToEnd holds 1.5 s at 1 s, which shows x =
    // 10.
    for (const Case& c : {Case{"Loop", 2.5f, 0.5f, 5.0f}, Case{"ClampToEnd", 1.5f, 1.0f, 10.0f}}) {
        Load(c.wrapMode);
        player.Update(c.step);
        EXPECT_NEAR(player.CurrentTime(), c.time, 1e-5f) << c.wrapMode;
        EXPECT_NEAR(X(), c.x, 1e-3f) << c.wrapMode;
        EXPECT_TRUE(player.IsPlaying()) << c.wrapMode;
        // ClampToEnd stands at the same clock value as a finished Once animation, yet it must go
        // on reporting that it plays.
        EXPECT_FALSE(player.IsFinished()) << c.wrapMode;
    }
}

TEST_F(PlayerTest, WithoutAnimationNothingHappens) {
    EXPECT_FALSE(player.HasScene());
    EXPECT_FALSE(player.HasAnimation());
    // Neither a scene nor an animation has been set here, and an update must still be harmless.
    player.Update(1.0f);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.IsFinished());
    EXPECT_FLOAT_EQ(player.CurrentAnimationLength(), 0.0f);

    Load("Loop");
    // Starting with null replaces the running loop: the player stops without counting as finished,
    // and its clock stays at 0.
    player.StartAnimation(nullptr);
    const float before = X();
    player.Update(0.5f);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_FALSE(player.IsFinished());
    EXPECT_FLOAT_EQ(player.CurrentTime(), 0.0f);
    EXPECT_FLOAT_EQ(X(), before);
}

TEST_F(PlayerTest, PlaysOnWithoutAScene) {
    Load("Loop");
    player.m_sceneController = {};
    EXPECT_FALSE(player.HasScene());
    player.Update(0.25f);  // the clock runs; there is nothing to pose
    EXPECT_NEAR(player.CurrentTime(), 0.25f, 1e-6f);
    // With a scene attached, 0.25 s would have moved the node to 2.5.
    EXPECT_FLOAT_EQ(X(), 0.0f);
}

TEST_F(PlayerTest, RootComponentCallsHaveNoEffect) {
    auto rootNode = vela::Node::Create("Glimpse");
    auto component = rootNode->AddComponent<kilnworks::glimpse::scenecomponents::GlimpseRootComponent>();
    // The profile is set only so that its name can be checked after the calls.
    component->postProcessingProfile = vela::CreateAsset<vela::VolumeProfile>("Look");
    component->AnimMarker("x");
    component->SequenceBegin("a");
    component->SequenceEnd("a");
    component->PoseBegin("a");
    component->PoseEnd("a");
    component->Still("s");
    component->VideoPlaybackHold();
    EXPECT_EQ(component->postProcessingProfile->Name(), "Look");
    EXPECT_EQ(log.Count(vela::LogType::Warning) + log.Count(vela::LogType::Error), 0);
}

}  // namespace
