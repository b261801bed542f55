/*
 * Turns RGBA pictures into an H.264 stream in an MP4 file. Open sets up the encoder, the container
 * and the colour conversion, and writes the header. AddFrame then converts each picture into one
 * reused YUV frame and hands it to Drain, which moves finished packets from the codec to the
 * muxer. Close sends the flush through the same Drain and writes the trailer, after which no more
 * frames are accepted.
 */
#include "platform/media/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/core/Log.h"

namespace vela {

// Owns the FFmpeg objects, except that the stream belongs to the format context and is freed with
// it.
struct VideoEncoder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    int width = 0, height = 0;
    std::int64_t nextPts = 0;
    bool headerWritten = false;
    bool closed = false;

    ~Impl() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // Freeing the format context does not close its file, so the file is closed first. Close
        // leaves it open, so it stays open until the encoder is destroyed.
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // Sends a frame (or the flush with nullptr) and writes every packet that comes out.
    bool Drain(AVFrame* in_frame) {
        if (avcodec_send_frame(codec, in_frame) < 0) return false;
        for (;;) {
            const int result = avcodec_receive_packet(codec, packet);
            // EAGAIN means the codec wants another frame before it gives more packets, and EOF
            // means the flush is complete. Both are normal ends of the loop. One frame may yield
            // no packet or several.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
            if (result < 0) return false;
            // The codec counts in frames, but the muxer may choose a finer time base when the
            // header is written. At 30 fps with a stream base of 1/15360, pts 1 becomes 512.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int written = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (written < 0) return false;
        }
    }
};

VideoEncoder::~VideoEncoder() {
    if (m_impl && !m_impl->closed) Close();
}

std::unique_ptr<VideoEncoder> VideoEncoder::Open(const std::filesystem::path& in_path, int in_width, int in_height,
                                                 int in_fps, std::string& out_error) {
    if (in_width < 2 || in_height < 2 || in_width % 2 || in_height % 2 || in_fps < 1) {
        out_error = "MP4 frames must have an even size and a positive frame rate";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder());
    encoder->m_impl = std::make_unique<Impl>();
    Impl& m = *encoder->m_impl;
    m.width = in_width;
    m.height = in_height;
    // libx264 comes first because the preset and crf options set below are its own. The results of
    // setting them are not checked, so another H.264 encoder without them still opens.
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) {
        out_error = "no H.264 encoder in libavcodec";
        return nullptr;
    }
    const std::string path = in_path.string();
    if (avformat_alloc_output_context2(&m.format, nullptr, "mp4", path.c_str()) < 0 || !m.format) {
        out_error = "cannot make an MP4 container";
        return nullptr;
    }
    m.stream = avformat_new_stream(m.format, nullptr);
    m.codec = avcodec_alloc_context3(h264);
    m.frame = av_frame_alloc();
    m.packet = av_packet_alloc();
    if (!m.stream || !m.codec || !m.frame || !m.packet) {
        out_error = "out of memory";
        return nullptr;
    }
    m.codec->width = in_width;
    m.codec->height = in_height;
    // One tick is one frame, which lets AddFrame use a plain counter as the timestamp.
    m.codec->time_base = AVRational{1, in_fps};
    m.codec->framerate = AVRational{in_fps, 1};
    m.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // At most two seconds between key frames, such as 60 frames at 30 fps, which bounds how far a
    // seek must decode.
    m.codec->gop_size = in_fps * 2;
    // One encoder thread keeps the output bytes the same from run to run.
    m.codec->thread_count = 1;
    // MP4 keeps the codec's parameter sets in the container header, not in the stream. The flag
    // has to be set before the codec opens.
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER) m.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m.codec->priv_data, "preset", "veryfast", 0);
    av_opt_set(m.codec->priv_data, "crf", "20", 0);
    if (avcodec_open2(m.codec, h264, nullptr) < 0) {
        out_error = "the H.264 encoder does not open";
        return nullptr;
    }
    // Copied after the codec opens, because opening it produces the extradata that the header
    // needs.
    avcodec_parameters_from_context(m.stream->codecpar, m.codec);
    m.stream->time_base = m.codec->time_base;
    if (avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) {
        out_error = "cannot write " + path;
        return nullptr;
    }
    if (avformat_write_header(m.format, nullptr) < 0) {
        out_error = "cannot write the MP4 header";
        return nullptr;
    }
    m.headerWritten = true;
    m.frame->format = AV_PIX_FMT_YUV420P;
    m.frame->width = in_width;
    m.frame->height = in_height;
    if (av_frame_get_buffer(m.frame, 0) < 0) {
        out_error = "out of memory";
        return nullptr;
    }
    m.scale = sws_getContext(in_width, in_height, AV_PIX_FMT_RGBA, in_width, in_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    if (!m.scale) {
        out_error = "no RGBA to YUV conversion";
        return nullptr;
    }
    return encoder;
}

bool VideoEncoder::AddFrame(std::span<const std::uint8_t> in_rgba) {
    Impl& m = *m_impl;
    // The sizes are widened before multiplying so that the product is not computed in int. A 1280
    // by 720 frame must have exactly 3686400 bytes.
    if (m.closed || in_rgba.size() != static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) * 4) {
        Debug::LogError("VideoEncoder: a frame of the wrong size");
        return false;
    }
    // The encoder may still hold a reference to the previous picture's buffer. This gives the
    // frame a buffer of its own in that case, so the conversion does not overwrite a picture
    // waiting to be encoded.
    if (av_frame_make_writable(m.frame) < 0) return false;
    const std::uint8_t* source[1] = {in_rgba.data()};
    const int stride[1] = {m.width * 4};
    sws_scale(m.scale, source, stride, 0, m.height, m.frame->data, m.frame->linesize);
    m.frame->pts = m.nextPts++;
    if (!m.Drain(m.frame)) {
        Debug::LogError("VideoEncoder: encoding a frame failed");
        return false;
    }
    return true;
}

bool VideoEncoder::Close() {
    Impl& m = *m_impl;
    if (m.closed) return true;
    // Set before the flush, so a failed finish is not tried again. A later call returns true
    // without doing anything, and the first call alone reports a failure.
    m.closed = true;
    bool ok = m.Drain(nullptr);
    // The trailer is tried even when the flush failed. It holds the index without which the MP4
    // cannot be played.
    if (m.headerWritten && av_write_trailer(m.format) < 0) ok = false;
    if (!ok) Debug::LogError("VideoEncoder: finishing the MP4 file failed");
    return ok;
}

}  // namespace vela
