#pragma once
// The playback controls' overlay, as far as the viewer controller and the host tool reach it:
// the buttons' actions and the event that the spinner's ready display has been shown. The
// ring, the icons and the spinner come with the controls themselves.
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Ref.h"

class DebugRecipeSelection;

class ControlsUI : public vela::ComponentT<ControlsUI> {
public:
    using EventDelegate = vela::Event<>::Handler;

    vela::Ref<DebugRecipeSelection> recipeSelection;

    // The play/pause, seek-back and seek-forward buttons.
    void TogglePlay();
    void SeekBack();
    void SeekForward();
    // Called at the end of the spinner's ready display.
    void VideoReadyShown() { OnVideoReadyShown.Invoke(); }

    vela::Event<> OnVideoReadyShown;
};
