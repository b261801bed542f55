#pragma once
// Plays one whole recipe animation in real time under its own wrap mode. The owner assigns the
// scene controller and calls Update once per frame with the frame's duration.
#include <memory>

#include "animation/CompiledAnimation.h"
#include "platform/core/Ref.h"
#include "recipe/RecipeAnimation.h"

namespace kilnworks::viewer {

class RecipeSceneController;

class GlimpseAnimationPlayer {
public:
    using RecipeAnimation = kilnworks::recipe::datatypes::RecipeAnimation;

    // The scene to animate; assigned by the owner.
    vela::Ref<RecipeSceneController> m_sceneController;

    // The scene controller exists and has a binding table.
    bool HasScene() const;
    bool HasAnimation() const { return m_currentAnimation != nullptr; }
    // The animation's length in seconds; 0 without animation.
    float CurrentAnimationLength() const { return m_currentAnimation ? m_currentAnimation->lengthSeconds() : 0.0f; }
    bool IsPlaying() const { return HasAnimation() && m_isPlaying; }
    bool IsFinished() const { return HasAnimation() && m_isFinished; }

    const std::shared_ptr<RecipeAnimation>& CurrentAnimation() const { return m_currentAnimation; }
    // Seconds inside the animation after wrapping, and whether ping-pong runs backwards.
    float CurrentTime() const { return m_currentTime; }
    bool AnimReversed() const { return m_animReversed; }

    // Starts over with that animation (none stops playing).
    void StartAnimation(std::shared_ptr<RecipeAnimation> in_clip);
    // Advances the clock, wraps it and applies the pose; nothing unless playing.
    void Update(float in_deltaT);

private:
    void UpdateCurrentTimeWrapping();
    void ApplyCurrentPose();
    void OnAnimationFinished();
    void OnAnimationLooped();

    std::shared_ptr<RecipeAnimation> m_currentAnimation;
    float m_currentTime = 0.0f;
    bool m_animReversed = false;
    bool m_isPlaying = false;
    bool m_isFinished = false;
    // Where this player's key searches ended; taken from the controller at each start.
    PoseSearchContext m_poseSearches;
};

}  // namespace kilnworks::viewer
