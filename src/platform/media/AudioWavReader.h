#pragma once
// A strict reader of RIFF/WAVE files holding 16-bit PCM, mono or stereo: the only form the
// viewer's clips use. Anything else (other sample formats, compressed data, a truncated or
// inconsistent header) is refused with a reason instead of being guessed at.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vela {

struct AudioWavData {
    int channels = 0;
    int sampleRate = 0;
    // Interleaved samples: frame i's channel c is samples[i * channels + c].
    std::vector<std::int16_t> samples;

    std::size_t FrameCount() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

class AudioWavReader {
public:
    // Files larger than this are refused before anything is allocated (a minute of 48 kHz
    // stereo is about 11 MB; the viewer's cues are short).
    static constexpr std::size_t MaxFileBytes = 64u * 1024u * 1024u;
    static constexpr int MinSampleRate = 1000;
    static constexpr int MaxSampleRate = 384000;

    // True and out_data filled when the bytes are a well-formed file of the accepted form;
    // false and out_error set (out_data left empty) otherwise.
    static bool Read(std::span<const std::uint8_t> in_bytes, AudioWavData& out_data, std::string& out_error);
};

}  // namespace vela
