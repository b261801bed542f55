/*
 * Plays a video onto a texture by splitting the work between a decoder thread and the thread that
 * runs the frames. Run fills a small ring of pictures, while BeginFrame advances the clock and
 * TakePicture swaps the last due picture into the texture. Buffers circulate from the free list
 * through the decoder, the ready queue and the texture and back, so none is allocated per picture.
 * A mutex guards this exchange, and a serial number separates pictures decoded before a seek from
 * later ones. StopThread must join the thread before the shared core is released.
 */
#include "platform/media/VideoPlayer.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/core/Application.h"
#include "platform/core/Log.h"
#include "platform/core/Time.h"
#include "platform/media/VideoDecoder.h"
#include "platform/render/MeshRenderer.h"
#include "platform/render/Texture.h"

namespace fs = std::filesystem;

namespace vela {
namespace detail {

namespace {

// Pictures decoded ahead of the clock (each one a full RGBA buffer).
constexpr std::size_t RingSize = 4;
// How long a fixed-step frame waits for a decoder that is behind before it gives up.
constexpr auto FixedStepWaitLimit = std::chrono::seconds(10);
constexpr int MaxLoggedWarnings = 8;

// CPU time used by the calling thread, so it has to be called on the decoder thread itself. For
// example, 2 s and 500000000 ns give 2.5.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

// The state shared by the player and its decoder thread. The player creates it in Prepare and
// releases it in StopThread, after the thread has ended.
struct VideoPlayerCore {
    enum class State { Opening, Prepared, Failed };
    struct Picture {
        std::unique_ptr<Color32[]> pixels;
        double time = 0;
    };

    // Set before the thread starts.
    std::string displayUrl;
    VideoOpenRequest request;

    // These three are atomic because they are read without the mutex: abort from inside FFmpeg's
    // blocking calls, the two counters from the player's getters.
    std::atomic<bool> abort{false};
    std::atomic<double> cpuSeconds{0};
    std::atomic<std::int64_t> decoded{0};

    // Guards the fields from here down to the thread handle. The condition variable signals
    // changes in both directions: free buffers, seeks and abort to the decoder, new pictures and
    // state to the player.
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::Opening;
    VideoStreamInfo info;
    std::string error;
    std::vector<std::pair<LogType, std::string>> messages;
    int warnings = 0;
    // Pictures in the order they were decoded. TakePicture relies on their times rising, since it
    // stops at the first one that is not yet due.
    std::deque<Picture> ready;
    std::vector<std::unique_ptr<Color32[]>> freeBuffers;
    std::unique_ptr<Color32[]> textureBuffer;
    // Counts the seeks. The decoder remembers the serial it works for, and a difference marks its
    // result as stale.
    int serial = 0;
    std::optional<double> seekRequest;
    bool ended = false;  // no picture will come for the current serial
    std::thread thread;

    // Queues the text for BeginFrame to log, as this runs on the decoder thread. Warnings 1 to 8
    // are queued as they are, the ninth becomes a closing notice, and later ones are just counted.
    // It takes the mutex, which is not recursive, so the decoder must not be called with the mutex
    // held.
    void Warn(std::string in_text) {
        std::lock_guard lock(mutex);
        if (warnings < MaxLoggedWarnings)
            messages.emplace_back(LogType::Warning, std::move(in_text));
        else if (warnings == MaxLoggedWarnings)
            messages.emplace_back(LogType::Warning, "VideoPlayer: further warnings for " + displayUrl + " are not logged");
        ++warnings;
    }

    void Run();
};

// The decoder thread's body. It opens the source, allocates the buffers, then loops: wait for a
// free buffer or a seek, decode without the lock, and publish the result under the lock. It
// returns on abort, when opening fails, or when the stream ends before its first picture.
void VideoPlayerCore::Run() {
    VideoDecoder decoder;
    decoder.SetInterrupt([this] { return abort.load(); });
    decoder.SetWarningSink([this](std::string in_text) { Warn("VideoPlayer: " + displayUrl + ": " + in_text); });
    std::string reason;
    if (!decoder.Open(request, reason)) {
        std::lock_guard lock(mutex);
        state = State::Failed;
        error = reason;
        changed.notify_all();
        return;
    }
    const VideoStreamInfo streamInfo = decoder.Info();
    // Rounds the byte count up to whole four-byte pixels, so 10 bytes would take 3 pixels.
    const std::size_t bufferPixels = (VideoDecoder::OutputBufferBytes(streamInfo) + 3) / 4;
    {
        std::lock_guard lock(mutex);
        info = streamInfo;
        for (std::size_t i = 0; i < RingSize; ++i) freeBuffers.emplace_back(new Color32[bufferPixels]);
        // And one for the texture, so that every buffer the ring gets back from it has the slack.
        textureBuffer.reset(new Color32[bufferPixels]);
        std::fill_n(textureBuffer.get(), bufferPixels, Color32{0, 0, 0, 0});
    }

    bool first = true;
    int decodingSerial = 0;
    while (!abort) {
        std::unique_ptr<Color32[]> buffer;
        {
            std::unique_lock lock(mutex);
            // A seek wakes the thread even when the stream has ended or no buffer is free.
            // Otherwise it sleeps while the ring is full, which keeps it from decoding further
            // ahead than the ring holds.
            changed.wait(lock, [&] { return abort || seekRequest || (!ended && !freeBuffers.empty()); });
            if (abort) break;
            if (seekRequest) {
                const double target = *seekRequest;
                seekRequest.reset();
                // Taken together with the target under one lock. If two seeks arrive before the
                // thread wakes, the serial has risen by two, but just the newer target is left and
                // is the one carried out.
                decodingSerial = serial;
                ended = false;
                // Seeking can block and can call Warn, which locks the same mutex, so the lock is
                // released first.
                lock.unlock();
                decoder.Seek(target);
                continue;
            }
            buffer = std::move(freeBuffers.back());
            freeBuffers.pop_back();
        }
        double time = 0;
        const VideoDecoder::Step step = decoder.Next(reinterpret_cast<std::uint8_t*>(buffer.get()), time);
        cpuSeconds = ThreadCpuSeconds();
        std::lock_guard lock(mutex);
        if (step == VideoDecoder::Step::Picture) ++decoded;
        // The serial is compared again because the decoding ran unlocked. If the serial was 3 when
        // the seek was taken and is now 4, this picture belongs to the old position and its buffer
        // goes straight back.
        if (decodingSerial != serial || step != VideoDecoder::Step::Picture) {
            // A seek came in meanwhile (the picture is stale), or the stream has ended.
            freeBuffers.push_back(std::move(buffer));
            if (decodingSerial == serial && step == VideoDecoder::Step::End) {
                // An end counts for the current serial alone. The thread does not exit here but
                // sleeps, since a later seek can make the stream deliver pictures again.
                ended = true;
                if (first) {
                    state = State::Failed;
                    error = "no picture could be decoded";
                    changed.notify_all();
                    return;
                }
            }
            changed.notify_all();
            continue;
        }
        ready.push_back(Picture{std::move(buffer), time});
        if (first) {
            first = false;
            // Preparation is complete once a picture is in the queue, not when the source opens.
            // The player can therefore show something on the frame it learns of it.
            state = State::Prepared;
        }
        changed.notify_all();
    }
}

}  // namespace detail

using detail::VideoPlayerCore;

VideoPlayer::VideoPlayer() = default;

// Copies the settings and leaves out the thread, the clock, the texture and the subscription. The
// copy has to prepare its own source and subscribe under its own address.
VideoPlayer::VideoPlayer(const VideoPlayer& in_other)
    : ComponentT<VideoPlayer>(in_other),
      m_playOnAwake(in_other.m_playOnAwake),
      m_renderMode(in_other.m_renderMode),
      m_targetMaterialProperty(in_other.m_targetMaterialProperty),
      m_url(in_other.m_url),
      m_allowedFolders(in_other.m_allowedFolders),
      m_allowRemote(in_other.m_allowRemote),
      m_networkLimits(in_other.m_networkLimits) {}

VideoPlayer::~VideoPlayer() {
    StopThread();
    if (m_subscribed) Application::Instance().OnBeforeUpdate.RemoveAll(this);
}

void VideoPlayer::Awake() {
    if (m_playOnAwake && !m_url.empty()) Play();
}

void VideoPlayer::OnDestroy() {
    StopThread();
    if (m_subscribed) {
        Application::Instance().OnBeforeUpdate.RemoveAll(this);
        m_subscribed = false;
    }
}

// Does nothing without a core, so it may be called repeatedly. The raised abort flag also
// interrupts a blocking FFmpeg call, which keeps the join from waiting for a slow source.
void VideoPlayer::StopThread() {
    if (!m_core) return;
    {
        std::lock_guard lock(m_core->mutex);
        // Set under the mutex although it is atomic. Otherwise the decoder could test its
        // condition, miss the flag and the notification, and then sleep while the join waits for
        // it.
        m_core->abort = true;
        m_core->changed.notify_all();
    }
    // The lock is already released here, because the thread needs the mutex to leave its loop.
    if (m_core->thread.joinable()) m_core->thread.join();
    m_core.reset();
}

// A new URL drops everything tied to the old one and leaves the player unprepared and paused. The
// same URL changes nothing and playback goes on.
void VideoPlayer::SetUrl(std::string in_url) {
    if (in_url == m_url) return;
    m_url = std::move(in_url);
    StopThread();
    m_preparing = m_prepared = m_standIn = m_playing = m_ended = false;
    m_time = m_length = 0;
    m_pictureTime.reset();
    m_needPicture = true;
}

// Turns the URL into what FFmpeg opens and the protocols it may use for that. Remote URLs need the
// permission flag, and local files must lie in one of the allowed folders, so an empty folder list
// refuses every local file.
bool VideoPlayer::ResolveSource(std::string& out_openUrl, std::string& out_whitelist, std::string& out_error) const {
    std::string url = m_url;
    if (url.empty()) {
        out_error = "no URL is set";
        return false;
    }
    auto lowerPrefix = [&](std::string_view in_prefix) {
        if (url.size() < in_prefix.size()) return false;
        for (std::size_t i = 0; i < in_prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != in_prefix[i]) return false;
        return true;
    };
    if (lowerPrefix("http://") || lowerPrefix("https://")) {
        if (!m_allowRemote) {
            out_error = "remote sources are not allowed for this video";
            return false;
        }
        out_openUrl = url;
        // FFmpeg checks the inner protocols too, and https runs over tls and tcp, so these have to
        // be listed as well.
        out_whitelist = "http,https,tcp,tls";
        return true;
    }
    fs::path path;
    if (lowerPrefix("file://")) {
        std::string rest = url.substr(7);
        // Removes the nine letters of the host and keeps the slash: "localhost/a.mp4" becomes
        // "/a.mp4".
        if (rest.starts_with("localhost/")) rest = rest.substr(9);
        std::string decoded;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // Decodes a percent sign followed by two hex digits, so "a%20b" becomes "a b". An
            // incomplete or invalid sequence, such as "%2" at the end, stays as it is.
            if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
                decoded.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                decoded.push_back(rest[i]);
            }
        }
        path = decoded;
    } else {
        // Any other scheme ("ftp:", "concat:", "pipe:", ...) is refused.
        const std::size_t colon = url.find(':');
        const std::size_t slash = url.find('/');
        // A colon counts as a scheme when at least two characters stand before it and no slash
        // does. "concat:a" is refused, while "C:/a.mp4" and "clips/a:b.mp4" are taken as paths.
        if (colon != std::string::npos && colon > 1 && (slash == std::string::npos || colon < slash)) {
            out_error = "the protocol of this URL is not allowed";
            return false;
        }
        path = url;
    }
    std::error_code ec;
    // Resolves symbolic links and ".." before the folder check. A path such as
    // "clips/../other/a.mp4" is judged by where it leads, not by how it is written.
    const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) {
        out_error = "the path cannot be resolved: " + ec.message();
        return false;
    }
    bool inside = false;
    for (const fs::path& folder : m_allowedFolders) {
        std::error_code fec;
        const fs::path base = fs::weakly_canonical(fs::absolute(folder, fec), fec);
        if (fec || base.empty()) continue;
        // Compares whole path components, not characters, so the folder "/data/clip" does not
        // admit "/data/clips/a.mp4".
        const auto mismatch = std::mismatch(base.begin(), base.end(), canonical.begin(), canonical.end());
        if (mismatch.first == base.end()) {
            inside = true;
            break;
        }
    }
    if (!inside) {
        out_error = "the file lies outside the glimpse's folders";
        return false;
    }
    // The explicit protocol keeps FFmpeg from reading a colon in the file name as the end of a
    // protocol name.
    out_openUrl = "file:" + canonical.string();
    out_whitelist = "file";
    return true;
}

void VideoPlayer::Subscribe() {
    if (m_subscribed) return;
    // Through a checked reference: a handler earlier in the same frame hook may destroy the
    // player, and the hook calls the handlers it had when it started.
    Ref<VideoPlayer> self(this);
    Application::Instance().OnBeforeUpdate.Add(this, [self] {
        if (self) self->BeginFrame();
    });
    m_subscribed = true;
}

// Starts the preparation and returns at once. Completion or failure is reported later from
// BeginFrame, except that a source refused by ResolveSource is reported before this returns.
void VideoPlayer::Prepare() {
    if (m_prepared || m_preparing) return;
    Subscribe();
    std::string openUrl, whitelist, error;
    if (!ResolveSource(openUrl, whitelist, error)) {
        const std::string line = "VideoPlayer: cannot prepare " + m_url + ": " + error;
        Debug::LogError(line);
        OnErrorReceived.Invoke(*this, line);
        return;
    }
    m_core = std::make_shared<VideoPlayerCore>();
    m_core->displayUrl = m_url;
    m_core->request.url = openUrl;
    m_core->request.protocolWhitelist = whitelist;
    m_core->request.connectTimeoutSeconds = m_networkLimits.connectTimeoutSeconds;
    m_core->request.ioTimeoutSeconds = m_networkLimits.lowSpeedTimeSeconds;
    m_core->request.maxPictureSide = MaxPictureSide;
    m_preparing = true;
    // The thread gets a plain pointer, which stays valid because StopThread joins the thread
    // before it releases the core. The request must be complete before the thread starts, as Run
    // reads it without the lock.
    VideoPlayerCore* core = m_core.get();
    m_core->thread = std::thread([core] { core->Run(); });
}

// Makes the player prepared without a source or a decoder: the clock runs over the given length
// and no picture is taken. A negative length becomes 0, and the completion event fires before this
// returns.
void VideoPlayer::PrepareStandIn(double in_lengthSeconds) {
    StopThread();
    Subscribe();
    m_standIn = true;
    m_preparing = false;
    m_prepared = true;
    m_length = std::max(0.0, in_lengthSeconds);
    m_time = 0;
    m_ended = false;
    OnPrepareCompleted.Invoke(*this);
}

// May be called before the video is ready. The clock then stands still until BeginFrame has
// completed the preparation.
void VideoPlayer::Play() {
    if (!m_prepared && !m_preparing && !m_url.empty()) Prepare();
    if (m_ended) {
        // A play after the end starts over, as a player does.
        SetTime(0);
    }
    m_playing = true;
}

void VideoPlayer::Pause() { m_playing = false; }

void VideoPlayer::Stop() {
    m_playing = false;
    // A player already at 0 is not sent a seek, so its decoded pictures stay in the ring.
    if (m_prepared && m_time != 0) SetTime(0);
    m_time = 0;
}

// Moves the clock and, with a prepared decoder, starts a new serial. A time that is not finite
// counts as 0, and the rest are clamped to the video: with a length of 10, 12 becomes 10 and -1
// becomes 0.
void VideoPlayer::SetTime(double in_seconds) {
    if (!std::isfinite(in_seconds)) in_seconds = 0;
    m_time = std::clamp(in_seconds, 0.0, std::max(0.0, m_length));
    m_ended = false;
    if (!m_core || !m_prepared) return;
    std::lock_guard lock(m_core->mutex);
    ++m_core->serial;
    m_core->seekRequest = m_time;
    m_core->ended = false;
    // The queued pictures belong to the old position. Their buffers go back to the free list, or
    // the decoder would have fewer to work with after each seek.
    for (auto& picture : m_core->ready) m_core->freeBuffers.push_back(std::move(picture.pixels));
    m_core->ready.clear();
    m_core->changed.notify_all();
    m_needPicture = true;  // the next frame shows the picture at the new time, even when paused
}

double VideoPlayer::ThreadCpuSeconds() const { return m_core ? m_core->cpuSeconds.load() : 0.0; }

std::int64_t VideoPlayer::DecodedPictures() const { return m_core ? m_core->decoded.load() : 0; }

// Needed once per texture: later pictures replace the pixels inside the same texture, so the
// materials keep pointing at the right one.
void VideoPlayer::ApplyTextureToMaterials() {
    if (m_renderMode != VideoRenderMode::MaterialOverride || !m_texture) return;
    Ref<Renderer> renderer = GetComponent<Renderer>();
    if (!renderer) return;
    for (const auto& material : renderer->Materials())
        if (material) material->SetTexture(m_targetMaterialProperty, m_texture);
}

// The player's work for one frame: log the thread's messages, complete or fail a preparation,
// advance the clock, then bring the texture up to it.
void VideoPlayer::BeginFrame() {
    if (m_core) {
        std::vector<std::pair<LogType, std::string>> messages;
        VideoPlayerCore::State state;
        std::string error;
        {
            std::unique_lock lock(m_core->mutex);
            // A fixed-step run is reproducible: its frames wait for the preparation, so that
            // it completes on the frame after it was asked for, however fast the frames run.
            if (m_preparing && Time::FixedStep())
                m_core->changed.wait_for(lock, detail::FixedStepWaitLimit,
                                         [&] { return m_core->state != VideoPlayerCore::State::Opening; });
            // Messages, state and error are taken out under the lock and used after it, so logging
            // and event handlers do not run while the mutex is held.
            messages.swap(m_core->messages);
            state = m_core->state;
            error = m_core->error;
        }
        for (const auto& [type, text] : messages) Logger::Default().Log(type, text, this);
        if (m_preparing && state == VideoPlayerCore::State::Failed) {
            m_preparing = false;
            const std::string line = "VideoPlayer: cannot prepare " + m_url + ": " + error;
            Debug::LogError(line, this);
            // The core is released before the event, so a handler finds a stopped player and can
            // prepare again.
            StopThread();
            OnErrorReceived.Invoke(*this, line);
            return;
        }
        if (m_preparing && state == VideoPlayerCore::State::Prepared) {
            m_preparing = false;
            m_prepared = true;
            {
                std::lock_guard lock(m_core->mutex);
                m_width = m_core->info.width;
                m_height = m_core->info.height;
                m_length = m_core->info.length;
            }
            m_texture = Texture2D::Create(m_width, m_height, TextureFormat::RGBA8, "VideoTexture");
            {
                std::lock_guard lock(m_core->mutex);
                // Gives the texture a buffer with the decoder's slack. Each later swap hands the
                // texture's buffer to the ring, where the decoder writes into it, so a buffer of
                // the bare picture size must not get there.
                if (m_core->textureBuffer) m_texture->SwapPixels(m_core->textureBuffer);
                m_core->textureBuffer.reset();
            }
            ApplyTextureToMaterials();
            // The decoder has a picture queued by now, so there is no need to wait.
            TakePicture(false);
            OnPrepareCompleted.Invoke(*this);
            // A play requested before the video was ready starts from here.
            return;
        }
    }
    if (!m_prepared) return;
    const bool fixedStep = Time::FixedStep().has_value();
    if (m_playing) {
        m_time += Time::DeltaTime();
        // The clock stops exactly at the length, even when a long frame steps past it: 9.99 plus
        // 0.05 in a video of 10 gives 10.
        if (m_time >= m_length) {
            m_time = m_length;
            m_playing = false;
            m_ended = true;
        }
    }
    if (m_standIn || !m_core) return;
    // A paused player takes a picture just after a seek or a start. After the end it keeps taking
    // them, so closing pictures that were decoded late still reach the texture.
    if (m_playing || m_ended || m_needPicture) TakePicture(fixedStep);
    // A stream that ends early (damaged media data) ends the playback at its last picture.
    if (m_playing && m_pictureTime) {
        std::lock_guard lock(m_core->mutex);
        // The last picture stays up for its full duration. If it came at 4.00 with 0.04 per
        // picture, playback ends once the clock reaches 4.04.
        if (m_core->ended && m_core->ready.empty() && m_time >= *m_pictureTime + m_core->info.frameDuration) {
            m_playing = false;
            m_ended = true;
        }
    }
}

// Shows the last picture due at the clock and returns the passed-over ones to the decoder. Without
// waiting it uses what is in the ring. With waiting it goes on until the right picture is certain,
// so a fixed-step run shows the same pictures however fast the decoder is.
void VideoPlayer::TakePicture(bool in_wait) {
    const auto start = std::chrono::steady_clock::now();
    VideoPlayerCore& core = *m_core;
    std::unique_lock lock(core.mutex);
    // A microsecond of slack, so that rounding in the summed clock does not hold back a picture
    // that is due right now.
    const double t = m_time + 1e-6;
    const auto deadline = start + detail::FixedStepWaitLimit;
    std::unique_ptr<Color32[]> shown;
    double shownTime = 0;
    for (;;) {
        // The last ready picture that is due; the ones before it are never shown.
        std::size_t due = 0;
        while (due < core.ready.size() && core.ready[due].time <= t) ++due;
        // Nothing shown since the start or a seek: the first picture there, even if it is later.
        if (due == 0 && m_needPicture && !shown && !core.ready.empty()) due = 1;
        if (due > 0) {
            // A picture chosen in an earlier round of the wait has been overtaken by a newer due
            // one, so it counts as skipped.
            if (shown) {
                core.freeBuffers.push_back(std::move(shown));
                ++m_skippedPictures;
            }
            // With pictures at 0.00, 0.04 and 0.08 and the clock at 0.05, two are due: the first
            // is recycled as skipped, the second is shown and the third stays queued.
            for (std::size_t i = 0; i + 1 < due; ++i) {
                core.freeBuffers.push_back(std::move(core.ready[i].pixels));
                ++m_skippedPictures;
            }
            shown = std::move(core.ready[due - 1].pixels);
            shownTime = core.ready[due - 1].time;
            core.ready.erase(core.ready.begin(), core.ready.begin() + static_cast<std::ptrdiff_t>(due));
            core.changed.notify_all();
        }
        const bool later = !core.ready.empty();
        // A picture later than the clock proves that the chosen one is the last due. If none is
        // queued, a waiting call has to go on, unless the stream has ended or the thread is
        // stopping.
        if (!in_wait || later || core.ended || core.abort || core.state == VideoPlayerCore::State::Failed) break;
        // The deadline was fixed at the start, so repeated wake-ups do not extend the wait beyond
        // the limit in total.
        if (core.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            Debug::LogWarning("VideoPlayer: the decoder of " + m_url + " is behind; the frame goes on without it", this);
            lock.lock();
            break;
        }
    }
    if (shown) {
        // After the swap, shown holds the texture's previous pixels, and that buffer is what goes
        // back to the decoder. No pixels are copied.
        m_texture->SwapPixels(shown);
        core.freeBuffers.push_back(std::move(shown));
        core.changed.notify_all();
        m_pictureTime = shownTime;
        m_needPicture = false;
        ++m_shownPictures;
    }
    lock.unlock();
    // Calls that wait are left out, since their time would measure the decoder and not the cost to
    // the frame.
    if (!in_wait) {
        const double cost = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_worstTakeSeconds = std::max(m_worstTakeSeconds, cost);
    }
}

}  // namespace vela
