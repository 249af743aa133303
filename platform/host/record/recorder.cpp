/*
 * Turns an emulated run into a video file, with the pictures shown at each retrace on a video
 * stream and the FM chip's samples on a mono sound stream, written through the FFmpeg libraries.
 * Recorder::open picks the kind from the extension and opens both encoders and the container: .mkv
 * gives FFV1 at 320 x 200 with FLAC at the chip's rate, and .mp4 gives H.264 or MPEG-4 at 1440 x
 * 1080 with AAC at 48 kHz through a resampler. on_frame and on_audio place pictures and sound by
 * virtual time, fill gaps with silence and repeat unchanged pictures. on_end pads the sound,
 * flushes the encoders and writes the trailer. After the first failure, which Impl::fail records,
 * on_frame and on_audio do nothing.
 */
#include "platform/host/record/recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/png.h"

namespace platform::host {

namespace {

// Used both as FLAC's sample rate and as the resampler's input rate, so the lossless track and the
// shareable conversion assume the same rate.
constexpr int kChipRateHz =
    int(kFmSampleRateHz + 0.5);  // the chip's rate, whole, for the containers
// 320 x 200 scaled by 4.5 across and 5.4 down, so each pixel becomes 1.2 times taller than wide
// inside a 4:3 frame.
constexpr int kShareWidth = 1440, kShareHeight = 1080;
// AAC's rate; the resampler converts the chip's 49,716 Hz to it.
constexpr int kShareAudioRateHz = 48000;
// Without sound arriving, silence is filled in up to this many samples behind the
// pictures (a source may still deliver samples for that stretch).
constexpr int64_t kAudioSlack = 2048;
// Below this many seconds of run, and of expected length, no progress line appears.
constexpr double kProgressAfterS = 3.0;

// Turns a negative library code into its message text.
std::string av_error(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Monotonic host seconds, used only to pace the progress line, never for the recording's own
// times.
double wall_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The part after the last '/', or the whole path when there is none; shown in the progress line.
std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Matches the text after the last dot without regard to case, so "run.MKV" is lossless and
// "a.b.mp4" shareable; with no dot or another extension it returns false and leaves `kind` as it
// was.
bool record_kind_from_path(const std::string& path, RecordKind& kind) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string ext = path.substr(dot + 1);
    if (strcasecmp(ext.c_str(), "mkv") == 0) {
        kind = RecordKind::lossless;
        return true;
    }
    if (strcasecmp(ext.c_str(), "mp4") == 0) {
        kind = RecordKind::shareable;
        return true;
    }
    return false;
}

// The percentage is clamped, so 4.5 s done of 3.0 s expected shows 100%; with no expected length
// (0 or less) only the elapsed seconds appear.
std::string progress_line(const std::string& name, double done_s, double expected_s) {
    char buf[256];
    if (expected_s > 0) {
        const int percent = int(std::clamp(done_s / expected_s * 100.0, 0.0, 100.0));
        std::snprintf(buf, sizeof buf, "recording %s  %.1f s / %.1f s  %d%%", name.c_str(), done_s,
                      expected_s, percent);
    } else {
        std::snprintf(buf, sizeof buf, "recording %s  %.1f s", name.c_str(), done_s);
    }
    return buf;
}

// Owns every library object of one recording; the public Recorder methods act on it.
struct Recorder::Impl {
    RecordOptions options;
    RecordKind kind = RecordKind::lossless;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* vctx = nullptr;
    AVCodecContext* actx = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    // Filled by fill_picture; the lossless encoder takes it as it is.
    AVFrame* picture = nullptr;  // bgr0 320 x 200
    AVFrame* scaled = nullptr;   // the encoder's format and size (shareable)
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    // Encoder-format samples waiting until a whole encoder frame is queued.
    AVAudioFifo* fifo = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    bool failed = false;
    bool finished = false;
    std::string error;

    // Pictures on the video stream, encoded or reused.
    int64_t frames = 0;
    // Retrace index of the last picture written; -1 until the first.
    int64_t last_pts = -1;
    int64_t frames_reused = 0;
    // The last picture as the adapter gave it, to notice that the next one is the same.
    std::vector<uint8_t> last_pixels, last_dac;
    std::string last_text;
    uint8_t last_mode = 0xFF;
    // Cloned in drain() before its times are rescaled, so they stay in the encoder's time base.
    AVPacket* last_video = nullptr;  // its packet (lossless: every packet a key frame)
    // Set once a packet has come out for the latest picture sent; reuse_picture refuses until
    // then, so last_video matches the picture last remembered.
    bool video_drained = false;
    int64_t scaled_pts = -1;   // shareable: the scaled frame holds a picture
    // Counts input samples at the chip's rate, silence included, and is the clock against which
    // on_frame and on_audio place sound.
    int64_t chip_samples = 0;  // chip-rate samples placed on the sound track
    int64_t audio_pts = 0;     // encoder-rate samples sent to the encoder
    std::vector<uint8_t> convert_buf;

    bool progress_on = false;
    bool progress_shown = false;
    double progress_last_s = 0;
    std::string name;

    // Writes the trailer when on_end never finished, so an abandoned recording still closes its
    // container; the file is closed only when the format opened one. The free calls take nulls
    // (the fifo's is guarded), so an Impl from a failed open is torn down the same way.
    ~Impl() {
        if (fmt && header_written && !finished) av_write_trailer(fmt);
        if (fmt && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        avcodec_free_context(&vctx);
        avcodec_free_context(&actx);
        av_frame_free(&picture);
        av_frame_free(&scaled);
        av_frame_free(&sound);
        av_packet_free(&packet);
        av_packet_free(&last_video);
        sws_freeContext(sws);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
    }

    // Keeps only the first failure's message and always returns false, so callers can write
    // `return fail(...)`. It prints only once the header is written; before that, open() hands the
    // message back. The leading newline breaks off a progress line.
    bool fail(const std::string& what, int code = 0) {
        if (!failed) {
            failed = true;
            error = "record: " + what + (code ? ": " + av_error(code) : "");
            if (header_written) std::fprintf(stderr, "\nveska: %s\n", error.c_str());
        }
        return false;
    }

    // ---- Set-up ------------------------------------------------------------------------
    bool open_video() {
        // Lossless uses FFV1; shareable prefers libx264 by name, then any H.264 encoder, then
        // MPEG-4.
        const AVCodec* codec = nullptr;
        if (kind == RecordKind::lossless) {
            codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
        } else {
            codec = avcodec_find_encoder_by_name("libx264");
            if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
            if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
        }
        if (!codec) return fail("no video encoder");
        vst = avformat_new_stream(fmt, nullptr);
        vctx = avcodec_alloc_context3(codec);
        if (!vst || !vctx) return fail("out of memory");
        // One tick per retrace: 800 x 449 pixel clocks of 25.175 MHz.
        AVRational tb{359200, 25175000};
        // 359,200 / 25,175,000 reduces by 200 to 1,796 / 125,875 s, about 14.27 ms, so the frame
        // rate is about 70.09 Hz and a picture's pts is its retrace index.
        av_reduce(&tb.num, &tb.den, tb.num, tb.den, INT32_MAX);
        vctx->time_base = tb;
        vctx->framerate = av_inv_q(tb);
        // Shareable keeps square pixels because scaling to 1440 x 1080 already stretched them.
        vctx->sample_aspect_ratio = AVRational{1, 1};
        if (kind == RecordKind::lossless) {
            vctx->width = 320;
            vctx->height = 200;
            vctx->pix_fmt = AV_PIX_FMT_BGR0;
            // Every frame a key frame, so that the packet of a picture can stand again for
            // the same picture later; slices let two cores share a frame.
            vctx->gop_size = 1;
            vctx->thread_count = 2;
            av_opt_set_int(vctx->priv_data, "level", 3, 0);
            av_opt_set_int(vctx->priv_data, "slices", 4, 0);
            // The CRT's pixels were 1.2 times taller than wide: 5:6.
            vctx->sample_aspect_ratio = AVRational{5, 6};
        } else {
            vctx->width = kShareWidth;
            vctx->height = kShareHeight;
            vctx->pix_fmt = AV_PIX_FMT_YUV420P;
            // A key frame every 140 retraces, about 2.0 s at about 70.09 Hz.
            vctx->gop_size = 140;
            vctx->thread_count = 2;
            // These tags match the BT.709 coefficients and limited output range that the scaler is
            // set to below.
            vctx->colorspace = AVCOL_SPC_BT709;
            vctx->color_primaries = AVCOL_PRI_BT709;
            vctx->color_trc = AVCOL_TRC_BT709;
            vctx->color_range = AVCOL_RANGE_MPEG;
            // Encoders other than libx264 get a fixed 8 Mb/s instead of a quality target.
            if (std::string(codec->name) == "libx264") {
                av_opt_set(vctx->priv_data, "preset", "veryfast", 0);
                av_opt_set(vctx->priv_data, "crf", "18", 0);
            } else {
                vctx->bit_rate = 8'000'000;
            }
        }
        // Containers that keep codec set-up data in their header need the encoder to put it there
        // rather than in the stream.
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) vctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(vctx, codec, nullptr);
        if (rc < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", rc);
        rc = avcodec_parameters_from_context(vst->codecpar, vctx);
        if (rc < 0) return fail("video stream parameters", rc);
        // The muxer may change the stream's time base when it writes the header, which is why
        // every packet is rescaled before writing.
        vst->time_base = vctx->time_base;
        vst->avg_frame_rate = vctx->framerate;
        vst->r_frame_rate = vctx->framerate;
        vst->sample_aspect_ratio = vctx->sample_aspect_ratio;

        // The 320 x 200 BGR0 frame that fill_picture writes; shareable recordings scale it into
        // `scaled`.
        picture = av_frame_alloc();
        if (!picture) return fail("out of memory");
        picture->format = AV_PIX_FMT_BGR0;
        picture->width = 320;
        picture->height = 200;
        if ((rc = av_frame_get_buffer(picture, 0)) < 0) return fail("frame buffer", rc);
        if (kind == RecordKind::shareable) {
            scaled = av_frame_alloc();
            if (!scaled) return fail("out of memory");
            scaled->format = vctx->pix_fmt;
            scaled->width = vctx->width;
            scaled->height = vctx->height;
            if ((rc = av_frame_get_buffer(scaled, 0)) < 0) return fail("frame buffer", rc);
            // Nearest neighbour keeps every pixel a sharp block.
            sws = sws_getContext(320, 200, AV_PIX_FMT_BGR0, vctx->width, vctx->height,
                                 vctx->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
            if (!sws) return fail("no scaler");
            // The source is full range (1), the output limited (0); brightness 0 and contrast and
            // saturation of 1 << 16, which is 1.0 in 16.16.
            const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
            sws_setColorspaceDetails(sws, coeffs, 1, coeffs, 0, 0, 1 << 16, 1 << 16);
        }
        return true;
    }

    // Mono in both kinds: lossless is FLAC with 16-bit samples at the chip's rate and no
    // conversion; shareable is AAC with planar float at 48 kHz and 160 kb/s.
    bool open_audio() {
        const AVCodec* codec =
            avcodec_find_encoder(kind == RecordKind::lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
        if (!codec) return fail("no audio encoder");
        ast = avformat_new_stream(fmt, nullptr);
        actx = avcodec_alloc_context3(codec);
        if (!ast || !actx) return fail("out of memory");
        av_channel_layout_default(&actx->ch_layout, 1);
        if (kind == RecordKind::lossless) {
            actx->sample_rate = kChipRateHz;
            actx->sample_fmt = AV_SAMPLE_FMT_S16;
        } else {
            actx->sample_rate = kShareAudioRateHz;
            actx->sample_fmt = AV_SAMPLE_FMT_FLTP;
            actx->bit_rate = 160'000;
        }
        // With a time base of one sample, audio_pts counts samples at the encoder's rate.
        actx->time_base = AVRational{1, actx->sample_rate};
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) actx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(actx, codec, nullptr);
        if (rc < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", rc);
        rc = avcodec_parameters_from_context(ast->codecpar, actx);
        if (rc < 0) return fail("audio stream parameters", rc);
        ast->time_base = actx->time_base;

        if (kind == RecordKind::shareable) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            // Mono 16-bit at 49,716 Hz in, the encoder's mono format and rate out.
            rc = swr_alloc_set_opts2(&swr, &mono, actx->sample_fmt, actx->sample_rate, &mono,
                                     AV_SAMPLE_FMT_S16, kChipRateHz, 0, nullptr);
            if (rc < 0 || (rc = swr_init(swr)) < 0) return fail("no resampler", rc);
        }
        // Held in the encoder's sample format; it grows on write beyond the 4,096 it starts with.
        fifo = av_audio_fifo_alloc(actx->sample_fmt, 1, 4096);
        sound = av_frame_alloc();
        if (!fifo || !sound) return fail("out of memory");
        return true;
    }

    // The container comes from the path's extension. Both streams and encoders must exist before
    // the header is written, and a file is opened only when the format needs one. "+faststart"
    // makes the mp4 muxer move its index to the front when the trailer is written.
    bool open_file() {
        int rc = avformat_alloc_output_context2(&fmt, nullptr, nullptr, options.path.c_str());
        if (rc < 0 || !fmt) return fail("cannot make a container for \"" + options.path + "\"", rc);
        if (!open_video() || !open_audio()) return false;
        packet = av_packet_alloc();
        if (!packet) return fail("out of memory");
        if (!(fmt->oformat->flags & AVFMT_NOFILE)) {
            rc = avio_open(&fmt->pb, options.path.c_str(), AVIO_FLAG_WRITE);
            if (rc < 0) return fail("cannot write \"" + options.path + "\"", rc);
        }
        AVDictionary* opts = nullptr;
        if (kind == RecordKind::shareable) av_dict_set(&opts, "movflags", "+faststart", 0);
        rc = avformat_write_header(fmt, &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail("cannot write the header of \"" + options.path + "\"", rc);
        header_written = true;
        return true;
    }

    // ---- Encoding ----------------------------------------------------------------------
    bool drain(AVCodecContext* ctx, AVStream* st) {
        for (;;) {
            int rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail("encoding", rc);
            if (ctx == vctx && kind == RecordKind::lossless) {
                av_packet_free(&last_video);
                if (packet->flags & AV_PKT_FLAG_KEY) last_video = av_packet_clone(packet);
                video_drained = true;
            }
            av_packet_rescale_ts(packet, ctx->time_base, st->time_base);
            packet->stream_index = st->index;
            rc = av_interleaved_write_frame(fmt, packet);
            if (rc < 0) return fail("writing \"" + options.path + "\"", rc);
        }
    }

    // A null frame flushes the encoder, which on_end uses.
    bool encode(AVCodecContext* ctx, AVStream* st, AVFrame* f) {
        const int rc = avcodec_send_frame(ctx, f);
        if (rc < 0) return fail("encoding", rc);
        return drain(ctx, st);
    }

    // In mode 0x13 with pixels and palette, it builds the 256 colours once from the DAC's three
    // bytes per entry, so the 64,000 pixels each take one lookup. Otherwise frame_to_rgb renders
    // the screen and the bytes are swapped into B, G, R order. Rows are addressed through linesize
    // because they may be padded.
    void fill_picture(const Frame& f) {
        const int rc = av_frame_make_writable(picture);
        if (rc < 0) {
            fail("frame buffer", rc);
            return;
        }
        if (f.mode == 0x13 && f.pixels && f.dac) {
            std::array<uint32_t, 256> lut;
            for (int i = 0; i < 256; i++) {
                const uint8_t* c = f.dac + i * 3;
                // bgr0 in memory: B, G, R, unused.
                lut[i] = uint32_t(dac_to_8bit(c[2])) | uint32_t(dac_to_8bit(c[1])) << 8 |
                         uint32_t(dac_to_8bit(c[0])) << 16;
            }
            for (int y = 0; y < 200; y++) {
                uint8_t* row = picture->data[0] + size_t(y) * size_t(picture->linesize[0]);
                const uint8_t* src = f.pixels + y * 320;
                for (int x = 0; x < 320; x++) {
                    const uint32_t v = lut[src[x]];
                    row[x * 4] = uint8_t(v), row[x * 4 + 1] = uint8_t(v >> 8);
                    row[x * 4 + 2] = uint8_t(v >> 16), row[x * 4 + 3] = 0;
                }
            }
            return;
        }
        const std::vector<uint8_t> rgb = frame_to_rgb(f);
        for (int y = 0; y < 200; y++) {
            uint8_t* row = picture->data[0] + size_t(y) * size_t(picture->linesize[0]);
            for (int x = 0; x < 320; x++) {
                const uint8_t* c = rgb.data() + (y * 320 + x) * 3;
                row[x * 4] = c[2], row[x * 4 + 1] = c[1], row[x * 4 + 2] = c[0], row[x * 4 + 3] = 0;
            }
        }
    }

    // Whether f shows what the last picture showed; remembers f otherwise.
    bool same_picture(const Frame& f) {
        // The picture counts as the same only when the mode matches and, for graphics, the 64,000
        // pixels and 768 palette bytes match, or, for text, the 80 x 25 = 2,000 bytes match.
        // Otherwise the mode alone decides. Contents are copied only when they differ.
        const bool graphics = f.mode == 0x13 && f.pixels && f.dac;
        bool same = f.mode == last_mode;
        if (same && graphics)
            same = std::equal(f.pixels, f.pixels + 64000, last_pixels.begin()) &&
                   std::equal(f.dac, f.dac + 768, last_dac.begin());
        else if (same && f.text)
            same = last_text.compare(0, std::string::npos, f.text, 80 * 25) == 0;
        if (same) return true;
        last_mode = f.mode;
        if (graphics) {
            last_pixels.assign(f.pixels, f.pixels + 64000);
            last_dac.assign(f.dac, f.dac + 768);
        } else if (f.text) {
            last_text.assign(f.text, 80 * 25);
        }
        return false;
    }

    // The last picture's packet again, at a new time (lossless only).
    bool reuse_picture(int64_t pts) {
        // Returns false when no key packet is kept yet or the latest picture's packet has not come
        // out; on_frame then encodes the picture anew.
        if (!last_video || !video_drained) return false;
        AVPacket* p = av_packet_clone(last_video);
        if (!p) return false;
        // The clone's times are in the encoder's time base, so the retrace index serves directly,
        // with a duration of one retrace, before rescaling.
        p->pts = p->dts = pts;
        p->duration = 1;
        av_packet_rescale_ts(p, vctx->time_base, vst->time_base);
        p->stream_index = vst->index;
        const int rc = av_interleaved_write_frame(fmt, p);
        av_packet_free(&p);
        if (rc < 0) return fail("writing \"" + options.path + "\"", rc);
        frames++;
        frames_reused++;
        last_pts = pts;
        return true;
    }

    // Encodes the picture (`unchanged`: the same as the last one, so the scaled copy of
    // it can be sent again as it is).
    void write_picture(int64_t pts, bool unchanged = false) {
        // Shareable recordings rescale only when the picture changed or nothing was scaled yet;
        // otherwise the scaled frame is sent again with the new pts. Making a frame writable
        // copies its buffer when the encoder still holds a reference. Frames and last_pts advance
        // only when encoding succeeds.
        AVFrame* f = picture;
        video_drained = false;
        if (kind == RecordKind::shareable) {
            if (!unchanged || scaled_pts < 0) {
                const int rc = av_frame_make_writable(scaled);
                if (rc < 0) {
                    fail("frame buffer", rc);
                    return;
                }
                sws_scale(sws, picture->data, picture->linesize, 0, 200, scaled->data,
                          scaled->linesize);
            }
            scaled_pts = pts;
            f = scaled;
        }
        f->pts = pts;
        if (encode(vctx, vst, f)) {
            frames++;
            last_pts = pts;
        }
    }

    // Sends whole encoder frames from the queue (all that is left when `last`).
    void encode_sound(bool last) {
        // A frame size of 0 means the encoder takes any size, and 4,096 is used. With AAC's usual
        // 1,024 and 2,500 queued, two frames go and 452 wait for more samples or for `last`.
        const int size = actx->frame_size > 0 ? actx->frame_size : 4096;
        while (!failed &&
               (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0))) {
            const int n = std::min(size, av_audio_fifo_size(fifo));
            av_frame_unref(sound);
            sound->nb_samples = n;
            sound->format = actx->sample_fmt;
            sound->sample_rate = actx->sample_rate;
            av_channel_layout_copy(&sound->ch_layout, &actx->ch_layout);
            int rc = av_frame_get_buffer(sound, 0);
            if (rc < 0) {
                fail("frame buffer", rc);
                return;
            }
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n);
            sound->pts = audio_pts;
            audio_pts += n;
            encode(actx, ast, sound);
        }
    }

    // Chip-rate samples onto the sound track (nullptr: silence).
    void add_samples(const int16_t* samples, int64_t count) {
        // Nothing happens for a count of zero or less. chip_samples counts the input even when it
        // is resampled. swr_get_out_samples bounds the output, including samples the resampler
        // held back: 1,024 chip samples give about 988.7 at 48 kHz. Held-back samples come out in
        // flush_resampler.
        if (count <= 0 || failed) return;
        std::vector<int16_t> silence;
        if (!samples) {
            silence.assign(size_t(count), 0);
            samples = silence.data();
        }
        chip_samples += count;
        if (!swr) {
            void* planes[1] = {const_cast<int16_t*>(samples)};
            av_audio_fifo_write(fifo, planes, int(count));
        } else {
            const int out_max = swr_get_out_samples(swr, int(count));
            convert_buf.resize(size_t(std::max(out_max, 1)) * sizeof(float));
            uint8_t* out[1] = {convert_buf.data()};
            const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
            const int got = swr_convert(swr, out, out_max, in, int(count));
            if (got < 0) {
                fail("resampling", got);
                return;
            }
            void* planes[1] = {convert_buf.data()};
            av_audio_fifo_write(fifo, planes, got);
        }
        encode_sound(false);
    }

    // One sample of silence for a run too short to give the encoder anything, so that
    // the sound stream is never empty.
    void add_encoder_silence() {
        // Eight zero bytes cover one sample of either 16-bit or float format.
        uint8_t zero[8] = {};
        void* planes[1] = {zero};
        av_audio_fifo_write(fifo, planes, 1);
    }

    // A null input drains what the resampler still holds; the 256 extra samples are margin on its
    // estimate.
    void flush_resampler() {
        if (!swr || failed) return;
        const int out_max = swr_get_out_samples(swr, 0) + 256;
        convert_buf.resize(size_t(out_max) * sizeof(float));
        uint8_t* out[1] = {convert_buf.data()};
        const int got = swr_convert(swr, out, out_max, nullptr, 0);
        if (got > 0) {
            void* planes[1] = {convert_buf.data()};
            av_audio_fifo_write(fifo, planes, got);
        }
    }

    // A running line appears only once the run or the expected length reaches 3 s, and then at
    // most every 0.25 s of host time. The final call prints only if a line was shown, and ends it
    // with a newline. "\r" and "\033[K" rewrite the line in place and clear what is left of it.
    void show_progress(OscTicks t, bool final) {
        if (!progress_on) return;
        const double done = seconds_from_osc(t);
        if (!final) {
            if (done < kProgressAfterS && options.expected_s < kProgressAfterS) return;
            const double now = wall_s();
            if (now - progress_last_s < 0.25) return;
            progress_last_s = now;
        } else if (!progress_shown) {
            return;
        }
        progress_shown = true;
        std::fprintf(stderr, "\r%s\033[K%s", progress_line(name, done, options.expected_s).c_str(),
                     final ? "\n" : "");
        std::fflush(stderr);
    }
};

// The kind is checked before anything is opened. Progress shows only when asked for and stderr is
// a terminal. On failure this returns null with Impl's message, and the Impl's destructor frees
// whatever was opened.
std::unique_ptr<Recorder> Recorder::open(const RecordOptions& options, std::string& error) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // The libraries' notes (encoder settings, muxer passes) would mix with the progress
    // line; errors come through our own messages.
    av_log_set_level(AV_LOG_ERROR);
    if (!record_kind_from_path(options.path, impl->kind)) {
        error = "record: \"" + options.path + "\" must end in .mkv (lossless) or .mp4";
        return nullptr;
    }
    impl->name = base_name(options.path);
    impl->progress_on = options.progress && isatty(fileno(stderr));
    if (!impl->open_file()) {
        error = impl->error;
        return nullptr;
    }
    return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recorder::~Recorder() = default;

void Recorder::on_frame(const Frame& frame) {
    Impl& r = *impl_;
    // Frames whose index is not after the last picture's are dropped, so repeats and late arrivals
    // add nothing.
    if (r.failed || r.finished || frame.index <= r.last_pts) return;
    // Sound that has not come by now will not: fill in silence, with some slack.
    const int64_t due = frame.time / kOscPerFmSample - kAudioSlack;
    if (due > r.chip_samples) r.add_samples(nullptr, due - r.chip_samples);
    // The first retrace's picture also stands for the moments before it, so the
    // pictures start with the sound at time 0.
    const bool same = r.same_picture(frame) && r.last_pts >= 0;
    // If reuse fails, control falls through and the same picture is encoded again.
    if (same && r.kind == RecordKind::lossless && r.reuse_picture(frame.index)) {
        r.show_progress(frame.time, false);
        return;
    }
    if (!same) r.fill_picture(frame);
    // When the first picture is retrace 1, it is also written at pts 0 and then again at 1.
    if (r.last_pts < 0 && frame.index == 1) r.write_picture(0);
    r.write_picture(frame.index, same);
    r.show_progress(frame.time, false);
}

void Recorder::on_audio(const int16_t* samples, size_t count, OscTicks end_time) {
    Impl& r = *impl_;
    if (r.failed || r.finished || count == 0) return;
    // Place the block by its virtual time: fill a gap before it with silence, and skip
    // what overlaps sound already placed.
    const int64_t start = end_time / kOscPerFmSample - int64_t(count);
    int64_t skip = 0;
    if (start > r.chip_samples)
        r.add_samples(nullptr, start - r.chip_samples);
    else
        skip = std::min<int64_t>(int64_t(count), r.chip_samples - start);
    r.add_samples(samples + skip, int64_t(count) - skip);
}

// The order matters: a picture if none was written, sound padded to the end time, the resampler
// drained, at least one sample, the partial last audio frame, both encoders flushed, then the
// trailer. `finished` is set even after a failure, so the destructor does not write the trailer
// again.
void Recorder::on_end(OscTicks end_time) {
    Impl& r = *impl_;
    if (r.finished) return;
    if (!r.failed && r.last_pts < 0) {
        // A run that ended before its first retrace: one black picture, so that the file
        // still has its video stream.
        const std::vector<uint8_t> black(64000, 0), dac(768, 0);
        Frame f;
        f.mode = 0x13;
        f.pixels = black.data();
        f.dac = dac.data();
        r.fill_picture(f);
        r.write_picture(0);
    }
    if (!r.failed) {
        // Pads the sound with silence up to the run's end, so both streams last as long.
        const int64_t due = end_time / kOscPerFmSample;
        if (due > r.chip_samples) r.add_samples(nullptr, due - r.chip_samples);
        r.flush_resampler();
        // Reached only when no audio frame was ever sent and nothing is queued.
        if (r.audio_pts == 0 && av_audio_fifo_size(r.fifo) == 0) r.add_encoder_silence();
        r.encode_sound(true);
        if (!r.failed) r.encode(r.vctx, r.vst, nullptr);
        if (!r.failed) r.encode(r.actx, r.ast, nullptr);
    }
    // Written even after a failure, as long as the header was, so the container is closed.
    if (r.header_written) {
        const int rc = av_write_trailer(r.fmt);
        if (rc < 0) r.fail("finishing \"" + r.options.path + "\"", rc);
    }
    r.finished = true;
    r.show_progress(end_time, true);
}

bool Recorder::ok() const {
    return !impl_->failed;
}
const std::string& Recorder::error() const {
    return impl_->error;
}
// Includes reused pictures.
int64_t Recorder::frames_written() const {
    return impl_->frames;
}
int64_t Recorder::frames_reused() const {
    return impl_->frames_reused;
}
// Counts samples at the chip's rate, filled silence included.
int64_t Recorder::chip_samples_written() const {
    return impl_->chip_samples;
}

}  // namespace platform::host
