/*
 * Demuxes and decodes one video stream with FFmpeg and delivers its pictures as RGBA rows, bottom
 * row first, with times in seconds. Opening sets up the container, then the stream and its
 * decoder; only after that succeeds may Next or Seek be called. Next pulls pictures from the
 * decoder and, when it runs dry, feeds it packets from a small queue filled by the demuxer. Seek
 * jumps to an earlier point and sets a target, and the following Next decodes forward to it. All
 * state lives in Impl, whose address FFmpeg's callbacks hold.
 */
#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vela {

namespace {

// Containers a glimpse's video may come in. Playlist and concatenation formats are left out:
// they would open further files or URLs named inside the data.
constexpr const char* FormatWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,flv,mpegts,mpeg,ogg,h264,hevc,m4v";
constexpr std::size_t PacketQueueLimit = 16;
// Counted within one call of Next: the 257th decoding error ends that call.
constexpr int ConsecutiveErrorLimit = 256;

std::string AvError(int in_code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(in_code, text, sizeof text);
    return text;
}

void SilenceFfmpegLog() {
    // FFmpeg writes to stderr by default; the player reports through the engine's log instead.
    static std::once_flag once;
    // The log level is global to the process, so setting it once serves all decoders, even when
    // they are created on several threads.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

struct VideoDecoder::Impl {
    std::function<bool()> interrupt;
    std::function<void(std::string)> warn;

    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    SwsContext* sws = nullptr;
    // These three remember which scaler, matrix and range were last set up, so Convert can tell
    // when they must be set again.
    const SwsContext* colourFor = nullptr;
    int colourSpace = -1;
    int colourRange = -1;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* held = nullptr;     // the last picture at or before a seek's target
    AVFrame* pending = nullptr;  // a picture decoded past the target, handed out next
    bool hasPending = false;
    int stream = -1;
    AVRational timeBase{1, 1};
    // In timeBase ticks. It is subtracted from timestamps and added back when seeking, so callers
    // see a video that begins at 0.
    std::int64_t startPts = 0;
    VideoStreamInfo info;
    std::deque<AVPacket*> queue;
    bool inputEnded = false;
    bool flushSent = false;
    // Set by Seek and cleared once the picture for that time is found; while it is set, earlier
    // pictures are decoded but not handed out.
    std::optional<double> target;
    // Time of the last picture passed to Output, from which FrameTime estimates when a picture has
    // no timestamp.
    double lastTime = -1;

    // Memory source.
    std::span<const std::uint8_t> bytes;
    std::int64_t position = 0;

    // The free functions accept null, so a decoder that failed halfway through opening is released
    // the same way. The memory reader goes last because the format context uses it until closed.
    // Its buffer is freed through io, since FFmpeg may have replaced the one first allocated.
    ~Impl() {
        ClearQueue();
        av_frame_free(&frame);
        av_frame_free(&held);
        av_frame_free(&pending);
        av_packet_free(&packet);
        sws_freeContext(sws);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    void Warn(std::string in_text) {
        if (warn) warn(std::move(in_text));
    }

    void ClearQueue() {
        for (AVPacket* p : queue) av_packet_free(&p);
        queue.clear();
    }

    // FFmpeg polls this during blocking work; 1 makes the operation give up, which FillQueue sees
    // as AVERROR_EXIT.
    static int InterruptCallback(void* in_opaque) {
        auto* self = static_cast<Impl*>(in_opaque);
        return self->interrupt && self->interrupt() ? 1 : 0;
    }
    static int ReadMemory(void* in_opaque, std::uint8_t* out_buffer, int in_size) {
        auto* self = static_cast<Impl*>(in_opaque);
        const std::int64_t left = static_cast<std::int64_t>(self->bytes.size()) - self->position;
        // The end must be reported as an error code, not as 0 bytes. With 3616 bytes left and
        // 16384 asked for, 3616 are copied and the next call ends up here.
        if (left <= 0) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<std::int64_t>(left, in_size));
        std::memcpy(out_buffer, self->bytes.data() + self->position, static_cast<std::size_t>(n));
        self->position += n;
        return n;
    }
    static std::int64_t SeekMemory(void* in_opaque, std::int64_t in_offset, int in_whence) {
        auto* self = static_cast<Impl*>(in_opaque);
        const auto size = static_cast<std::int64_t>(self->bytes.size());
        // A query for the total size, which must not move the position.
        if (in_whence & AVSEEK_SIZE) return size;
        std::int64_t to = 0;
        switch (in_whence & ~AVSEEK_FORCE) {
            case SEEK_SET: to = in_offset; break;
            case SEEK_CUR: to = self->position + in_offset; break;
            case SEEK_END: to = size + in_offset; break;
            default: return -1;
        }
        // Landing exactly on size is allowed, and the next read then reports the end. With 1000
        // bytes, SEEK_END and -100 give 900.
        if (to < 0 || to > size) return -1;
        self->position = to;
        return to;
    }

    bool OpenFormat(const char* in_url, AVDictionary** inout_options, std::string& out_reason) {
        av_dict_set(inout_options, "format_whitelist", FormatWhitelist, 0);
        // Takes over the format context prepared by the caller and frees it on failure. Options it
        // did not use stay in the dictionary, which is freed in both cases.
        const int rc = avformat_open_input(&format, in_url, nullptr, inout_options);
        av_dict_free(inout_options);
        if (rc < 0) {
            format = nullptr;  // freed by FFmpeg on failure
            out_reason = "cannot open: " + AvError(rc);
            return false;
        }
        return true;
    }

    bool OpenStream(int in_maxSide, std::string& out_reason) {
        int rc = avformat_find_stream_info(format, nullptr);
        if (rc < 0) {
            out_reason = "cannot read the stream information: " + AvError(rc);
            return false;
        }
        const AVCodec* decoder = nullptr;
        rc = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (rc == AVERROR_STREAM_NOT_FOUND) {
            out_reason = "not a video: no video stream";
            return false;
        }
        if (rc == AVERROR_DECODER_NOT_FOUND || (rc >= 0 && !decoder)) {
            // Looks for a video stream again only to name its codec in the message; with several,
            // the last one is named.
            int any = -1;
            for (unsigned i = 0; i < format->nb_streams; ++i)
                if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) any = static_cast<int>(i);
            const char* name = any >= 0 ? avcodec_get_name(format->streams[any]->codecpar->codec_id) : "unknown";
            out_reason = std::string("no decoder for the codec ") + name;
            return false;
        }
        if (rc < 0) {
            out_reason = "no usable video stream: " + AvError(rc);
            return false;
        }
        stream = rc;
        // Lets the demuxer skip audio and other streams; FillQueue still filters by stream index.
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        AVStream* s = format->streams[stream];
        const AVCodecParameters* par = s->codecpar;
        if (par->width <= 0 || par->height <= 0) {
            out_reason = "the video has no picture size";
            return false;
        }
        if (par->width > in_maxSide || par->height > in_maxSide) {
            out_reason = "the picture is " + std::to_string(par->width) + "x" + std::to_string(par->height) +
                         ", larger than " + std::to_string(in_maxSide) + " on a side";
            return false;
        }
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, par) < 0) {
            out_reason = "cannot set up the decoder";
            return false;
        }
        // With one thread, decoding stays on the thread that calls Next.
        codec->thread_count = 1;
        codec->pkt_timebase = s->time_base;
        // The size check above covers only what the container declares; this also limits sizes
        // found later in the coded data. A side of 4096 allows 16777216 pixels.
        codec->max_pixels = static_cast<std::int64_t>(in_maxSide) * in_maxSide;
        rc = avcodec_open2(codec, decoder, nullptr);
        if (rc < 0) {
            out_reason = "cannot open the decoder: " + AvError(rc);
            return false;
        }
        timeBase = s->time_base;
        startPts = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        info.width = par->width;
        info.height = par->height;
        info.codec = decoder->name ? decoder->name : "";
        // The stream's length is in its own ticks: 450000 ticks of 1/90000 s are 5 s. The
        // container's length, used as a second choice, is in microseconds.
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            info.length = static_cast<double>(s->duration) * av_q2d(timeBase);
        else if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            info.length = static_cast<double>(format->duration) / AV_TIME_BASE;
        // The average rate is preferred. 30000/1001 inverts to about 0.0334 s a picture, and
        // without a usable rate 1/30 s is assumed.
        AVRational rate = s->avg_frame_rate.num > 0 && s->avg_frame_rate.den > 0 ? s->avg_frame_rate : s->r_frame_rate;
        info.frameDuration = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 30.0;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        held = av_frame_alloc();
        pending = av_frame_alloc();
        if (!packet || !frame || !held || !pending) {
            out_reason = "out of memory";
            return false;
        }
        return true;
    }

    double FrameTime(const AVFrame* in_frame) {
        std::int64_t ts = in_frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = in_frame->pts;
        // With a start of 9000 and ticks of 1/90000 s, timestamp 99000 becomes 1.0 s. A picture
        // without a timestamp is placed one picture length after the last one.
        double time = ts == AV_NOPTS_VALUE ? lastTime + info.frameDuration
                                           : static_cast<double>(ts - startPts) * av_q2d(timeBase);
        if (!std::isfinite(time)) time = lastTime + info.frameDuration;
        return time;
    }

    void SetColourDetails(int in_space, int in_fullRange) {
        int* invTable = nullptr;
        int* table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Reads the current settings first so that only the source's matrix and range change. A
        // negative result means this scaler has no such settings, and it is left alone.
        if (sws_getColorspaceDetails(sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(sws, sws_getCoefficients(in_space), in_fullRange, table, dstRange, brightness,
                                     contrast, saturation);
    }

    bool Convert(const AVFrame* in_frame, std::uint8_t* out_rgba) {
        // The caller's buffer is sized from info, so a picture of another size must not be written
        // into it.
        if (in_frame->width != info.width || in_frame->height != info.height) {
            Warn("a picture of another size (" + std::to_string(in_frame->width) + "x" +
                 std::to_string(in_frame->height) + ") was skipped");
            return false;
        }
        // Returns the same scaler while the size and pixel format stay the same; otherwise it
        // frees the old one and builds another.
        sws = sws_getCachedContext(sws, in_frame->width, in_frame->height, static_cast<AVPixelFormat>(in_frame->format),
                                   info.width, info.height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) {
            Warn("a picture in an unsupported pixel format was skipped");
            return false;
        }
        // The frame's own colour matrix and range, as FFmpeg's scaler takes them by default
        // (set again only when they change: setting them rebuilds the scaler's tables).
        const int space = in_frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : in_frame->colorspace;
        const int fullRange = in_frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
        if (sws != colourFor || space != colourSpace || fullRange != colourRange) {
            colourFor = sws;
            colourSpace = space;
            colourRange = fullRange;
            SetColourDetails(space, fullRange);
        }
        // Rows bottom-up: the source planes are read from their last row up (negative line
        // sizes, as FFmpeg's own vertical flip does), the output is written top to bottom.
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in_frame->format));
        if (!desc) {
            Warn("a picture in an unknown pixel format was skipped");
            return false;
        }
        const std::uint8_t* src[4] = {};
        int srcStride[4] = {};
        for (int i = 0; i < 4 && in_frame->data[i]; ++i) {
            const bool chroma = (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_PAL);
            // Chroma planes may have fewer rows, rounded up: a 1080-row 4:2:0 picture has 540, so
            // reading starts at chroma row 539. A palette is a colour table and not an image, so
            // it is neither moved nor flipped.
            const int rows = chroma ? AV_CEIL_RSHIFT(in_frame->height, desc->log2_chroma_h) : in_frame->height;
            const bool palette = (desc->flags & AV_PIX_FMT_FLAG_PAL) && i == 1;
            src[i] = palette ? in_frame->data[i]
                             : in_frame->data[i] + static_cast<std::ptrdiff_t>(rows - 1) * in_frame->linesize[i];
            srcStride[i] = palette ? in_frame->linesize[i] : -in_frame->linesize[i];
        }
        std::uint8_t* dst[4] = {out_rgba, nullptr, nullptr, nullptr};
        int dstStride[4] = {info.width * 4, 0, 0, 0};
        const int rows = sws_scale(sws, src, srcStride, 0, in_frame->height, dst, dstStride);
        if (rows != info.height) {
            Warn("a picture could not be converted");
            return false;
        }
        return true;
    }

    void FillQueue() {
        // Stops at 16 packets of the chosen stream or at the end of input. A read error counts as
        // the end too, so what is already queued still gets decoded.
        while (queue.size() < PacketQueueLimit && !inputEnded) {
            const int rc = av_read_frame(format, packet);
            if (rc == AVERROR_EOF) {
                inputEnded = true;
                break;
            }
            if (rc < 0) {
                // No warning for AVERROR_EXIT, because then the interrupt callback asked for the
                // stop.
                if (rc != AVERROR_EXIT) Warn("the media data cannot be read further (" + AvError(rc) + "); playback ends there");
                inputEnded = true;
                break;
            }
            if (packet->stream_index == stream) {
                AVPacket* p = av_packet_alloc();
                if (p) {
                    // Moves the data without copying and leaves packet blank, so the unref below
                    // does no harm to the queued one.
                    av_packet_move_ref(p, packet);
                    queue.push_back(p);
                }
            }
            av_packet_unref(packet);
        }
    }

    // Feeds the decoder one packet (or the end). False when there is nothing more to feed.
    bool Feed() {
        if (queue.empty()) FillQueue();
        if (queue.empty()) {
            if (flushSent) return false;
            flushSent = true;
            // A null packet tells the decoder to give out the pictures it still holds. It is sent
            // once; after that, Feed reports that nothing is left until Seek clears the flag.
            avcodec_send_packet(codec, nullptr);
            return true;
        }
        AVPacket* p = queue.front();
        const int rc = avcodec_send_packet(codec, p);
        // The packet was not taken, so it stays at the front of the queue and is sent again later.
        if (rc == AVERROR(EAGAIN)) return true;  // the decoder wants its output read first
        queue.pop_front();
        av_packet_free(&p);
        if (rc < 0 && rc != AVERROR_EOF) Warn("a damaged packet was skipped (" + AvError(rc) + ")");
        return true;
    }

    Step Output(AVFrame* in_frame, std::uint8_t* out_rgba, double& out_time, bool& out_ok) {
        out_time = FrameTime(in_frame);
        // Stored even when the conversion fails, so that estimates for later pictures still move
        // forward.
        lastTime = out_time;
        out_ok = Convert(in_frame, out_rgba);
        av_frame_unref(in_frame);
        return Step::Picture;
    }

    // Loops until a picture is converted, the stream ends or the interrupt fires. A picture that
    // cannot be converted is passed over, and callers see only the next good one.
    Step Next(std::uint8_t* out_rgba, double& out_time) {
        int errors = 0;
        for (;;) {
            if (interrupt && interrupt()) return Step::End;
            bool ok = false;
            if (hasPending) {
                // Cleared before the conversion, so a pending picture that fails is not tried
                // again.
                hasPending = false;
                Output(pending, out_rgba, out_time, ok);
                if (ok) return Step::Picture;
                continue;
            }
            const int rc = avcodec_receive_frame(codec, frame);
            if (rc == 0) {
                const double time = FrameTime(frame);
                if (target) {
                    // Each picture up to the target replaces the held one. At 25 pictures a second
                    // and target 2.0, the one at 2.00 is held; 2.04 then ends the search, 2.00 is
                    // handed out and 2.04 waits for the next call. The small tolerance absorbs
                    // rounding in the times.
                    if (time <= *target + 1e-6) {
                        av_frame_unref(held);
                        av_frame_move_ref(held, frame);
                        continue;
                    }
                    target.reset();
                    // If nothing is held, the first picture already lies past the target and is
                    // handed out directly below.
                    if (held->data[0]) {
                        av_frame_move_ref(pending, frame);
                        hasPending = true;
                        Output(held, out_rgba, out_time, ok);
                        if (ok) return Step::Picture;
                        continue;
                    }
                }
                Output(frame, out_rgba, out_time, ok);
                if (ok) return Step::Picture;
                continue;
            }
            if (rc == AVERROR(EAGAIN)) {
                if (!Feed()) return Step::End;
                continue;
            }
            if (rc == AVERROR_EOF) {
                // The stream ended before any picture passed the target, so a seek beyond the end
                // shows the last picture.
                if (target && held->data[0]) {
                    target.reset();
                    Output(held, out_rgba, out_time, ok);
                    if (ok) return Step::Picture;
                }
                return Step::End;
            }
            Warn("a damaged picture was skipped (" + AvError(rc) + ")");
            if (++errors > ConsecutiveErrorLimit) return Step::End;
        }
    }

    void Seek(double in_seconds) {
        const double ticks = in_seconds / av_q2d(timeBase);
        // Rounds down so as not to pass the wanted time; the clamp keeps the value castable to 64
        // bits. With ticks of 1/1024 s and a start of 512, 1.5 s becomes 1536 + 512 = 2048.
        const std::int64_t ts = startPts + static_cast<std::int64_t>(std::floor(std::clamp(ticks, -9e15, 9e15)));
        // The backward flag asks for a key picture at or before ts, from which Next decodes
        // forward to the target.
        const int rc = av_seek_frame(format, stream, ts, AVSEEK_FLAG_BACKWARD);
        if (rc < 0) Warn("cannot seek to " + std::to_string(in_seconds) + " s (" + AvError(rc) + ")");
        // Drops pictures from the old place and ends the draining begun by a null packet, so the
        // decoder accepts packets again. The queue and flags below must be reset with it, or old
        // packets would mix with new ones.
        avcodec_flush_buffers(codec);
        ClearQueue();
        inputEnded = false;
        flushSent = false;
        hasPending = false;
        av_frame_unref(held);
        av_frame_unref(pending);
        target = in_seconds;
        // Makes the estimate for a first picture without a timestamp come out at exactly
        // in_seconds.
        lastTime = in_seconds - info.frameDuration;
    }
};

VideoDecoder::VideoDecoder() : m_impl(std::make_unique<Impl>()) { SilenceFfmpegLog(); }

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::SetInterrupt(std::function<bool()> in_interrupt) { m_impl->interrupt = std::move(in_interrupt); }

void VideoDecoder::SetWarningSink(std::function<void(std::string)> in_sink) { m_impl->warn = std::move(in_sink); }

// Call it once, on a fresh decoder. An interrupt must be set beforehand if it is to cover the
// opening itself, which can block on the network.
bool VideoDecoder::Open(const VideoOpenRequest& in_request, std::string& out_reason) {
    Impl& d = *m_impl;
    d.format = avformat_alloc_context();
    if (!d.format) {
        out_reason = "out of memory";
        return false;
    }
    d.format->interrupt_callback.callback = &Impl::InterruptCallback;
    d.format->interrupt_callback.opaque = &d;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", in_request.protocolWhitelist.c_str(), 0);
    // FFmpeg's TCP layer has one timeout for connecting and for each read; the longer of the
    // two limits keeps a slow but live connection.
    const double timeout = std::max(in_request.connectTimeoutSeconds, in_request.ioTimeoutSeconds);
    if (timeout > 0) {
        // FFmpeg takes microseconds, so 10 s becomes 10000000. When neither limit is positive, its
        // defaults stay in force.
        const std::string micros = std::to_string(static_cast<std::int64_t>(timeout * 1e6));
        av_dict_set(&options, "timeout", micros.c_str(), 0);
        av_dict_set(&options, "rw_timeout", micros.c_str(), 0);
    }
    if (!d.OpenFormat(in_request.url.c_str(), &options, out_reason)) return false;
    return d.OpenStream(in_request.maxPictureSide, out_reason);
}

bool VideoDecoder::OpenMemory(std::span<const std::uint8_t> in_bytes, int in_maxPictureSide, std::string& out_reason) {
    Impl& d = *m_impl;
    // Only a view is kept: the caller's bytes must stay alive and unchanged while the decoder is
    // in use.
    d.bytes = in_bytes;
    d.position = 0;
    constexpr int BufferSize = 1 << 14;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(BufferSize));
    d.io = buffer ? avio_alloc_context(buffer, BufferSize, 0, &d, &Impl::ReadMemory, nullptr, &Impl::SeekMemory) : nullptr;
    if (!d.io) {
        // Without an I/O context nobody else owns the buffer; freeing null is allowed.
        av_free(buffer);
        out_reason = "out of memory";
        return false;
    }
    d.format = avformat_alloc_context();
    if (!d.format) {
        out_reason = "out of memory";
        return false;
    }
    d.format->pb = d.io;
    // Marks the I/O context as ours, so closing the format leaves it for ~Impl to free.
    d.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    d.format->interrupt_callback.callback = &Impl::InterruptCallback;
    d.format->interrupt_callback.opaque = &d;
    AVDictionary* options = nullptr;
    // Bytes in memory name no other file or URL that could be opened.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    if (!d.OpenFormat(nullptr, &options, out_reason)) return false;
    return d.OpenStream(in_maxPictureSide, out_reason);
}

std::size_t VideoDecoder::OutputBufferBytes(const VideoStreamInfo& in_info) {
    const std::size_t row = static_cast<std::size_t>(std::max(0, in_info.width)) * 4;
    // The picture plus one spare row and 256 bytes: 640x360 gives 921600 + 2560 + 256 = 924416.
    // Negative sizes count as 0.
    return row * static_cast<std::size_t>(std::max(0, in_info.height)) + row + 256;
}

const VideoStreamInfo& VideoDecoder::Info() const { return m_impl->info; }

VideoDecoder::Step VideoDecoder::Next(std::uint8_t* out_rgba, double& out_time) { return m_impl->Next(out_rgba, out_time); }

void VideoDecoder::Seek(double in_seconds) { m_impl->Seek(in_seconds); }

}  // namespace vela
