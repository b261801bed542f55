/*
 * Turns button taps into calls on the recipe selection and shows that object's playback state in
 * the icon, ring and spinner. Taps do not touch the icon: the change comes back through
 * OnPauseChanged, which reads the paused state again. Start subscribes first and then refreshes
 * everything once, since events report only later changes. The progress fill has no event and is
 * polled in Update.
 */
#include "shell/ControlsUI.h"

#include <algorithm>
#include <cmath>

#include "platform/core/Log.h"
#include "platform/media/VideoPlayer.h"
#include "platform/render/Texture.h"
#include "shell/DebugRecipeSelection.h"

void ControlsUI::TogglePlay() {
    if (recipeSelection) recipeSelection->TogglePaused();
}

void ControlsUI::SeekBack() {
    if (recipeSelection) recipeSelection->PrevSplit();
}

void ControlsUI::SeekForward() {
    if (recipeSelection) recipeSelection->NextSplit();
}

void ControlsUI::Start() {
    if (recipeSelection) {
        recipeSelection->OnSplitsRecreated.Add(this, [this] { RefreshRingImage(); });
        recipeSelection->OnPauseChanged.Add(this, [this](bool in_paused) { OnPauseChanged(in_paused); });
        recipeSelection->OnVideoReadyChanged.Add(this, [this](bool in_ready) { OnVideoReadyChanged(in_ready); });
        // Lets OnDestroy skip the removal when Start never ran or found no selection.
        m_subscribed = true;
    }
    if (videoLoadingAnimator) videoLoadingAnimator->SetKeepAnimatorStateOnDisable(true);
    // The controls start with the first shown glimpse, whose video may have prepared in the
    // same frame before this ran: the spinner shows the player's state rather than a plain
    // "not ready" that would never be followed by "ready".
    const bool ready = recipeSelection && recipeSelection->GetVideoPlayer() &&
                       recipeSelection->GetVideoPlayer()->IsPrepared();
    OnVideoReadyChanged(ready);
    RefreshPlayPauseIcon();
    RefreshRingImage();
}

void ControlsUI::OnDestroy() {
    // The handlers capture this object, so they must be gone before it is.
    if (m_subscribed && recipeSelection) {
        recipeSelection->OnSplitsRecreated.Remove(this);
        recipeSelection->OnPauseChanged.Remove(this);
        recipeSelection->OnVideoReadyChanged.Remove(this);
    }
    m_subscribed = false;
}

void ControlsUI::Update() {
    if (progressImage && recipeSelection) progressImage->SetFillAmount(recipeSelection->GetCurrentSequenceFraction());
}

void ControlsUI::RefreshPlayPauseIcon() {
    if (!playPauseImage) return;
    // Without a selection the controls count as paused and show the play sprite.
    const bool paused = !recipeSelection || recipeSelection->Paused();
    playPauseImage->SetSprite(paused ? playSprite : pauseSprite);
}

void ControlsUI::OnPauseChanged(bool) { RefreshPlayPauseIcon(); }

void ControlsUI::OnVideoReadyChanged(bool in_ready) {
    if (videoLoadingAnimator) {
        // Both triggers are cleared first, so that one still pending from an earlier change cannot
        // fire beside the new one.
        videoLoadingAnimator->ResetTrigger("ready");
        videoLoadingAnimator->ResetTrigger("notReady");
        videoLoadingAnimator->SetTrigger(in_ready ? "ready" : "notReady");
    }
    vela::Debug::Log(in_ready ? "ready" : "not ready");
}

// The angle runs from 0 to 180 degrees on either side of up, so the left half mirrors the right.
// With 4 splits a segment is 90 degrees: a pixel at 91 leaves remainder 1 and one at 89 lies 1
// short of the next boundary, so both are gaps, while 45 is not.
bool ControlsUI::IsGapPixel(int in_i, int in_j, int in_width, int in_height, int in_splits) {
    if (in_splits <= 1) return false;
    const float seg = 360.0f / static_cast<float>(in_splits);
    const float d = static_cast<float>(in_i - in_width / 2);
    const float e = static_cast<float>(in_j - in_height / 2);
    // The unsigned angle between up (0, 1) and (d, e), in degrees.
    const float denominator = std::sqrt((d * d + e * e) * 1.0f);
    float g = 0.0f;
    // The centre pixel has no direction and keeps angle 0, which makes it a gap; the clamp keeps
    // rounding from pushing acos out of its domain.
    if (!(denominator < 1e-15f)) g = std::acos(std::clamp(e / denominator, -1.0f, 1.0f)) * 57.29578f;
    const float r = std::fmod(g, seg);
    return std::fabs(r) < 2.0f || std::fabs(r - seg) < 2.0f;
}

void ControlsUI::RefreshRingImage() {
    if (!baseRingSprite || !baseRingSprite->GetTexture()) return;
    const vela::Texture2D& base = *baseRingSprite->GetTexture();
    const int w = base.Width(), h = base.Height();
    // Cutting a new copy each time leaves the base whole, so gaps from an earlier split count do
    // not pile up.
    std::shared_ptr<vela::Texture2D> ring = vela::Texture2D::Create(w, h, base.Format(), "ControlsRing");
    ring->CopyPixelsFrom(base);
    const int splits = recipeSelection ? recipeSelection->NumSplits() : 0;
    if (splits > 1) {
        for (int i = 0; i < w; ++i)
            for (int j = 0; j < h; ++j)
                if (IsGapPixel(i, j, w, h, splits)) ring->SetPixel(i, j, vela::Color32{0, 0, 0, 0});
        ring->Apply();
    }
    m_ringGaps = splits > 1 ? splits : 0;
    if (progressImageBacking)
        progressImageBacking->SetSprite(vela::Sprite::Create(
            ring, vela::Rect{0, 0, static_cast<float>(w), static_cast<float>(h)}, vela::Vector2{0.5f, 0.5f}));
}
