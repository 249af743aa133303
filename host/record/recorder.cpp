#include "host/record/recorder.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "files/output_file.h"
#include "outputs/png.h"

// Last: FFmpeg's names become lazy calls (lazy/lazy_lib.h).
#include "lazy/ffmpeg.h"

namespace platform::host {

namespace {

constexpr int kChipRateHz =
    int(kFmSampleRateHz + 0.5);  // the chip's rate, whole, for the containers
constexpr int kShareWidth = 1440, kShareHeight = 1080;
constexpr int kShareAudioRateHz = 48000;
constexpr int kClipScale = 2;       // .gif and .webp: each pixel 2 x 2
constexpr int kClipStepsPerS = 50;  // .gif and .webp: 20 ms steps
// Work handed to the encoding thread and not yet done: the run waits beyond this.
constexpr size_t kJobsAhead = 64;
// The sound encoder's packets are handed over in batches of this many (and before each
// picture, so the muxer sees them in the order the run made them).
constexpr size_t kPacketBatch = 64;
// Without sound arriving, silence is filled in up to this many samples behind the
// pictures (a source may still deliver samples for that stretch).
constexpr int64_t kAudioSlack = 2048;
constexpr double kProgressAfterWallS = 1.0;

std::string av_error(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

double wall_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string base_name(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A picture as palette indexes and the palette's 8-bit colours (0x00RRGGBB).
struct Indexed {
    std::array<uint32_t, 256> colours{};
    std::vector<uint8_t> index = std::vector<uint8_t>(64000);
};

// The picture the adapter shows, kept to notice that the next one is the same.
struct Shown {
    uint8_t mode = 0xFF;
    std::vector<uint8_t> pixels, dac;
    std::string text;

    bool graphics() const { return mode == 0x13 && !pixels.empty(); }
    bool same_as(const Frame& f) const {
        if (f.mode != mode) return false;
        if (f.mode == 0x13 && f.pixels && f.dac)
            return graphics() && std::equal(f.pixels, f.pixels + 64000, pixels.begin()) &&
                   std::equal(f.dac, f.dac + 768, dac.begin());
        if (f.text) return text.compare(0, std::string::npos, f.text, 80 * 25) == 0;
        return true;
    }
    void take(const Frame& f) {
        mode = f.mode;
        pixels.clear(), dac.clear(), text.clear();
        if (f.mode == 0x13 && f.pixels && f.dac) {
            pixels.assign(f.pixels, f.pixels + 64000);
            dac.assign(f.dac, f.dac + 768);
        } else if (f.text) {
            text.assign(f.text, 80 * 25);
        }
    }
    Frame frame() const {
        Frame f;
        f.mode = mode;
        if (graphics()) {
            f.pixels = pixels.data();
            f.dac = dac.data();
        } else {
            f.text = text.c_str();
        }
        return f;
    }

    // Graphics: the indexes and the DAC's colours. Text: its few colours, indexed.
    void to_indexed(Indexed& out) const {
        if (graphics()) {
            for (int i = 0; i < 256; i++)
                out.colours[size_t(i)] = uint32_t(dac_to_8bit(dac[size_t(i) * 3])) << 16 |
                                         uint32_t(dac_to_8bit(dac[size_t(i) * 3 + 1])) << 8 |
                                         dac_to_8bit(dac[size_t(i) * 3 + 2]);
            std::copy(pixels.begin(), pixels.end(), out.index.begin());
            return;
        }
        out.colours.fill(0);
        const std::vector<uint8_t> rgb = frame_to_rgb(frame());
        std::unordered_map<uint32_t, uint8_t> seen;
        for (size_t i = 0; i < 64000; i++) {
            const uint32_t c =
                uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
            auto [it, added] = seen.emplace(c, uint8_t(seen.size()));
            if (added && seen.size() <= 256) out.colours[it->second] = c;
            out.index[i] = it->second;
        }
    }
};

struct KindInfo {
    RecordKind kind;
    const char* ext;
    const char* muxer;
};
constexpr KindInfo kKinds[] = {{RecordKind::lossless, "mkv", "matroska"},
                               {RecordKind::shareable, "mp4", "mp4"},
                               {RecordKind::gif, "gif", "gif"},
                               {RecordKind::webp, "webp", "webp"}};

}  // namespace

bool record_kind_from_path(const std::string& path, RecordKind& kind) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || dot == 0 || path[dot - 1] == '/') return false;
    for (const KindInfo& k : kKinds) {
        if (strcasecmp(path.c_str() + dot + 1, k.ext) == 0) {
            kind = k.kind;
            return true;
        }
    }
    return false;
}

std::string progress_line(const std::string& name, double done_s, double expected_s,
                          double left_s) {
    char buf[320];
    if (expected_s > 0) {
        const int percent = int(std::clamp(done_s / expected_s * 100.0, 0.0, 100.0));
        int n = std::snprintf(buf, sizeof buf, "recording %s  %.1f s / %.1f s  %d%%", name.c_str(),
                              done_s, expected_s, percent);
        if (left_s >= 0 && n > 0 && size_t(n) < sizeof buf)
            std::snprintf(buf + n, sizeof buf - size_t(n), "  about %.0f s left",
                          std::ceil(left_s));
    } else {
        std::snprintf(buf, sizeof buf, "recording %s  %.1f s", name.c_str(), done_s);
    }
    return buf;
}

namespace {
OscTicks first_retrace_at(OscTicks t) {
    int64_t n = int64_t(__int128(t) * kRetraceDen / kRetraceNum);
    while (retrace_time(n) < t) n++;
    return retrace_time(n);
}
}  // namespace

struct Recorder::Impl {
    RecordOptions options;
    RecordKind kind = RecordKind::lossless;
    files::OutputFile file;  // written by FFmpeg under its temporary name, put in place when complete
    AVFormatContext* fmt = nullptr;
    AVCodecContext* vctx = nullptr;
    AVCodecContext* actx = nullptr;
    AVStream* vst = nullptr;
    AVStream* ast = nullptr;
    AVFrame* picture = nullptr;  // the encoder's format and size
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* sound = nullptr;
    AVPacket* packet = nullptr;
    bool header_written = false;
    std::atomic<bool> failed = false;  // set once, after `error`
    bool finished = false;
    bool completed = false;
    std::string error;
    std::mutex fail_mutex;

    // The pictures' encoder and the muxer run on a thread of their own, doing the run's
    // work in the order it was handed over (a picture, the sound's packets made before
    // the next one, the end), so the file is the same as if it were written on the run's
    // thread. The run goes on meanwhile, at most kJobsAhead jobs ahead, and encodes the
    // sound itself: that thread has the most to do.
    std::thread worker;
    std::mutex jobs_mutex;
    std::condition_variable job_ready, job_taken;
    std::deque<std::function<void()>> jobs;
    bool no_more_jobs = false;

    // The stretch recorded: from t0 (a retrace) to t1.
    OscTicks t0 = 0, t1 = INT64_MAX;
    int64_t sample0 = 0;  // the chip sample at t0
    AVRational grid{};    // the pictures' time base

    Shown shown;  // what the adapter shows now
    bool have_shown = false;
    bool pending = false;  // `shown` is not yet written
    int64_t pending_pts = 0;
    int64_t last_pts = -1;  // of the last picture handed to the encoding thread
    std::atomic<int64_t> frames = 0;
    Indexed indexed;  // the picture being encoded (encoding thread)
    Indexed filled;  // what the picture buffer was last filled from
    bool filled_valid = false;
    std::array<bool, 200> row_changed{};
    // .mp4: the palette's colours in BT.709 limited range, and the scaling maps.
    std::array<uint8_t, 256> pal_y{}, pal_u{}, pal_v{};
    // Output row y shows source row map_y[y]; source pixel x covers the output samples
    // runs_x[x] (chroma: map_cy, runs_cx).
    struct Run {
        int start = 0, length = 0;
    };
    std::vector<int> map_y, map_cy;
    std::vector<Run> runs_x, runs_cx;

    int64_t chip_samples = 0;  // chip-rate samples placed on the sound track
    // The sound encoder's packets not yet handed to the encoding thread.
    using Packet = std::shared_ptr<AVPacket>;
    std::vector<Packet> packets_ahead;
    int64_t audio_pts = 0;     // encoder-rate samples sent to the encoder
    std::vector<uint8_t> convert_buf;

    bool progress_on = false;
    bool progress_shown = false;
    double wall_start = 0, progress_last_s = 0;
    // Where the pace is measured from: the first progress line (past the set-up).
    double pace_wall = 0, pace_done = 0;
    std::string name;

    ~Impl() {
        stop_worker(true);
        if (!completed) discard();
        if (fmt && fmt->pb && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        avcodec_free_context(&vctx);
        avcodec_free_context(&actx);
        av_frame_free(&picture);
        av_frame_free(&sound);
        av_packet_free(&packet);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
    }

    bool has_audio() const { return kind == RecordKind::lossless || kind == RecordKind::shareable; }

    // Closes and removes the temporary file.
    void discard() {
        if (fmt && fmt->pb && !(fmt->oformat->flags & AVFMT_NOFILE)) avio_closep(&fmt->pb);
        file.discard();
    }

    // On either thread (the run's only while the encoding thread is not running).
    bool fail(const std::string& what, int code = 0) {
        std::lock_guard lock(fail_mutex);
        if (!failed) {
            error =
                "record: \"" + options.path + "\": " + what + (code ? ": " + av_error(code) : "");
            failed = true;
            discard();
        }
        return false;
    }

    // ---- The encoding thread -------------------------------------------------------------
    void start_worker() {
        worker = std::thread([this] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(jobs_mutex);
                    job_ready.wait(lock, [this] { return !jobs.empty() || no_more_jobs; });
                    if (jobs.empty()) return;
                    job = std::move(jobs.front());
                    jobs.pop_front();
                }
                job_taken.notify_one();
                if (!failed) job();
            }
        });
    }

    void post(std::function<void()> job) {
        {
            std::unique_lock lock(jobs_mutex);
            job_taken.wait(lock, [this] { return jobs.size() < kJobsAhead; });
            jobs.push_back(std::move(job));
        }
        job_ready.notify_one();
    }

    // Waits until the thread has done every job handed over (or dropped them when
    // `cancel`), and ends it.
    void stop_worker(bool cancel) {
        if (!worker.joinable()) return;
        {
            std::lock_guard lock(jobs_mutex);
            if (cancel) jobs.clear();
            no_more_jobs = true;
        }
        job_ready.notify_one();
        worker.join();
    }

    // ---- Set-up ------------------------------------------------------------------------
    // Extra encoder options of the benchmarks, "key=value;key=value".
    void apply_codec_options() {
        AVDictionary* d = nullptr;
        if (!options.codec_options.empty() &&
            av_dict_parse_string(&d, options.codec_options.c_str(), "=", ";", 0) >= 0) {
            const AVDictionaryEntry* e = nullptr;
            while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)))
                av_opt_set(vctx, e->key, e->value, AV_OPT_SEARCH_CHILDREN);
        }
        av_dict_free(&d);
    }

    bool open_video() {
        const AVCodec* codec = nullptr;
        std::string lossless_codec = options.codec.empty() ? "libx264rgb" : options.codec;
        switch (kind) {
            case RecordKind::lossless:
                codec = avcodec_find_encoder_by_name(lossless_codec.c_str());
                break;
            case RecordKind::shareable:
                codec = avcodec_find_encoder_by_name("libx264");
                break;
            case RecordKind::gif:
                codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
                break;
            case RecordKind::webp:
                codec = avcodec_find_encoder_by_name("libwebp_anim");
                break;
        }
        if (!codec) return fail("no video encoder in this build's libraries");
        vst = avformat_new_stream(fmt, nullptr);
        vctx = avcodec_alloc_context3(codec);
        if (!vst || !vctx) return fail("out of memory");
        vctx->time_base = grid;
        vctx->framerate = kind == RecordKind::lossless || kind == RecordKind::shareable
                              ? av_inv_q(grid)
                              : AVRational{kClipStepsPerS, 1};
        vctx->sample_aspect_ratio = AVRational{1, 1};
        vctx->thread_count = 2;
        const std::string name = codec->name;
        switch (kind) {
            case RecordKind::lossless:
                vctx->width = 320;
                vctx->height = 200;
                // The CRT's pixels were 1.2 times taller than wide: 5:6.
                vctx->sample_aspect_ratio = AVRational{5, 6};
                if (name == "ffv1") {
                    vctx->pix_fmt = AV_PIX_FMT_BGR0;
                    vctx->gop_size = 1;
                    av_opt_set_int(vctx->priv_data, "level", 3, 0);
                    av_opt_set_int(vctx->priv_data, "slices", 4, 0);
                    av_opt_set_int(vctx->priv_data, "coder", 1, 0);
                    av_opt_set_int(vctx->priv_data, "context", 1, 0);
                } else {
                    // Lossless (qp 0) with prediction from earlier pictures: a picture
                    // that changes a little costs a little. Whole-pixel motion search
                    // (subme 0) finds the moves of flat pictures as well as a finer one,
                    // and whole 16 x 16 blocks predict their flat areas better than
                    // small partitions: both cost far less and the file is smaller.
                    // Arithmetic coding stays on for the size. One thread: the encoder
                    // already runs beside the machine, on the encoding thread.
                    vctx->pix_fmt = AV_PIX_FMT_BGR0;
                    vctx->gop_size = 600;
                    vctx->thread_count = 1;
                    av_opt_set(vctx->priv_data, "preset", "superfast", 0);
                    av_opt_set(vctx->priv_data, "qp", "0", 0);
                    av_opt_set(vctx->priv_data, "x264-params", "subme=0:partitions=none", 0);
                }
                break;
            case RecordKind::shareable:
                vctx->width = kShareWidth;
                vctx->height = kShareHeight;
                vctx->pix_fmt = AV_PIX_FMT_YUV420P;
                vctx->gop_size = 600;
                vctx->colorspace = AVCOL_SPC_BT709;
                vctx->color_primaries = AVCOL_PRI_BT709;
                vctx->color_trc = AVCOL_TRC_BT709;
                vctx->color_range = AVCOL_RANGE_MPEG;
                // Flat areas and hard edges: the fastest analysis (most of a picture is
                // the one before, or one flat colour), no deblocking filter to soften the
                // edges, no adaptive quantization, and arithmetic coding for the size.
                // One thread: the encoder already runs beside the machine, on the
                // encoding thread, and splitting its pictures over threads costs more
                // CPU in all.
                vctx->thread_count = 1;
                av_opt_set(vctx->priv_data, "preset", "ultrafast", 0);
                av_opt_set(vctx->priv_data, "crf", "20", 0);
                av_opt_set(vctx->priv_data, "x264-params", "cabac=1", 0);
                break;
            case RecordKind::gif:
                vctx->width = 320 * kClipScale;
                vctx->height = 200 * kClipScale;
                vctx->pix_fmt = AV_PIX_FMT_PAL8;
                break;
            case RecordKind::webp:
                vctx->width = 320 * kClipScale;
                vctx->height = 200 * kClipScale;
                vctx->pix_fmt = AV_PIX_FMT_BGRA;
                av_opt_set_int(vctx->priv_data, "lossless", 1, 0);
                av_opt_set_int(vctx->priv_data, "quality", 50, 0);
                break;
        }
        apply_codec_options();
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) vctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(vctx, codec, nullptr);
        if (rc < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", rc);
        rc = avcodec_parameters_from_context(vst->codecpar, vctx);
        if (rc < 0) return fail("video stream parameters", rc);
        vst->time_base = vctx->time_base;
        vst->avg_frame_rate = vctx->framerate;
        vst->r_frame_rate = vctx->framerate;
        vst->sample_aspect_ratio = vctx->sample_aspect_ratio;

        picture = av_frame_alloc();
        if (!picture) return fail("out of memory");
        picture->format = vctx->pix_fmt;
        picture->width = vctx->width;
        picture->height = vctx->height;
        if ((rc = av_frame_get_buffer(picture, 0)) < 0) return fail("frame buffer", rc);
        if (kind == RecordKind::shareable) {
            // Nearest neighbour: each output sample takes the source pixel under its
            // centre (chroma samples cover 2 x 2 output pixels).
            auto runs = [](int width) {
                std::vector<Run> r(320);
                for (int x = 0; x < width; x++) {
                    Run& run = r[size_t((2 * x + 1) * 320 / (2 * width))];
                    if (run.length++ == 0) run.start = x;
                }
                return r;
            };
            static_assert(kShareWidth / 320 < 8 && kShareWidth >= 640);  // runs of 1 to 8
            runs_x = runs(kShareWidth);
            runs_cx = runs(kShareWidth / 2);
            for (int y = 0; y < kShareHeight; y++)
                map_y.push_back((2 * y + 1) * 200 / (2 * kShareHeight));
            for (int y = 0; y < kShareHeight / 2; y++)
                map_cy.push_back((y * 2 + 1) * 200 / kShareHeight);
        }
        return true;
    }

    bool open_audio() {
        const AVCodec* codec =
            avcodec_find_encoder(kind == RecordKind::lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
        if (!codec) return fail("no audio encoder in this build's libraries");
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
        actx->time_base = AVRational{1, actx->sample_rate};
        // The fast coder: a quarter of the default's time at this bit rate, and the
        // chip's tones and noise sound the same.
        if (kind != RecordKind::lossless) av_opt_set(actx->priv_data, "aac_coder", "fast", 0);
        if (fmt->oformat->flags & AVFMT_GLOBALHEADER) actx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        int rc = avcodec_open2(actx, codec, nullptr);
        if (rc < 0) return fail(std::string("cannot open the ") + codec->name + " encoder", rc);
        rc = avcodec_parameters_from_context(ast->codecpar, actx);
        if (rc < 0) return fail("audio stream parameters", rc);
        ast->time_base = actx->time_base;

        if (kind == RecordKind::shareable) {
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            rc = swr_alloc_set_opts2(&swr, &mono, actx->sample_fmt, actx->sample_rate, &mono,
                                     AV_SAMPLE_FMT_S16, kChipRateHz, 0, nullptr);
            if (rc < 0 || (rc = swr_init(swr)) < 0) return fail("no resampler", rc);
        }
        fifo = av_audio_fifo_alloc(actx->sample_fmt, 1, 4096);
        sound = av_frame_alloc();
        if (!fifo || !sound) return fail("out of memory");
        return true;
    }

    // A new file beside the target, under a name no other file has.
    bool make_temp() {
        if (!file.open(options.path)) return fail("cannot write: " + file.reason());
        file.release_stream();  // FFmpeg opens it by name
        return true;
    }

    bool open_file(const char* muxer) {
        if (!make_temp()) return false;
        int rc = avformat_alloc_output_context2(&fmt, nullptr, muxer, file.temp_path().c_str());
        if (rc < 0 || !fmt) return fail("cannot make a container", rc);
        if (!open_video() || (has_audio() && !open_audio())) return false;
        packet = av_packet_alloc();
        if (!packet) return fail("out of memory");
        rc = avio_open(&fmt->pb, file.temp_path().c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return fail("cannot write", rc);
        AVDictionary* opts = nullptr;
        if (kind == RecordKind::shareable) av_dict_set(&opts, "movflags", "+faststart", 0);
        if (kind == RecordKind::webp || kind == RecordKind::gif) av_dict_set(&opts, "loop", "0", 0);
        // The last picture is the repeat that ends the clip: one step long.
        if (kind == RecordKind::gif) av_dict_set(&opts, "final_delay", "2", 0);
        rc = avformat_write_header(fmt, &opts);
        av_dict_free(&opts);
        if (rc < 0) return fail("cannot write the header", rc);
        header_written = true;
        return true;
    }

    // ---- Time ----------------------------------------------------------------------------
    // The picture step of virtual time t (rounded to the nearest).
    int64_t grid_pts(OscTicks t) const {
        const __int128 num = __int128(t - t0) * grid.den;
        const __int128 den = __int128(grid.num) * kOscHz;
        return int64_t((num + den / 2) / den);
    }

    // ---- Encoding ----------------------------------------------------------------------
    bool drain(AVCodecContext* ctx, AVStream* st) {
        for (;;) {
            int rc = avcodec_receive_packet(ctx, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) return fail("encoding", rc);
            av_packet_rescale_ts(packet, ctx->time_base, st->time_base);
            packet->stream_index = st->index;
            rc = av_interleaved_write_frame(fmt, packet);
            if (rc < 0) return fail("writing", rc);
        }
    }

    bool encode(AVCodecContext* ctx, AVStream* st, AVFrame* f) {
        const int rc = avcodec_send_frame(ctx, f);
        if (rc < 0) return fail("encoding", rc);
        return drain(ctx, st);
    }

    // The source rows whose output differs from what the picture buffer holds: all of
    // them after a change of colours (or for the first picture), else those whose indexes
    // changed. The buffer keeps its contents between pictures (making it writable copies
    // them), so only these rows are filled again.
    void find_changed_rows() {
        const bool all = !filled_valid || filled.colours != indexed.colours;
        for (size_t y = 0; y < 200; y++) {
            const size_t at = y * 320;
            row_changed[y] =
                all || std::memcmp(filled.index.data() + at, indexed.index.data() + at, 320) != 0;
        }
        filled.colours = indexed.colours;
        std::copy(indexed.index.begin(), indexed.index.end(), filled.index.begin());
        filled_valid = true;
    }

    void fill_bgr0(uint8_t alpha) {
        const int scale = picture->width / 320;
        const uint32_t a = uint32_t(alpha) << 24;
        for (int y = 0; y < picture->height; y++) {
            if (!row_changed[size_t(y / scale)]) continue;
            uint32_t* row = reinterpret_cast<uint32_t*>(picture->data[0] +
                                                        size_t(y) * size_t(picture->linesize[0]));
            const uint8_t* src = indexed.index.data() + (y / scale) * 320;
            // bgr0 / bgra in memory: B, G, R, A (a little-endian 0xAARRGGBB).
            for (int x = 0; x < 320; x++) {
                const uint32_t c = indexed.colours[src[x]] | a;
                for (int k = 0; k < scale; k++) *row++ = c;
            }
        }
    }

    void fill_pal8() {
        for (int y = 0; y < picture->height; y++) {
            uint8_t* row = picture->data[0] + size_t(y) * size_t(picture->linesize[0]);
            const uint8_t* src = indexed.index.data() + (y / kClipScale) * 320;
            for (int x = 0; x < picture->width; x++) row[x] = src[x / kClipScale];
        }
        uint32_t* pal = reinterpret_cast<uint32_t*>(picture->data[1]);
        for (int i = 0; i < 256; i++) pal[i] = 0xFF000000u | indexed.colours[size_t(i)];
    }

    // The output samples of one source row: each source pixel's value over its run (runs
    // of at most 8, in order), written 8 bytes at a time, the next run overwriting the
    // excess; the runs within 8 bytes of the row's end one byte at a time.
    static void expand_row(uint8_t* row, const uint8_t* src, const std::array<uint8_t, 256>& lut,
                           const std::vector<Run>& runs, size_t width) {
        size_t sx = 0;
        for (; sx < runs.size() && size_t(runs[sx].start) + 8 <= width; sx++) {
            const uint64_t v = lut[src[sx]] * 0x0101010101010101ull;
            std::memcpy(row + runs[sx].start, &v, 8);
        }
        for (; sx < runs.size(); sx++)
            std::memset(row + runs[sx].start, lut[src[sx]], size_t(runs[sx].length));
    }

    void fill_yuv420() {
        if (!filled_valid || filled.colours != indexed.colours) {
            for (int i = 0; i < 256; i++) {
                const double r = (indexed.colours[size_t(i)] >> 16) & 255,
                             g = (indexed.colours[size_t(i)] >> 8) & 255,
                             b = indexed.colours[size_t(i)] & 255;
                const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                pal_y[size_t(i)] = uint8_t(std::lround(16 + y * 219.0 / 255.0));
                pal_u[size_t(i)] = uint8_t(std::lround(128 + (b - y) / 1.8556 * 224.0 / 255.0));
                pal_v[size_t(i)] = uint8_t(std::lround(128 + (r - y) / 1.5748 * 224.0 / 255.0));
            }
        }
        find_changed_rows();
        auto plane = [&](int p, const std::array<uint8_t, 256>& lut, const std::vector<Run>& runs,
                         const std::vector<int>& my) {
            uint8_t* base = picture->data[p];
            const size_t stride = size_t(picture->linesize[p]);
            const size_t width = size_t(runs.back().start + runs.back().length);
            for (size_t y = 0; y < my.size(); y++) {
                if (!row_changed[size_t(my[y])]) continue;
                uint8_t* row = base + y * stride;
                if (y > 0 && my[y] == my[y - 1])
                    std::memcpy(row, row - stride, width);
                else
                    expand_row(row, indexed.index.data() + my[y] * 320, lut, runs, width);
            }
        };
        plane(0, pal_y, runs_x, map_y);
        plane(1, pal_u, runs_cx, map_cy);
        plane(2, pal_v, runs_cx, map_cy);
    }

    // Encodes the picture shown now at `pts`.
    // Hands the picture shown now to the encoding thread, at `pts`.
    void write_shown(int64_t pts) {
        hand_over_sound();  // the sound made before this picture goes first
        auto job = std::make_shared<Indexed>();
        shown.to_indexed(*job);
        last_pts = pts;
        post([this, job, pts] { encode_picture(*job, pts); });
    }

    // Encoding thread: one picture.
    void encode_picture(Indexed& next, int64_t pts) {
        int rc = av_frame_make_writable(picture);
        if (rc < 0) {
            fail("frame buffer", rc);
            return;
        }
        std::swap(indexed, next);
        switch (kind) {
            case RecordKind::lossless:
                find_changed_rows();
                fill_bgr0(0);
                break;
            case RecordKind::shareable:
                fill_yuv420();
                break;
            case RecordKind::gif:
                fill_pal8();
                break;
            case RecordKind::webp:
                find_changed_rows();
                fill_bgr0(0xFF);
                break;
        }
        picture->pts = pts;
        if (encode(vctx, vst, picture)) frames++;
    }

    void flush_pending() {
        if (!pending || failed) return;
        pending = false;
        write_shown(pending_pts);
    }

    // A failure on the run's thread, reported by the encoding thread in its turn (which
    // alone closes the file).
    void fail_later(const char* what, int code) {
        post([this, what, code] { fail(what, code); });
    }

    // The sound encoder runs on the run's thread (beside the pictures' encoder); its
    // packets go to the encoding thread to be written, in order.
    void encode_sound_frame(AVFrame* f) {
        int rc = avcodec_send_frame(actx, f);
        if (rc < 0) return fail_later("encoding", rc);
        for (;;) {
            Packet p(av_packet_alloc(), [](AVPacket* x) { av_packet_free(&x); });
            if (!p) return fail_later("out of memory", 0);
            rc = avcodec_receive_packet(actx, p.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc < 0) return fail_later("encoding", rc);
            av_packet_rescale_ts(p.get(), actx->time_base, ast->time_base);
            p->stream_index = ast->index;
            packets_ahead.push_back(std::move(p));
        }
    }

    void hand_over_sound() {
        if (packets_ahead.empty()) return;
        post([this, packets = std::move(packets_ahead)] {
            for (const Packet& p : packets) {
                const int rc = av_interleaved_write_frame(fmt, p.get());
                if (rc < 0) {
                    fail("writing", rc);
                    return;
                }
            }
        });
        packets_ahead = {};
    }

    // Sends whole encoder frames from the queue (all that is left when `last`).
    void encode_sound(bool last) {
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
            if (rc < 0) return fail_later("frame buffer", rc);
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n);
            sound->pts = audio_pts;
            audio_pts += n;
            encode_sound_frame(sound);
        }
        if (packets_ahead.size() >= kPacketBatch) hand_over_sound();
    }

    // Chip-rate samples onto the sound track (nullptr: silence).
    void add_samples(const int16_t* samples, int64_t count) {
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
            if (got < 0) return fail_later("resampling", got);
            void* planes[1] = {convert_buf.data()};
            av_audio_fifo_write(fifo, planes, got);
        }
        encode_sound(false);
    }

    // Silence on the sound track up to chip sample `due` (absolute).
    void fill_sound_to(int64_t due) {
        if (!has_audio()) return;
        if (due - sample0 > chip_samples) add_samples(nullptr, due - sample0 - chip_samples);
    }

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

    // Writes out everything up to virtual time `end` and puts the file in place.
    void finish(OscTicks end) {
        if (finished) return;
        finished = true;
        if (!failed && !have_shown) {
            // A run that ended before its first retrace: one black picture, so that the
            // file still has its pictures.
            const std::vector<uint8_t> black(64000, 0), dac(768, 0);
            Frame f;
            f.mode = 0x13;
            f.pixels = black.data();
            f.dac = dac.data();
            shown.take(f);
            have_shown = pending = true;
            pending_pts = 0;
        }
        flush_pending();
        // The last picture again just before the end, so that it lasts until then
        // (repeating a picture costs next to nothing).
        const int64_t end_pts = std::max<int64_t>(grid_pts(std::max(end, t0)), 1);
        if (!failed && end_pts - 1 > last_pts) write_shown(end_pts - 1);
        if (!failed && has_audio()) {
            fill_sound_to(end / kOscPerFmSample);
            flush_resampler();
            if (audio_pts == 0 && av_audio_fifo_size(fifo) == 0) {
                // One sample, so that the sound stream is never empty.
                uint8_t zero[8] = {};
                void* planes[1] = {zero};
                av_audio_fifo_write(fifo, planes, 1);
            }
            encode_sound(true);
            hand_over_sound();
        }
        if (!failed) post([this] { encode(vctx, vst, nullptr); });
        if (!failed && has_audio()) {
            encode_sound_frame(nullptr);
            hand_over_sound();
        }
        if (!failed) post([this] { finish_file(); });
        stop_worker(false);
        if (!failed) {
            if (!file.commit())
                fail("cannot write: " + file.reason());
            else
                completed = true;
        }
        show_progress(end, true);
    }

    // Encoding thread: the trailer, the file closed.
    void finish_file() {
        if (!failed) {
            const int rc = av_write_trailer(fmt);
            if (rc < 0) fail("finishing", rc);
        }
        if (!failed) {
            const int rc = avio_closep(&fmt->pb);
            if (rc < 0) fail("finishing", rc);
        }
    }

    void show_progress(OscTicks t, bool final) {
        if (progress_on && failed) {  // the failure's message comes on a line of its own
            if (progress_shown) std::fprintf(stderr, "\n");
            progress_on = false;
        }
        if (!progress_on) return;
        const double done = seconds_from_osc(std::max<OscTicks>(t - t0, 0));
        const double now = wall_s();
        if (!final) {
            if (now - wall_start < kProgressAfterWallS || now - progress_last_s < 0.25) return;
            progress_last_s = now;
        } else if (!progress_shown) {
            return;
        }
        if (!progress_shown) pace_wall = now, pace_done = done;
        progress_shown = true;
        double expected = options.expected_s;
        if (options.to_s > 0)
            expected = seconds_from_osc(t1 - t0);
        else if (expected > 0)
            expected = std::max(0.0, expected - seconds_from_osc(t0));
        // Time left at the pace since the first line (once it has been measured a while).
        double left = -1;
        if (!final && expected > 0 && now - pace_wall >= 0.5 && done > pace_done)
            left = std::max(0.0, (now - pace_wall) * (expected - done) / (done - pace_done));
        std::fprintf(stderr, "\r%s\033[K%s", progress_line(name, done, expected, left).c_str(),
                     final ? "\n" : "");
        std::fflush(stderr);
    }
};

std::unique_ptr<Recorder> Recorder::open(const RecordOptions& options, std::string& error) {
    if (!lazy::open({lazy::Lib::avformat, lazy::Lib::avcodec, lazy::Lib::avutil, lazy::Lib::swscale,
                    lazy::Lib::swresample}, error)) {
        error = "record: " + error;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    // The libraries' notes (encoder settings, muxer passes) would mix with the progress
    // line; errors come through our own messages.
    av_log_set_level(AV_LOG_ERROR);
    if (!record_kind_from_path(options.path, impl->kind)) {
        error = "record: \"" + options.path + "\" must end in .mkv (lossless), .mp4, .gif or .webp";
        return nullptr;
    }
    const char* muxer = "";
    for (const KindInfo& k : kKinds)
        if (k.kind == impl->kind) muxer = k.muxer;
    Impl& r = *impl;
    // The first retrace at or after from_s starts the file.
    if (options.from_s > 0) r.t0 = first_retrace_at(osc_from_seconds(options.from_s));
    if (options.to_s > 0) r.t1 = std::max(osc_from_seconds(options.to_s), r.t0 + 1);
    r.sample0 = r.t0 / kOscPerFmSample;
    r.grid = r.kind == RecordKind::gif || r.kind == RecordKind::webp
                 ? AVRational{1, kClipStepsPerS}
                 : AVRational{int(800 * 449), 25'175'000};
    av_reduce(&r.grid.num, &r.grid.den, r.grid.num, r.grid.den, INT32_MAX);
    r.name = base_name(options.path);
    r.progress_on = options.progress && isatty(fileno(stderr));
    r.wall_start = wall_s();
    if (!r.open_file(muxer)) {
        error = r.error;
        return nullptr;
    }
    r.start_worker();
    return std::unique_ptr<Recorder>(new Recorder(std::move(impl)));
}

Recorder::Recorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Recorder::~Recorder() = default;

void Recorder::on_start(Machine& machine) {
    // A run seen from a later moment: the file starts at its first retrace shown, with
    // the first sample shown (none of an earlier time reaches the outputs).
    Impl& r = *impl_;
    if (r.frames > 0 || r.chip_samples > 0) return;
    const OscTicks until = machine.outputs().until();
    if (until > 0) r.t1 = std::min(r.t1, std::max(until, r.t0 + 1));
    const OscTicks start = machine.outputs().start();
    if (start <= r.t0) return;
    r.t0 = std::min(first_retrace_at(start), r.t1 - 1);
    r.sample0 = (r.t0 + kOscPerFmSample - 1) / kOscPerFmSample;
}

void Recorder::on_frame(const Frame& frame) {
    Impl& r = *impl_;
    if (r.failed || r.finished) return;
    if (frame.time >= r.t1) {
        r.finish(r.t1);
        if (r.options.on_complete) r.options.on_complete();
        return;
    }
    // Sound that has not come by now will not: fill in silence, with some slack.
    r.fill_sound_to(frame.time / kOscPerFmSample - kAudioSlack);
    if (r.have_shown && r.shown.same_as(frame)) {
        r.show_progress(frame.time, false);
        return;
    }
    // Before the stretch recorded, the picture is only remembered; the first one
    // recorded also stands for the moments before it, from the start of the file.
    const int64_t pts = frame.time < r.t0 ? 0 : r.grid_pts(frame.time);
    if (r.pending && pts > r.pending_pts) r.flush_pending();
    r.shown.take(frame);
    r.have_shown = true;
    r.pending = true;
    r.pending_pts = std::max<int64_t>(r.last_pts < 0 ? 0 : pts, r.last_pts + 1);
    r.show_progress(frame.time, false);
}

void Recorder::on_audio(const int16_t* samples, size_t count, OscTicks end_time) {
    Impl& r = *impl_;
    if (r.failed || r.finished || count == 0 || !r.has_audio()) return;
    // Place the block by its virtual time: fill a gap before it with silence, and skip
    // what overlaps sound already placed (or lies before the stretch recorded).
    // The block's last sample is the last one of a time before end_time (sample k lies at
    // k * kOscPerFmSample), so the block ends at sample ceil(end_time / kOscPerFmSample).
    const auto samples_before = [](OscTicks t) {
        return int64_t((t + kOscPerFmSample - 1) / kOscPerFmSample);
    };
    int64_t start = samples_before(end_time) - int64_t(count) - r.sample0;
    int64_t end = samples_before(std::min(end_time, r.t1)) - r.sample0;
    int64_t skip = 0;
    if (start > r.chip_samples)
        r.add_samples(nullptr, start - r.chip_samples);
    else
        skip = std::min<int64_t>(int64_t(count), r.chip_samples - start);
    const int64_t take = std::min<int64_t>(int64_t(count) - skip, end - (start + skip));
    if (take > 0) r.add_samples(samples + skip, take);
}

void Recorder::on_end(OscTicks end_time) {
    impl_->finish(std::min(end_time, impl_->t1));
}

bool Recorder::ok() const {
    return !impl_->failed;
}
const std::string& Recorder::error() const {
    return impl_->error;
}
bool Recorder::complete() const {
    return impl_->completed;
}
int64_t Recorder::frames_written() const {
    return impl_->frames;
}
int64_t Recorder::chip_samples_written() const {
    return impl_->chip_samples;
}

}  // namespace platform::host
