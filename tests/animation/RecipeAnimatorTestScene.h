#pragma once
// A scene built in memory for the pose tests: a root with a RecipeSceneController, its recipe,
// and nodes bound to recipe object ids by hand (no JSON, no loader).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "animation/CompiledAnimation.h"
#include "animation/RecipeAnimator.h"
#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Node.h"
#include "platform/core/Time.h"
#include "recipe/Recipe.h"
#include "recipe/RecipeObject.h"
#include "viewer/RecipeSceneBindingTable.h"
#include "viewer/RecipeSceneController.h"

namespace animatortest {

using kilnworks::recipe::Recipe;
using kilnworks::recipe::datatypes::AnimMarker;
using kilnworks::recipe::datatypes::RAnimationClip;
using kilnworks::recipe::datatypes::RecipeAnimation;
using kilnworks::recipe::datatypes::RecipeAnimationWrapMode;
using kilnworks::recipe::datatypes::RSequence;
using kilnworks::recipe::datatypes::RTimeSpan;
using kilnworks::viewer::CompiledAnimationCache;
using kilnworks::viewer::PoseSearchContext;
using kilnworks::viewer::RecipeAnimator;
using kilnworks::viewer::RecipeSceneBinding;
using kilnworks::viewer::RecipeSceneController;

class AnimatorScene {
public:
    AnimatorScene() {
        root = vela::Node::Create("Root");
        controller = root->AddComponent<RecipeSceneController>();
        recipe = std::make_shared<Recipe>();
        controller->SetRecipe(recipe);
    }

    // A node under the root bound to the recipe object id.
    vela::Ref<vela::Node> AddObject(int in_id, const std::string& in_name) {
        vela::Ref<vela::Node> node = vela::Node::Create(in_name);
        node->SetParent(root, false);
        auto binding = std::make_shared<RecipeSceneBinding>();
        binding->recipeObject = std::make_shared<kilnworks::recipe::datatypes::RecipeObject>();
        binding->recipeObject->id = in_id;
        binding->sceneNode = node;
        controller->Scene()->recipeSceneBindings.push_back(binding);
        return node;
    }

    std::shared_ptr<RecipeAnimation> AddAnimation(const std::string& in_name, int in_lengthMs,
                                                  RecipeAnimationWrapMode in_wrap = RecipeAnimationWrapMode::Once) {
        auto animation = std::make_shared<RecipeAnimation>(in_name);
        animation->lengthMillis = in_lengthMs;
        animation->wrapMode = in_wrap;
        if (!recipe->animations) recipe->animations.emplace();
        recipe->animations->push_back(animation);
        return animation;
    }

    static std::shared_ptr<RAnimationClip> Clip(const std::string& in_animation, RTimeSpan in_timeSpan,
                                                RTimeSpan in_subSpan, const std::string& in_name = "clip") {
        auto clip = std::make_shared<RAnimationClip>();
        clip->Name = in_name;
        clip->AnimationName = in_animation;
        clip->TimeSpan = in_timeSpan;
        clip->SubSpan = in_subSpan;
        return clip;
    }

    static void AddMarker(RecipeAnimation& inout_animation, int in_timeMs, const std::string& in_value) {
        if (!inout_animation.markers) inout_animation.markers.emplace();
        auto marker = std::make_shared<AnimMarker>();
        marker->TimeMs = in_timeMs;
        marker->Value = in_value;
        inout_animation.markers->push_back(marker);
    }

    // A track whose value is its time in seconds plus in_offset (from 0 to 100 s): the curve
    // is exactly linear with tangents of one per second.
    static void AddClockTrack(RecipeAnimation& inout_animation, int in_id, const std::string& in_property,
                              float in_offset = 0) {
        auto track = inout_animation.GetOrCreateTargetObject(in_id)->AddProperty(in_property);
        track->AddKeyframe(0, in_offset, 1, 1);
        track->AddKeyframe(100000, 100 + in_offset, 1, 1);
    }

    vela::Ref<vela::Node> root;
    vela::Ref<RecipeSceneController> controller;
    std::shared_ptr<Recipe> recipe;
};

// Every case starts from an empty scene and collects the log.
// (The reset runs in the constructor, so that the derived fixtures' scene members are made
// in the clean scene.)
class AnimatorTestBase : public ::testing::Test {
protected:
    AnimatorTestBase() {
        vela::Application::Instance().ResetForTests();
    }
    void TearDown() override { vela::Application::Instance().ResetForTests(); }

    vela::LogCapture log{true};
};

inline bool SameRotation(const vela::Quaternion& a, const vela::Quaternion& b, float in_tolerance = 1e-5f) {
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    return std::fabs(std::fabs(dot) - 1.0f) < in_tolerance;
}

}  // namespace animatortest
