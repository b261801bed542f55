/*
 * Runs a clock over one animation: StartAnimation resets the state, and each Update adds the
 * elapsed time, lets RecipeAnimator wrap it and then applies the pose at the wrapped time. The
 * wrap can stop the player through its finish callback, yet that same Update still applies the
 * pose, so the end of the animation is shown before updates cease.
 */
#include "animation/GlimpseAnimationPlayer.h"

#include <string_view>

#include "animation/RecipeAnimator.h"
#include "platform/core/Log.h"
#include "viewer/RecipeSceneController.h"

namespace kilnworks::viewer {

bool GlimpseAnimationPlayer::HasScene() const {
    return m_sceneController && m_sceneController->HasScene();
}

void GlimpseAnimationPlayer::StartAnimation(std::shared_ptr<RecipeAnimation> in_clip) {
    vela::Debug::LogFormat("StartAnimation: {0}",
                           in_clip && in_clip->name ? std::string_view(*in_clip->name) : std::string_view());
    m_currentAnimation = std::move(in_clip);
    m_currentTime = 0.0f;
    m_animReversed = false;
    m_isPlaying = true;
    m_isFinished = false;
    // Without a controller the player keeps an empty context, which starts over when it is first
    // used with a built cache.
    m_poseSearches = m_sceneController ? m_sceneController->MakePoseSearchContext() : PoseSearchContext();
}

void GlimpseAnimationPlayer::Update(float in_deltaT) {
    if (!m_currentAnimation || !m_isPlaying) return;
    m_currentTime += in_deltaT;
    UpdateCurrentTimeWrapping();
    ApplyCurrentPose();
}

void GlimpseAnimationPlayer::UpdateCurrentTimeWrapping() {
    RecipeAnimator::UpdateCurrentTimeWrapping(
        m_currentAnimation.get(), m_currentTime, m_animReversed, [this] { OnAnimationFinished(); },
        [this] { OnAnimationLooped(); });
}

void GlimpseAnimationPlayer::ApplyCurrentPose() {
    RecipeAnimator::ApplyPoseAtTime(m_currentTime, m_animReversed, m_sceneController.Get(), m_currentAnimation.get(),
                                    &m_poseSearches);
}

void GlimpseAnimationPlayer::OnAnimationFinished() {
    m_isPlaying = false;
    m_isFinished = true;
}

void GlimpseAnimationPlayer::OnAnimationLooped() {}

}  // namespace kilnworks::viewer
