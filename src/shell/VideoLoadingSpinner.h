#pragma once
// The video-loading spinner: the scene binds the end of its ready display to VideoReadyShown,
// which tells the controls. While the animator is in "notReady" (a video prepares) the image
// shows and the node turns clockwise; in "ready" it keeps turning while it fades out over the
// state's length; in any other state, or when the glimpse has no video, it is hidden.
#include <algorithm>
#include <string>

#include "platform/core/Component.h"
#include "platform/core/Node.h"
#include "platform/core/Ref.h"
#include "platform/core/Time.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Image.h"
#include "shell/ControlsUI.h"
#include "shell/DebugRecipeSelection.h"

class VideoLoadingSpinner : public vela::ComponentT<VideoLoadingSpinner> {
public:
    vela::Ref<ControlsUI> controlsUI;
    vela::Ref<vela::Animator> animator;
    vela::Ref<vela::Image> image;
    float degreesPerSecond = 270;
    // The length of the "ready" display (the fade).
    float readySeconds = 0.5f;

    void VideoReadyShown() {
        if (controlsUI) controlsUI->VideoReadyShown();
    }

protected:
    void Update() override {
        const std::string state = animator ? animator->CurrentState() : std::string();
        // A glimpse without a video (or in mode None) stays "not ready" while it waits for
        // play: nothing is loading, so nothing turns over it.
        const bool video = !controlsUI || !controlsUI->recipeSelection || controlsUI->recipeSelection->HasVideo();
        const bool spinning = video && state == "notReady", fading = video && state == "ready";
        if (image) {
            image->SetEnabled(spinning || fading);
            vela::Color color = image->GetColor();
            color.a = fading && readySeconds > 0 ? std::clamp(1.0f - animator->StateTime() / readySeconds, 0.0f, 1.0f) : 1.0f;
            image->SetColor(color);
        }
        if (!spinning && !fading) return;
        m_angle = std::fmod(m_angle - degreesPerSecond * vela::Time::DeltaTime(), 360.0f);
        node().SetLocalEulerAngles({0, 0, m_angle});
    }

private:
    float m_angle = 0;
};
