/*
 * Checks the clip and the source's state, then passes the clip and the resulting volume to the
 * audio device in use.
 */
#include "platform/media/AudioSource.h"

#include <algorithm>

#include "platform/core/Log.h"
#include "platform/media/AudioDevice.h"

namespace vela {

void AudioSource::SetVolume(float in_volume) {
    // NaN becomes silence rather than reaching the mixer.
    m_volume = in_volume == in_volume ? std::clamp(in_volume, 0.0f, 1.0f) : 0.0f;
}

void AudioSource::PlayOneShot(const std::shared_ptr<AudioClip>& in_clip, float in_volumeScale) {
    if (!in_clip || !in_clip->IsAlive()) {
        Debug::LogError("PlayOneShot was called with a null AudioClip.", this);
        return;
    }
    if (!IsActiveAndEnabled()) {
        Debug::LogWarning("Can not play a disabled audio source", this);
        return;
    }
    // The scale has no upper limit here: volume 0.5 with scale 3 is passed on as 1.5. A muted
    // source still plays, at volume 0, so the device records it.
    const float scale = in_volumeScale == in_volumeScale ? std::max(0.0f, in_volumeScale) : 0.0f;
    AudioDevice::Current().Play(in_clip, m_mute ? 0.0f : m_volume * scale, GetInstanceID());
}

void AudioSource::Play() {
    if (!m_clip) {
        Debug::LogWarning("AudioSource has no clip to play", this);
        return;
    }
    PlayOneShot(m_clip);
}

}  // namespace vela
