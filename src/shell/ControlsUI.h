#pragma once
// The playback controls' overlay: the play/pause button with its icon, seek back and forward,
// the progress ring cut into one segment per split (rebuilt pixel by pixel whenever the splits
// change), and the video-loading spinner, whose ready display ends in OnVideoReadyShown.
#include <memory>

#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Ref.h"
#include "platform/render/Sprite.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Image.h"

class DebugRecipeSelection;

class ControlsUI : public vela::ComponentT<ControlsUI> {
public:
    using EventDelegate = vela::Event<>::Handler;

    vela::Ref<DebugRecipeSelection> recipeSelection;
    vela::Ref<vela::Image> playPauseImage;
    std::shared_ptr<vela::Sprite> playSprite;
    std::shared_ptr<vela::Sprite> pauseSprite;
    std::shared_ptr<vela::Sprite> baseRingSprite;
    vela::Ref<vela::Image> progressImageBacking;
    vela::Ref<vela::Image> progressImage;
    vela::Ref<vela::Animator> videoLoadingAnimator;

    // The play/pause, seek-back and seek-forward buttons.
    void TogglePlay();
    void SeekBack();
    void SeekForward();
    void RefreshRingImage();
    // Called at the end of the spinner's ready display.
    void VideoReadyShown() { OnVideoReadyShown.Invoke(); }
    void OnPauseChanged(bool in_paused);
    void OnVideoReadyChanged(bool in_ready);

    // The gaps the ring was last rebuilt with (one per split when there are two or more).
    int RingGaps() const { return m_ringGaps; }
    // Whether the ring's pixel (i, j) of a w x h texture falls in a gap for that many splits.
    static bool IsGapPixel(int in_i, int in_j, int in_width, int in_height, int in_splits);

    vela::Event<> OnVideoReadyShown;

protected:
    void Start() override;
    void OnDestroy() override;
    void Update() override;

private:
    void RefreshPlayPauseIcon();
    int m_ringGaps = 0;
    bool m_subscribed = false;
};
