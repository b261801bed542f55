#pragma once
// vela::VideoDecoder: the video player's thread-side work on FFmpeg: open a source (a URL under
// a protocol whitelist, or bytes in memory through a custom I/O context), find the video stream,
// decode pictures one by one and convert each to RGBA8 with rows bottom-up, seek. Not thread-safe;
// one thread drives it. Damaged packets are skipped with a warning; a read error ends the stream.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace vela {

struct VideoOpenRequest {
    std::string url;                // what FFmpeg opens ("file:/abs/path", "https://...")
    std::string protocolWhitelist;  // FFmpeg's protocol_whitelist
    double connectTimeoutSeconds = 10;
    double ioTimeoutSeconds = 30;
    int maxPictureSide = 4096;
};

struct VideoStreamInfo {
    int width = 0;
    int height = 0;
    double length = 0;         // seconds: the stream's duration, else the container's
    double frameDuration = 0;  // seconds per picture (from the stream's frame rate)
    std::string codec;
};

class VideoDecoder {
public:
    enum class Step { Picture, End };

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Polled while FFmpeg blocks; true stops what it does.
    void SetInterrupt(std::function<bool()> in_interrupt);
    void SetWarningSink(std::function<void(std::string)> in_sink);

    // False with the reason (FFmpeg's where it has one).
    bool Open(const VideoOpenRequest& in_request, std::string& out_reason);
    // The bytes must outlive the decoder.
    bool OpenMemory(std::span<const std::uint8_t> in_bytes, int in_maxPictureSide, std::string& out_reason);
    const VideoStreamInfo& Info() const;

    // Bytes a picture buffer for Next must have: the picture plus slack after it, since the
    // scaler's vector code may write a little past the end of the last row.
    static std::size_t OutputBufferBytes(const VideoStreamInfo& in_info);

    // Decodes the next picture into out_rgba (OutputBufferBytes; the picture is Info().width *
    // height * 4 bytes, rows bottom-up) and its presentation time in seconds from the stream's start.
    Step Next(std::uint8_t* out_rgba, double& out_time);
    // Seeks to the key frame at or before in_seconds; the next picture is the last one whose
    // time is <= in_seconds (or the first after it when none is).
    void Seek(double in_seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vela
