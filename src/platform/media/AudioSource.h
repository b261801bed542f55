#pragma once
// vela::AudioSource: a component that plays audio clips through the audio device in use.
#include <memory>

#include "platform/core/Component.h"
#include "platform/media/AudioClip.h"

namespace vela {

class AudioSource : public ComponentT<AudioSource> {
public:
    // The clip that Play() starts.
    const std::shared_ptr<AudioClip>& Clip() const { return m_clip; }
    void SetClip(std::shared_ptr<AudioClip> in_clip) { m_clip = std::move(in_clip); }
    // 0..1, applied to every clip this source plays.
    float Volume() const { return m_volume; }
    void SetVolume(float in_volume);
    bool Mute() const { return m_mute; }
    void SetMute(bool in_mute) { m_mute = in_mute; }

    // Plays the clip once, on top of whatever this source already plays. A missing clip is
    // logged; a source that is disabled or on an inactive node plays nothing (logged).
    void PlayOneShot(const std::shared_ptr<AudioClip>& in_clip, float in_volumeScale = 1.0f);
    // Plays Clip() once.
    void Play();

private:
    std::shared_ptr<AudioClip> m_clip;
    float m_volume = 1.0f;
    bool m_mute = false;
};

}  // namespace vela
