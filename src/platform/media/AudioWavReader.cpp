/*
 * Checks a RIFF/WAVE byte block from front to back and copies out its 16-bit samples. Read walks
 * the chunks once, takes the format from the fmt chunk and remembers where the data chunk lies.
 * Samples are converted only after the walk has ended and every check has passed, so a failed read
 * leaves the output empty. The small helpers do no bounds checks; Read makes sure the bytes exist
 * before it calls them.
 */
#include "platform/media/AudioWavReader.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace vela {
namespace {

std::uint32_t ReadU32(std::span<const std::uint8_t> in_bytes, std::size_t in_at) {
    // Little-endian, whatever the machine's own order: 44 AC 00 00 in hex gives 44100. Each byte
    // is widened before the shift so that a high top byte does not reach a sign bit.
    return static_cast<std::uint32_t>(in_bytes[in_at]) | (static_cast<std::uint32_t>(in_bytes[in_at + 1]) << 8) |
           (static_cast<std::uint32_t>(in_bytes[in_at + 2]) << 16) |
           (static_cast<std::uint32_t>(in_bytes[in_at + 3]) << 24);
}

std::uint16_t ReadU16(std::span<const std::uint8_t> in_bytes, std::size_t in_at) {
    return static_cast<std::uint16_t>(in_bytes[in_at] | (in_bytes[in_at + 1] << 8));
}

// in_id must have at least four characters, which is why the format chunk's id is written with its
// trailing space.
bool IsId(std::span<const std::uint8_t> in_bytes, std::size_t in_at, std::string_view in_id) {
    for (std::size_t i = 0; i < 4; ++i)
        if (in_bytes[in_at + i] != static_cast<std::uint8_t>(in_id[i])) return false;
    return true;
}

struct Format {
    int channels = 0;
    int sampleRate = 0;
};

bool Fail(std::string& out_error, std::string in_reason) {
    out_error = std::move(in_reason);
    return false;
}

}  // namespace

bool AudioWavReader::Read(std::span<const std::uint8_t> in_bytes, AudioWavData& out_data, std::string& out_error) {
    out_data = AudioWavData{};
    out_error.clear();
    if (in_bytes.size() > MaxFileBytes)
        return Fail(out_error, fmt::format("file of {0} bytes is larger than the {1} bytes allowed", in_bytes.size(),
                                           MaxFileBytes));
    if (in_bytes.size() < 12 || !IsId(in_bytes, 0, "RIFF") || !IsId(in_bytes, 8, "WAVE"))
        return Fail(out_error, "not a RIFF/WAVE file");
    // Held in 64 bits so that adding 8 cannot wrap for sizes near 4 GiB. The size counts from byte
    // 8, so it must cover at least the four bytes of the WAVE id.
    const std::uint64_t riffSize = ReadU32(in_bytes, 4);
    if (riffSize < 4 || riffSize + 8 > in_bytes.size())
        return Fail(out_error, fmt::format("RIFF size {0} does not fit the file of {1} bytes", riffSize,
                                           in_bytes.size()));
    // Bytes after the RIFF chunk (some tools pad files) are not ours to read.
    const std::size_t end = static_cast<std::size_t>(riffSize) + 8;

    std::optional<Format> format;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    std::size_t at = 12;
    while (at < end) {
        if (end - at < 8) return Fail(out_error, fmt::format("truncated chunk header at byte {0}", at));
        const std::size_t chunkAt = at;
        const std::uint32_t size = ReadU32(in_bytes, at + 4);
        at += 8;
        // Compared with what is left rather than by adding to at, which rules out overflow.
        if (size > end - at)
            return Fail(out_error, fmt::format("chunk at byte {0} of {1} bytes runs past the end", chunkAt, size));
        const std::span<const std::uint8_t> body = in_bytes.subspan(at, size);
        if (IsId(in_bytes, chunkAt, "fmt ")) {
            if (format) return Fail(out_error, "more than one fmt chunk");
            if (haveData) return Fail(out_error, "data chunk before the fmt chunk");
            // Only the first 16 bytes are used; a longer fmt chunk is accepted and its extra
            // fields are ignored.
            if (size < 16) return Fail(out_error, fmt::format("fmt chunk of {0} bytes is too short", size));
            const std::uint16_t tag = ReadU16(body, 0);
            const std::uint16_t channels = ReadU16(body, 2);
            const std::uint32_t sampleRate = ReadU32(body, 4);
            const std::uint32_t byteRate = ReadU32(body, 8);
            const std::uint16_t blockAlign = ReadU16(body, 12);
            const std::uint16_t bits = ReadU16(body, 14);
            if (tag != 1) return Fail(out_error, fmt::format("format tag {0} is not PCM (1)", tag));
            if (bits != 16) return Fail(out_error, fmt::format("{0} bits per sample; only 16 are read", bits));
            if (channels != 1 && channels != 2)
                return Fail(out_error, fmt::format("{0} channels; only mono and stereo are read", channels));
            if (sampleRate < MinSampleRate || sampleRate > static_cast<std::uint32_t>(MaxSampleRate))
                return Fail(out_error, fmt::format("sample rate {0} Hz is out of range", sampleRate));
            // The two derived fields must agree with the others: 48000 Hz stereo needs a block
            // align of 4 and a byte rate of 192000.
            if (blockAlign != channels * 2u)
                return Fail(out_error, fmt::format("block align {0} does not match {1} channels of 16 bits",
                                                   blockAlign, channels));
            if (byteRate != sampleRate * blockAlign)
                return Fail(out_error, fmt::format("byte rate {0} does not match the sample rate and block align",
                                                   byteRate));
            format = Format{channels, static_cast<int>(sampleRate)};
        } else if (IsId(in_bytes, chunkAt, "data")) {
            if (haveData) return Fail(out_error, "more than one data chunk");
            if (!format) return Fail(out_error, "data chunk before the fmt chunk");
            data = body;
            haveData = true;
        }
        // Other chunks (LIST, fact, cue ...) carry nothing we play.
        at += size;
        // Chunks are word aligned; a missing pad byte after the very last chunk is tolerated.
        if ((size & 1u) != 0 && at < end) ++at;
    }
    if (!format) return Fail(out_error, "no fmt chunk");
    if (!haveData) return Fail(out_error, "no data chunk");
    const std::size_t blockAlign = static_cast<std::size_t>(format->channels) * 2;
    // A stereo frame takes 4 bytes, so 10 bytes of data would leave half a frame and are refused.
    if (data.size() % blockAlign != 0)
        return Fail(out_error, fmt::format("data chunk of {0} bytes is not a whole number of frames", data.size()));
    if (data.empty()) return Fail(out_error, "data chunk holds no samples");

    out_data.channels = format->channels;
    out_data.sampleRate = format->sampleRate;
    out_data.samples.resize(data.size() / 2);
    // The cast restores the sign: FF FF is read as 65535 and stored as -1.
    for (std::size_t i = 0; i < out_data.samples.size(); ++i)
        out_data.samples[i] = static_cast<std::int16_t>(ReadU16(data, i * 2));
    return true;
}

}  // namespace vela
