/*
 * Decodes a whole recording into memory through lazily loaded FFmpeg: the best video stream
 * becomes timed RGB24 pictures, the best audio stream one mono 16-bit track at its own rate.
 * Packets are decoded in file order and each frame is converted at once; the decoders are drained
 * at the end, then the pictures are sorted by time.
 */
#include "host/record/readback.h"

#include <algorithm>
#include <memory>

// Last: FFmpeg's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/ffmpeg.h"

namespace platform::host {

namespace {

// Owns each FFmpeg object of one read; the destructor releases whichever were made, on every
// return.
struct Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int video_index = -1, audio_index = -1;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Decoder() {
        avformat_close_input(&fmt);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        sws_freeContext(sws);
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

bool open_decoder(AVFormatContext* fmt, int index, AVCodecContext*& ctx) {
    const AVCodecParameters* par = fmt->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    // ctx is set before later steps can fail, so the Decoder frees a half-opened context too.
    if (!codec || !(ctx = avcodec_alloc_context3(codec))) return false;
    if (avcodec_parameters_to_context(ctx, par) < 0) return false;
    ctx->pkt_timebase = fmt->streams[index]->time_base;
    return avcodec_open2(ctx, codec, nullptr) >= 0;
}

}  // namespace

bool read_recording(const std::string& path, Readback& out, std::string& error, int w, int h) {
    // A failed read can leave in out what was found before the error.
    out = Readback{};
    if (!lazy::open({lazy::Lib::avformat, lazy::Lib::avcodec, lazy::Lib::avutil, lazy::Lib::swscale,
                    lazy::Lib::swresample}, error))
        return false;
    Decoder d;
    if (avformat_open_input(&d.fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(d.fmt, nullptr) < 0) {
        error = "cannot read \"" + path + "\"";
        return false;
    }
    // A negative index means no such stream; a file with only one of the two still reads, and one
    // with neither returns true with nothing decoded.
    d.video_index = av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    d.audio_index = av_find_best_stream(d.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (d.video_index >= 0) {
        if (!open_decoder(d.fmt, d.video_index, d.video)) {
            error = "no decoder for the pictures of \"" + path + "\"";
            return false;
        }
        out.video_codec = avcodec_get_name(d.video->codec_id);
        out.width = d.video->width;
        out.height = d.video->height;
    }
    if (d.audio_index >= 0) {
        if (!open_decoder(d.fmt, d.audio_index, d.audio)) {
            error = "no decoder for the sound of \"" + path + "\"";
            return false;
        }
        out.audio_codec = avcodec_get_name(d.audio->codec_id);
        out.sample_rate = d.audio->sample_rate;
    }
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    // The requested size applies only when both are positive, else the stream's own: w 640 with h
    // 0 gives the decoded size.
    const int ow = w > 0 && h > 0 ? w : out.width, oh = w > 0 && h > 0 ? h : out.height;

    auto take_picture = [&](AVFrame* f) -> bool {
        // Point sampling copies pixels without blending: a 320 x 200 picture scaled to 960 x 600
        // becomes 3 x 3 blocks.
        d.sws = sws_getCachedContext(d.sws, f->width, f->height, AVPixelFormat(f->format), ow, oh,
                                     AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        if (!d.sws) return false;
        // The colours as the file declares them (the libraries' default is BT.601).
        const int space = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(f->colorspace);
        const int* coeffs = sws_getCoefficients(space);
        // The source range follows the frame (full when JPEG range); output is full range, with
        // brightness, contrast and saturation neutral in 16.16 fixed point.
        sws_setColorspaceDetails(d.sws, coeffs, f->color_range == AVCOL_RANGE_JPEG, coeffs, 1, 0,
                                 1 << 16, 1 << 16);
        Readback::Picture p;
        const AVRational tb = d.fmt->streams[d.video_index]->time_base;
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        p.time_s = double(ts) * av_q2d(tb);
        p.rgb.resize(size_t(ow) * size_t(oh) * 3);
        uint8_t* dst[1] = {p.rgb.data()};
        const int stride[1] = {ow * 3};
        sws_scale(d.sws, f->data, f->linesize, 0, f->height, dst, stride);
        out.pictures.push_back(std::move(p));
        return true;
    };
    auto take_sound = [&](AVFrame* f) -> bool {
        if (!d.swr) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            if (swr_alloc_set_opts2(&d.swr, &mono, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                    AVSampleFormat(f->format), f->sample_rate, 0, nullptr) < 0 ||
                swr_init(d.swr) < 0)
                return false;
        }
        const size_t at = out.sound.size();
        // The 64 spare samples make room for output the converter held from earlier frames; the
        // track is then cut to what was written, or back to its old length on failure.
        out.sound.resize(at + size_t(f->nb_samples) + 64);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.sound.data() + at)};
        const int got = swr_convert(d.swr, dst, f->nb_samples + 64,
                                    const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        out.sound.resize(at + size_t(std::max(got, 0)));
        return got >= 0;
    };
    auto receive = [&](AVCodecContext* ctx) -> bool {
        for (;;) {
            const int rc = avcodec_receive_frame(ctx, d.frame);
            // EAGAIN means the decoder wants more input and EOF that it is drained: both end this
            // round without error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return false;
            const bool ok = ctx == d.video ? take_picture(d.frame) : take_sound(d.frame);
            av_frame_unref(d.frame);
            if (!ok) return false;
        }
    };

    bool ok = true;
    // A read error ends the loop like the end of the file; packets of other streams are skipped.
    while (ok && av_read_frame(d.fmt, d.packet) >= 0) {
        const int s = d.packet->stream_index;
        AVCodecContext* ctx = s == d.video_index ? d.video : s == d.audio_index ? d.audio : nullptr;
        if (ctx) {
            const AVRational tb = d.fmt->streams[s]->time_base;
            const int64_t ts = d.packet->pts != AV_NOPTS_VALUE ? d.packet->pts : d.packet->dts;
            // A stream's end is its latest packet end, pts (dts when missing) plus duration: pts
            // 4000 and duration 40 in 1/1000 give 4.04 s; the maximum keeps out-of-order packets
            // from shortening it.
            const double end = double(ts + d.packet->duration) * av_q2d(tb);
            double& stream_end = ctx == d.video ? out.video_end_s : out.audio_end_s;
            stream_end = std::max(stream_end, end);
            ok = avcodec_send_packet(ctx, d.packet) >= 0 && receive(ctx);
        }
        av_packet_unref(d.packet);
    }
    // A null packet puts each decoder into draining, so frames it still holds come out before the
    // end.
    for (AVCodecContext* ctx : {d.video, d.audio}) {
        if (ok && ctx) ok = avcodec_send_packet(ctx, nullptr) >= 0 && receive(ctx);
    }
    if (!ok) {
        error = "cannot decode \"" + path + "\"";
        return false;
    }
    // Stable, so pictures with equal times keep their decoding order.
    std::stable_sort(out.pictures.begin(), out.pictures.end(),
                     [](const auto& a, const auto& b) { return a.time_s < b.time_s; });
    return true;
}

}  // namespace platform::host
