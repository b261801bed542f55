#pragma once
// The audio output that audio sources play through. Two kinds:
//   - the SDL device: the system's audio output, mixing every clip played onto it;
//   - the silent device: plays nothing aloud (tests, headless runs, machines without audio).
// Both keep a record of what was played, so that tools and tests can see the cues.
//
// AudioDevice::Current() opens the SDL device on first use when the system has an audio
// output, and falls back to the silent device when it has none (or when the environment
// variable GLIMPSE_AUDIO is "silent").
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vela {

class AudioClip;

// One clip started on the device.
struct AudioPlayRecord {
    std::string clipName;
    std::shared_ptr<const AudioClip> clip;
    int sourceInstanceId = 0;  // the audio source that played it, 0 when none
    int frame = 0;             // Time::FrameCount() when it was played
    float levelTime = 0.0f;    // Time::TimeSinceLevelLoad() when it was played
    float volume = 1.0f;
};

class AudioDevice {
public:
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // "SDL" or "Silent".
    virtual const char* Kind() const = 0;
    bool IsSilent() const;

    // Starts the clip once, on top of whatever is playing; records it.
    void Play(const std::shared_ptr<const AudioClip>& in_clip, float in_volume, int in_sourceInstanceId);
    // Clips that are still sounding (the silent device counts a clip until its length has
    // passed in level time).
    virtual int ActiveVoices() const = 0;
    // Stops every sounding clip (the record stays).
    virtual void StopAll() = 0;

    // What was played since the last ClearPlayed, oldest first. The record keeps at most
    // MaxRecorded entries: beyond that the oldest half is dropped.
    const std::vector<AudioPlayRecord>& Played() const { return m_played; }
    void ClearPlayed() { m_played.clear(); }
    static constexpr std::size_t MaxRecorded = 1u << 16;
    // More clips sounding at once than this: the oldest is dropped (a clock that races
    // through cues cannot pile up sound).
    static constexpr std::size_t MaxVoices = 32;

    // The device in use, opened on first use as described above.
    static AudioDevice& Current();
    // Replaces the device in use by a new silent one and returns it.
    static AudioDevice& UseSilentDevice();
    // Replaces the device in use by the SDL device when one opens; otherwise (logged as a
    // warning) by a silent one. True when the SDL device is in use.
    static bool UseSdlDevice();
    // Closes the device in use; the next Current() opens one again.
    static void Shutdown();

protected:
    AudioDevice() = default;
    virtual void Start(const std::shared_ptr<const AudioClip>& in_clip, float in_volume) = 0;

private:
    std::vector<AudioPlayRecord> m_played;
};

namespace detail {
// The SDL device, or none (with the reason) when SDL cannot open an audio output.
std::unique_ptr<AudioDevice> OpenSdlAudioDevice(std::string& out_reason);
std::unique_ptr<AudioDevice> MakeSilentAudioDevice();
}  // namespace detail

}  // namespace vela
