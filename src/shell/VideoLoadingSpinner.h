#pragma once
// The video-loading spinner: the scene binds the end of its ready display to VideoReadyShown,
// which tells the controls.
#include "platform/core/Component.h"
#include "platform/core/Ref.h"
#include "shell/ControlsUI.h"

class VideoLoadingSpinner : public vela::ComponentT<VideoLoadingSpinner> {
public:
    vela::Ref<ControlsUI> controlsUI;
    void VideoReadyShown() {
        if (controlsUI) controlsUI->VideoReadyShown();
    }
};
