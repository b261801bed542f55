#pragma once
// vela::VideoPlayer: plays the video of a URL into a texture of the materials of the renderer
// on its node. No audio is played (an audio stream is ignored).
//
// Shape: one player thread opens the source, reads packets into a bounded queue, decodes and
// converts each picture to RGBA8 (rows bottom-up, as Texture2D holds them) into a small ring of
// picture buffers. The main thread only swaps a ready picture's buffer into the texture. A seek
// bumps a serial number, so stale packets and pictures are dropped by the thread.
//
// Clock: the engine's frame time. Each frame, at its start, a playing player's time advances by
// the frame delta and the picture with the largest presentation time <= the time is shown. In a
// fixed-step run (Time::FixedStep) the frame waits for the decoder when it is behind, so a run
// is reproducible; in a real-time run a late picture is skipped (counted) and never waited for.
//
// Preparation (Prepare) opens the URL, finds the video stream and decodes the first picture on
// the thread; OnPrepareCompleted is raised on the main thread at the start of a frame. A source
// that does not open, is not a video, has no decoder or a picture larger than 4096 on a side
// never completes: one error names the URL and the reason. A damaged packet is skipped with a
// warning; a read error ends the playback where it stands.
//
// Sources are untrusted: only http(s) URLs (when remote sources are allowed) and files inside
// the allowed folders are opened; anything else is refused with an error.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Component.h"
#include "platform/core/Event.h"

namespace vela {

class Texture2D;

enum class VideoRenderMode { MaterialOverride = 0, APIOnly = 1 };
enum class VideoSource { Url = 0 };
enum class VideoAudioOutputMode { None = 0 };

// Network limits for http(s) sources.
struct VideoNetworkLimits {
    double connectTimeoutSeconds = 10;
    // A transfer that delivers nothing for this long fails.
    double lowSpeedTimeSeconds = 30;
};

namespace detail {
struct VideoPlayerCore;
}

class VideoPlayer final : public ComponentT<VideoPlayer> {
public:
    static constexpr int MaxPictureSide = 4096;

    VideoPlayer();
    // A copy takes the settings, not the source's state.
    VideoPlayer(const VideoPlayer& in_other);
    ~VideoPlayer() override;

    // ---- settings ----
    bool PlayOnAwake() const { return m_playOnAwake; }
    void SetPlayOnAwake(bool in_play) { m_playOnAwake = in_play; }
    VideoAudioOutputMode AudioOutputMode() const { return VideoAudioOutputMode::None; }
    void SetAudioOutputMode(VideoAudioOutputMode) {}
    VideoRenderMode RenderMode() const { return m_renderMode; }
    void SetRenderMode(VideoRenderMode in_mode) { m_renderMode = in_mode; }
    VideoSource Source() const { return VideoSource::Url; }
    void SetSource(VideoSource) {}
    const std::string& TargetMaterialProperty() const { return m_targetMaterialProperty; }
    void SetTargetMaterialProperty(std::string in_name) { m_targetMaterialProperty = std::move(in_name); }
    // A local path, a file:// URL, or an http(s) URL. A new URL drops what was prepared.
    const std::string& Url() const { return m_url; }
    void SetUrl(std::string in_url);
    // Where local files may come from (the glimpse's folder, its cache), and whether http(s)
    // sources are allowed. Nothing is allowed by default.
    void SetAllowedFolders(std::vector<std::filesystem::path> in_folders) { m_allowedFolders = std::move(in_folders); }
    const std::vector<std::filesystem::path>& AllowedFolders() const { return m_allowedFolders; }
    void SetAllowRemote(bool in_allow) { m_allowRemote = in_allow; }
    void SetNetworkLimits(VideoNetworkLimits in_limits) { m_networkLimits = in_limits; }

    // ---- control ----
    void Prepare();
    // Tools and tests without a video file: prepared at once with that length and no pictures;
    // its time runs with the frames while playing.
    void PrepareStandIn(double in_lengthSeconds);
    bool IsPrepared() const { return m_prepared; }
    void Play();
    void Pause();
    // Pauses and rewinds to the start.
    void Stop();
    bool IsPlaying() const { return m_playing; }
    double Time() const { return m_time; }
    // Seeks to the nearest earlier key frame and decodes forward to that time.
    void SetTime(double in_seconds);
    double Length() const { return m_length; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The texture the pictures go to (made when preparation completes), and the presentation
    // time of the picture now in it (none before the first).
    const std::shared_ptr<Texture2D>& Texture() const { return m_texture; }
    std::optional<double> PictureTime() const { return m_pictureTime; }

    // ---- statistics ----
    // Pictures decoded but never shown because a later one was due.
    std::int64_t SkippedPictures() const { return m_skippedPictures; }
    std::int64_t ShownPictures() const { return m_shownPictures; }
    // CPU time of the player's thread, and pictures it decoded and converted.
    double ThreadCpuSeconds() const;
    std::int64_t DecodedPictures() const;
    // The longest time a frame's start spent taking a picture, in seconds.
    double WorstTakeSeconds() const { return m_worstTakeSeconds; }

    Event<VideoPlayer&> OnPrepareCompleted;
    // Raised (main thread) with the error line when preparation fails.
    Event<VideoPlayer&, const std::string&> OnErrorReceived;

protected:
    void Awake() override;
    void OnDestroy() override;

private:
    void Subscribe();
    void BeginFrame();
    void StopThread();
    void TakePicture(bool in_wait);
    void ApplyTextureToMaterials();
    // Checks the URL against the allowed places; returns what FFmpeg should open and its
    // protocol whitelist, or an error.
    bool ResolveSource(std::string& out_openUrl, std::string& out_whitelist, std::string& out_error) const;

    bool m_playOnAwake = false;
    VideoRenderMode m_renderMode = VideoRenderMode::MaterialOverride;
    std::string m_targetMaterialProperty = "_VideoTex";
    std::string m_url;
    std::vector<std::filesystem::path> m_allowedFolders;
    bool m_allowRemote = false;
    VideoNetworkLimits m_networkLimits;

    std::shared_ptr<detail::VideoPlayerCore> m_core;
    bool m_subscribed = false;
    bool m_preparing = false;
    bool m_prepared = false;
    bool m_standIn = false;
    bool m_playing = false;
    bool m_ended = false;
    double m_time = 0;
    double m_length = 0;
    int m_width = 0;
    int m_height = 0;
    std::shared_ptr<Texture2D> m_texture;
    std::optional<double> m_pictureTime;
    bool m_needPicture = true;
    std::int64_t m_skippedPictures = 0;
    std::int64_t m_shownPictures = 0;
    double m_worstTakeSeconds = 0;
};

}  // namespace vela
