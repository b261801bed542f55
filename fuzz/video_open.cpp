// The video decoder on arbitrary bytes, opened through its in-memory I/O context: it either
// refuses with a reason, or gives a picture size within the limit and pictures with finite
// times, also across a seek.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/media/VideoDecoder.h"

namespace {
// Small pictures keep each run fast; the limit is the same check as the player's 4096.
constexpr int MaxSide = 512;
constexpr int MaxPictures = 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* in_data, std::size_t in_size) {
    vela::VideoDecoder decoder;
    std::string reason;
    if (!decoder.OpenMemory(std::span<const std::uint8_t>(in_data, in_size), MaxSide, reason)) {
        if (reason.empty()) std::abort();
        return 0;
    }
    const vela::VideoStreamInfo& info = decoder.Info();
    if (info.width <= 0 || info.height <= 0 || info.width > MaxSide || info.height > MaxSide) std::abort();
    if (!std::isfinite(info.length) || !(info.frameDuration > 0)) std::abort();
    std::vector<std::uint8_t> picture(vela::VideoDecoder::OutputBufferBytes(info));
    for (int i = 0; i < MaxPictures; ++i) {
        if (i == MaxPictures / 2) decoder.Seek(info.length / 2);
        double time = 0;
        if (decoder.Next(picture.data(), time) != vela::VideoDecoder::Step::Picture) break;
        if (!std::isfinite(time)) std::abort();
    }
    return 0;
}
