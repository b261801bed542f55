/*
 * Turns WAV bytes, WAV files or a generated sine into clip assets that hold interleaved 16-bit
 * samples. Both WAV paths end in AudioWavReader::Read, which does the format checks, and build an
 * asset only after it succeeds. A failure is logged and comes back as a null pointer, so callers
 * must test the result.
 */
#include "platform/media/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include "platform/core/Log.h"
#include "platform/media/AudioWavReader.h"

namespace vela {

AudioClip::AudioClip(std::string in_name, int in_channels, int in_frequency, std::vector<std::int16_t> in_samples)
    : Asset("AudioClip", std::move(in_name)),
      m_channels(in_channels),
      m_frequency(in_frequency),
      m_samples(std::move(in_samples)) {}

float AudioClip::Length() const {
    // Divides in double so that long clips keep their precision until the final narrowing. 44100
    // stereo samples are 22050 frames, which at 22050 Hz gives 1.0 s.
    return m_frequency > 0 ? static_cast<float>(static_cast<double>(SampleFrames()) / m_frequency) : 0.0f;
}

std::shared_ptr<AudioClip> AudioClip::FromWav(std::string in_name, std::span<const std::uint8_t> in_bytes) {
    AudioWavData data;
    std::string error;
    if (!AudioWavReader::Read(in_bytes, data, error)) {
        Debug::LogErrorFormat("Could not read audio clip {0}: {1}", in_name, error);
        return nullptr;
    }
    return CreateAsset<AudioClip>(std::move(in_name), data.channels, data.sampleRate, std::move(data.samples));
}

std::shared_ptr<AudioClip> AudioClip::LoadWav(const std::filesystem::path& in_path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(in_path, ec);
    if (ec) {
        Debug::LogErrorFormat("Could not read audio clip {0}: {1}", in_path.string(), ec.message());
        return nullptr;
    }
    // Checked from the file's size, so an oversized file is refused before its bytes are read into
    // memory.
    if (size > AudioWavReader::MaxFileBytes) {
        Debug::LogErrorFormat("Could not read audio clip {0}: file of {1} bytes is larger than the {2} bytes allowed",
                              in_path.string(), size, AudioWavReader::MaxFileBytes);
        return nullptr;
    }
    std::ifstream in(in_path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets the fail bit without the end-of-file bit and is caught here.
    if (!in.eof() && in.fail()) {
        Debug::LogErrorFormat("Could not read audio clip {0}: read failed", in_path.string());
        return nullptr;
    }
    AudioWavData data;
    std::string error;
    if (!AudioWavReader::Read(bytes, data, error)) {
        Debug::LogErrorFormat("Could not read audio clip {0}: {1}", in_path.string(), error);
        return nullptr;
    }
    return CreateAsset<AudioClip>(in_path.stem().string(), data.channels, data.sampleRate, std::move(data.samples));
}

std::shared_ptr<AudioClip> AudioClip::CreateTone(std::string in_name, float in_seconds, float in_hz, int in_frequency) {
    const int frequency = in_frequency > 0 ? in_frequency : 22050;
    // A negative or NaN duration becomes 0 and yields an empty clip; 0.5 s at 22050 Hz gives 11025
    // frames.
    const auto frames = static_cast<std::size_t>(std::max(0.0f, in_seconds) * static_cast<float>(frequency));
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / frequency;
        // The peak of 12000 stays well inside the 16-bit range, so the cast cannot overflow.
        samples[i] = static_cast<std::int16_t>(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * in_hz * t)));
    }
    return CreateAsset<AudioClip>(std::move(in_name), 1, frequency, std::move(samples));
}

}  // namespace vela
