#pragma once
// vela::AudioClip: a sound asset (16-bit PCM, mono or stereo) that audio sources play.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/Asset.h"

namespace vela {

class AudioClip : public Asset {
public:
    // Interleaved samples; channels 1 or 2 and a positive rate (checked by the factories).
    AudioClip(std::string in_name, int in_channels, int in_frequency, std::vector<std::int16_t> in_samples);

    int Channels() const { return m_channels; }
    // Sample frames per second.
    int Frequency() const { return m_frequency; }
    // Sample frames (one sample per channel each).
    std::size_t SampleFrames() const { return m_channels > 0 ? m_samples.size() / static_cast<std::size_t>(m_channels) : 0; }
    // Seconds.
    float Length() const;
    const std::vector<std::int16_t>& Samples() const { return m_samples; }

    // A clip from WAV bytes; none (and the reason logged with the name) when they do not read.
    static std::shared_ptr<AudioClip> FromWav(std::string in_name, std::span<const std::uint8_t> in_bytes);
    // A clip named after the file's stem; none (logged) when the file is missing or unreadable.
    static std::shared_ptr<AudioClip> LoadWav(const std::filesystem::path& in_path);
    // Generated tone (tests and tools): a sine of that pitch, mono.
    static std::shared_ptr<AudioClip> CreateTone(std::string in_name, float in_seconds, float in_hz = 440.0f,
                                                 int in_frequency = 22050);

private:
    int m_channels;
    int m_frequency;
    std::vector<std::int16_t> m_samples;
};

}  // namespace vela
