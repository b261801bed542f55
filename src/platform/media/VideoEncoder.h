#pragma once
// vela::VideoEncoder: writes RGBA8 frames into an H.264 MP4 file (libx264 through libavcodec,
// muxed by libavformat). Frames come at a fixed rate; the encoder runs on the caller's thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vela {

class VideoEncoder {
public:
    ~VideoEncoder();
    // nullptr with a reason when the codec or the file cannot be set up. Odd sizes are not
    // allowed by the picture format (4:2:0): width and height must be even.
    static std::unique_ptr<VideoEncoder> Open(const std::filesystem::path& in_path, int in_width, int in_height, int in_fps,
                                              std::string& out_error);
    // One frame, rows top-down, width * height * 4 bytes. False with a logged error.
    bool AddFrame(std::span<const std::uint8_t> in_rgba);
    // Flushes the codec and finishes the file. False with a logged error.
    bool Close();

private:
    VideoEncoder() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace vela
