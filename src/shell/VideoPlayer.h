#pragma once
// The glimpse's video player, with what the timeline reads and commands: whether it has
// prepared its video, the video's length and the play position in seconds, play and pause.
// Decoding and drawing come with the video playback; until then tools and tests prepare a
// player of a given length with Prepare.
#include "platform/core/Component.h"
#include "platform/core/Event.h"

class VideoPlayer : public vela::ComponentT<VideoPlayer> {
public:
    bool IsPrepared() const { return m_prepared; }
    double Length() const { return m_length; }
    double Time() const { return m_time; }
    void SetTime(double in_seconds) { m_time = in_seconds; }
    bool IsPlaying() const { return m_playing; }
    void Play() { m_playing = true; }
    void Pause() { m_playing = false; }
    void Stop() {
        m_playing = false;
        m_time = 0;
    }

    // Marks the video as prepared with that length and raises OnPrepareCompleted.
    void Prepare(double in_lengthSeconds) {
        m_length = in_lengthSeconds;
        m_prepared = true;
        OnPrepareCompleted.Invoke();
    }

    vela::Event<> OnPrepareCompleted;

private:
    bool m_prepared = false;
    bool m_playing = false;
    double m_length = 0;
    double m_time = 0;
};
