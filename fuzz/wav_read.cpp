// The strict WAV reader on arbitrary bytes: it either refuses with a reason or returns
// samples that are consistent with the header it accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/media/AudioWavReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in_data, std::size_t in_size) {
    vela::AudioWavData data;
    std::string error;
    const bool ok = vela::AudioWavReader::Read(std::span<const std::uint8_t>(in_data, in_size), data, error);
    if (ok) {
        if (!error.empty() || (data.channels != 1 && data.channels != 2) || data.samples.empty() ||
            data.samples.size() % static_cast<std::size_t>(data.channels) != 0 ||
            data.sampleRate < vela::AudioWavReader::MinSampleRate ||
            data.sampleRate > vela::AudioWavReader::MaxSampleRate || data.samples.size() * 2 > in_size)
            std::abort();
    } else if (error.empty() || !data.samples.empty() || data.channels != 0) {
        std::abort();
    }
    return 0;
}
