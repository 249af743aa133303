// Recordings read back with the libraries that wrote them: every picture of a lossless
// file equals what the adapter showed at that time and the sound equals the source's;
// the other formats keep their sizes, colours, timing and looping; clips, failures and
// partial names.
#include "host/record/recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "host/record/readback.h"
#include "platform/pc.h"
#include "outputs/png.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/tone_source.h"

namespace {

using platform::host::Readback;
using platform::host::RecordKind;

// ---- The program recorded -------------------------------------------------------------
// 40 x 40 blocks over the top 160 rows and a one-pixel diagonal pattern below, both
// changing colours every 50 ms (255 colours in all), and a white screen from 1.0 s to
// 1.2 s, while the test's tone sounds. It ends at 2.0 s.
constexpr double kLengthS = 2.0, kFlashFromS = 1.0, kFlashToS = 1.2;

bool in_flash(double t) {
    return t >= kFlashFromS && t < kFlashToS;
}

uint8_t palette_component(int i, int c) {
    const int v[3] = {i & 63, (i * 5 + 20) & 63, (255 - i) & 63};
    return uint8_t(v[c]);
}

uint8_t pattern(int step, int x, int y) {
    if (y < 160) return uint8_t((x / 40 + (y / 40) * 8 + step * 3) % 255);
    return uint8_t((x + y + step * 7) % 255);
}

int pattern_program() {
    set_video_mode(0x13);
    outportb(0x3C8, 0);
    for (int i = 0; i < 255; i++)
        for (int c = 0; c < 3; c++) outportb(0x3C9, palette_component(i, c));
    for (int c = 0; c < 3; c++) outportb(0x3C9, 63);  // 255: white
    platform::Machine& m = platform::machine();
    int shown = -1;
    for (int ms = 0; ms < int(kLengthS * 1000); ms++) {
        m.advance_to(platform::osc_from_ms(ms));
        const int step = in_flash(ms / 1000.0) ? 1000 : ms / 50;
        if (step == shown) continue;
        shown = step;
        uint8_t* s = screen_memory();
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) s[y * 320 + x] = step == 1000 ? 255 : pattern(step, x, y);
    }
    m.advance_to(platform::osc_from_seconds(kLengthS));
    return 0;
}

const double kFrameS = 359200.0 / 25175000.0;

// What the adapter shows at every retrace (the snapshot of that moment), as RGB.
class Shown : public platform::FrameSink {
  public:
    void on_frame(const platform::Frame& f) override { rgb[f.index] = platform::frame_to_rgb(f); }
    // The picture shown at virtual second t: that of the last retrace at or before it
    // (the first retrace's before it). Files keep times to the millisecond: retrace(t)
    // is the nearest retrace's time.
    static double retrace(double t) { return std::round(t / kFrameS) * kFrameS; }
    const std::vector<uint8_t>& at(double t) const {
        auto it = rgb.upper_bound(int64_t(std::floor(t / kFrameS + 1e-3)));
        return it == rgb.begin() ? it->second : std::prev(it)->second;
    }
    std::map<int64_t, std::vector<uint8_t>> rgb;
};

platform::host::RecordOptions quiet(const std::string& path) {
    platform::host::RecordOptions o;
    o.path = path;
    o.progress = false;
    return o;
}

class RecorderTest : public testsupport::PcTest {
  protected:
    // Runs the program into a recording (and records what the adapter showed); returns
    // the virtual end time.
    double record(const std::string& file, bool with_sound, double from_s = 0, double to_s = 0,
                  int (*program)() = &pattern_program) {
        platform::Machine& m = boot();
        tone_.reset();
        if (with_sound) tone_ = std::make_unique<testsupport::ToneSource>(m, 1000, 8000, &in_flash);
        shown_ = Shown();
        m.outputs().add(&shown_);
        std::string error;
        platform::host::RecordOptions o;
        o.path = file;
        o.progress = false;
        o.from_s = from_s;
        o.to_s = to_s;
        o.on_complete = [&m] { m.request_exit(0); };
        auto rec = platform::host::Recorder::open(o, error);
        EXPECT_TRUE(rec) << error;
        if (!rec) return 0;
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        EXPECT_EQ(run(program), 0);
        EXPECT_TRUE(rec->ok()) << rec->error();
        EXPECT_TRUE(rec->complete());
        frames_ = rec->frames_written();
        return platform::seconds_from_osc(m.now());
    }
    Readback read(const std::string& file, int w = 0, int h = 0) {
        Readback r;
        std::string error;
        EXPECT_TRUE(platform::host::read_recording(file, r, error, w, h)) << error;
        return r;
    }
    std::unique_ptr<testsupport::ToneSource> tone_;
    Shown shown_;
    int64_t frames_ = 0;
};

// The lossless file: only changed pictures, each equal to what the adapter showed over
// the whole stretch it stands for; the sound sample for sample the source's.
TEST_F(RecorderTest, LosslessFileIsExactInPicturesTimesAndSound) {
    const std::string file = dir() + "/exact.mkv";
    const double end_s = record(file, true);
    ASSERT_FALSE(HasFailure());
    const Readback r = read(file);
    EXPECT_EQ(r.video_codec, "h264");
    EXPECT_EQ(r.width, 320);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(r.audio_codec, "flac");
    EXPECT_EQ(r.sample_rate, 49716);
    // 40 steps of 50 ms and the flash: far fewer pictures than the 140 retraces.
    ASSERT_EQ(int64_t(r.pictures.size()), frames_);
    EXPECT_LT(r.pictures.size(), 60u);
    EXPECT_NEAR(r.pictures.front().time_s, 0, 1e-9);
    EXPECT_NEAR(r.video_end_s, end_s, kFrameS);
    for (size_t i = 0; i < r.pictures.size(); i++) {
        const double from = Shown::retrace(r.pictures[i].time_s);
        const double to =
            i + 1 < r.pictures.size() ? Shown::retrace(r.pictures[i + 1].time_s) : end_s;
        for (double t = from; t < to - 1e-6; t += kFrameS)
            ASSERT_TRUE(r.pictures[i].rgb == shown_.at(t))
                << "picture " << i << " at " << t << " s";
    }
    ASSERT_NEAR(double(r.sound.size()) / 49716, end_s, kFrameS);
    for (size_t i = 0; i < r.sound.size(); i++)
        ASSERT_EQ(r.sound[i], tone_->sample(i)) << "sample " << i;
}

// The formats to share: sizes, codecs, colours near the palette's, the white picture and
// the tone in step, and the length of both streams.
TEST_F(RecorderTest, ShareableFormatsKeepColoursAndTiming) {
    struct Format {
        const char* ext;
        const char* video_codec;
        int width, height;
        const char* audio_codec;
        int rate_hz;
        int tolerance;         // colour difference allowed
        double step_s;         // time step of the pictures
        double shown_after_s;  // a picture shows the adapter's this long after its time
    };
    const Format formats[] = {
        {"mp4", "h264", 1440, 1080, "aac", 48000, 8, kFrameS, 0},
        {"gif", "gif", 640, 400, "", 0, 0, 0.02, 0.0099},  // the newest of each 20 ms
    };
    for (const Format& f : formats) {
        const std::string file = dir() + "/run." + f.ext;
        const double end_s = record(file, true);
        ASSERT_FALSE(HasFailure()) << f.ext;
        const Readback r = read(file, 320, 200);
        EXPECT_EQ(r.video_codec, f.video_codec) << f.ext;
        EXPECT_EQ(r.width, f.width) << f.ext;
        EXPECT_EQ(r.height, f.height) << f.ext;
        EXPECT_EQ(r.audio_codec, f.audio_codec) << f.ext;
        EXPECT_EQ(r.sample_rate, f.rate_hz) << f.ext;
        EXPECT_NEAR(r.video_end_s, end_s, f.step_s) << f.ext;
        ASSERT_GE(r.pictures.size(), 30u) << f.ext;
        EXPECT_LT(r.pictures.size(), 60u) << f.ext;

        // Every picture against the adapter's at its time, at the centres of blocks and
        // on the one-pixel pattern (sharp scaling keeps each pixel's colour).
        int first_white = -1, last_white = -1;
        for (size_t i = 0; i < r.pictures.size(); i++) {
            const double t = r.pictures[i].time_s;
            const std::vector<uint8_t>& want =
                shown_.at(f.shown_after_s > 0 ? t + f.shown_after_s : Shown::retrace(t));
            for (auto [x, y] : {std::pair{20, 20}, {140, 60}, {260, 100}, {300, 140}, {100, 180}}) {
                if (y >= 160 && f.tolerance > 0) continue;  // lossy: one-pixel lines blur
                for (int c = 0; c < 3; c++) {
                    const size_t o = (size_t(y) * 320 + x) * 3 + size_t(c);
                    ASSERT_NEAR(r.pictures[i].rgb[o], want[o], f.tolerance)
                        << f.ext << " picture " << i << " at " << x << "," << y;
                }
            }
            const uint8_t* c = r.pictures[i].rgb.data() + (100 * 320 + 160) * 3;
            if (c[0] > 240 && c[1] > 240 && c[2] > 240) {
                if (first_white < 0) first_white = int(i);
                last_white = int(i);
            }
        }
        ASSERT_GE(first_white, 0) << f.ext;
        // The picture appears at the first retrace after the flash starts, at the step
        // nearest to it.
        EXPECT_NEAR(r.pictures[size_t(first_white)].time_s, kFlashFromS, f.step_s + 0.005) << f.ext;
        EXPECT_NEAR(r.pictures[size_t(last_white) + 1].time_s, kFlashToS, f.step_s + 0.005)
            << f.ext;
        if (!f.rate_hz) continue;
        int first_loud = -1, last_loud = -1;
        for (size_t i = 0; i < r.sound.size(); i++) {
            if (std::abs(r.sound[i]) > 4000) {
                if (first_loud < 0) first_loud = int(i);
                last_loud = int(i);
            }
        }
        EXPECT_NEAR(double(first_loud) / f.rate_hz, kFlashFromS, 0.002) << f.ext;
        EXPECT_NEAR(double(last_loud) / f.rate_hz, kFlashToS, 0.002) << f.ext;
        EXPECT_NEAR(double(r.sound.size()) / f.rate_hz, end_s, kFrameS) << f.ext;
    }
}

// A band of white 19 rows high that moves down 7 rows every 50 ms over a still picture
// of 40 x 40 blocks, the palette unchanged: most pictures differ from the one before in
// a few rows only. It ends at 1.5 s, the band gone past the bottom.
int band_program() {
    set_video_mode(0x13);
    outportb(0x3C8, 0);
    for (int i = 0; i < 255; i++)
        for (int c = 0; c < 3; c++) outportb(0x3C9, palette_component(i, c));
    for (int c = 0; c < 3; c++) outportb(0x3C9, 63);
    platform::Machine& m = platform::machine();
    for (int step = 0; step < 30; step++) {
        uint8_t* s = screen_memory();
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++)
                s[y * 320 + x] = y >= step * 7 + 3 && y < step * 7 + 22
                                     ? 255
                                     : uint8_t((x / 40 + (y / 40) * 8) % 255);
        m.advance_to(platform::osc_from_ms(50 * (step + 1)));
    }
    return 0;
}

// Pictures that change in a few rows: every picture of the lossless file is the
// adapter's; every one of the MP4's is, within its tolerance, wherever a pixel's
// neighbours have its colour (edges blur).
TEST_F(RecorderTest, PicturesChangingInFewRowsStayWhole) {
    for (const char* ext : {"mkv", "mp4"}) {
        const bool lossless = std::string(ext) == "mkv";
        const std::string file = dir() + "/band." + ext;
        record(file, false, 0, 0, &band_program);
        ASSERT_FALSE(HasFailure()) << ext;
        const Readback r = read(file, 320, 200);
        ASSERT_GE(r.pictures.size(), 20u) << ext;
        for (size_t i = 0; i < r.pictures.size(); i++) {
            const std::vector<uint8_t>& want = shown_.at(Shown::retrace(r.pictures[i].time_s));
            const std::vector<uint8_t>& got = r.pictures[i].rgb;
            if (lossless) {
                ASSERT_TRUE(got == want) << ext << " picture " << i;
                continue;
            }
            auto same_around = [&](int x, int y) {
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++) {
                        const int nx = std::clamp(x + dx, 0, 319), ny = std::clamp(y + dy, 0, 199);
                        if (std::memcmp(&want[(size_t(ny) * 320 + size_t(nx)) * 3],
                                        &want[(size_t(y) * 320 + size_t(x)) * 3], 3) != 0)
                            return false;
                    }
                return true;
            };
            for (int y = 1; y < 200; y += 3)
                for (int x = 2; x < 320; x += 5) {
                    if (!same_around(x, y)) continue;
                    for (int c = 0; c < 3; c++) {
                        const size_t o = (size_t(y) * 320 + size_t(x)) * 3 + size_t(c);
                        ASSERT_NEAR(got[o], want[o], 8)
                            << ext << " picture " << i << " at " << x << "," << y;
                    }
                }
        }
    }
}

// An animated WebP: the canvas, endless looping, lossless frames, and frame durations
// that add up to the run.
TEST_F(RecorderTest, WebpClipLoopsLosslessly) {
    const std::string file = dir() + "/run.webp";
    const double end_s = record(file, false);
    ASSERT_FALSE(HasFailure());
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
    auto u16 = [&](size_t o) { return unsigned(b[o] | b[o + 1] << 8); };
    auto u24 = [&](size_t o) { return unsigned(b[o] | b[o + 1] << 8 | b[o + 2] << 16); };
    auto u32 = [&](size_t o) { return u24(o) | unsigned(b[o + 3]) << 24; };
    ASSERT_GE(b.size(), 30u);
    ASSERT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    ASSERT_EQ(std::string(b.begin() + 8, b.begin() + 12), "WEBP");
    std::map<std::string, int> chunks;
    int lossless = 0, frames = 0, loops = -1;
    double duration_s = 0;
    for (size_t o = 12; o + 8 <= b.size();) {
        const std::string id(b.begin() + long(o), b.begin() + long(o) + 4);
        const size_t size = u32(o + 4);
        ASSERT_LE(o + 8 + size, b.size()) << id;
        chunks[id]++;
        if (id == "VP8X") {
            EXPECT_TRUE(b[o + 8] & 0x02) << "animation flag";
            EXPECT_EQ(u24(o + 12) + 1, 640u);
            EXPECT_EQ(u24(o + 15) + 1, 400u);
        } else if (id == "ANIM") {
            loops = int(u16(o + 12));
        } else if (id == "ANMF") {
            frames++;
            duration_s += u24(o + 8 + 12) / 1000.0;
            lossless += std::string(b.begin() + long(o) + 24, b.begin() + long(o) + 28) == "VP8L";
        }
        o += 8 + size + (size & 1);
    }
    EXPECT_EQ(loops, 0);  // endless
    EXPECT_GE(frames, 30);
    EXPECT_LT(frames, 60);
    EXPECT_EQ(lossless, frames);
    EXPECT_NEAR(duration_s, end_s, 0.05);  // the encoder sets the last frame's length
}

// A clip: the file starts at the first retrace of the stretch with the picture of that
// moment and the sound of that sample, ends at its end, and ends the run there.
TEST_F(RecorderTest, ClipHoldsOnlyItsStretch) {
    const std::string file = dir() + "/clip.mkv";
    const double end_s = record(file, true, 0.5, 1.5);
    ASSERT_FALSE(HasFailure());
    EXPECT_LT(end_s, 1.6);  // the run ended with the clip
    const Readback r = read(file);
    const int64_t first = int64_t(std::ceil(0.5 / kFrameS));
    const double t0 = platform::seconds_from_osc(platform::retrace_time(first));
    EXPECT_NEAR(r.video_end_s, 1.5 - t0, kFrameS);
    ASSERT_GE(r.pictures.size(), 2u);
    for (size_t i = 0; i < r.pictures.size(); i++)
        EXPECT_TRUE(r.pictures[i].rgb == shown_.at(t0 + Shown::retrace(r.pictures[i].time_s)))
            << "picture " << i;
    const int64_t sample0 = platform::retrace_time(first) / platform::kOscPerFmSample;
    EXPECT_NEAR(double(r.sound.size()) / 49716, 1.5 - t0, 0.001);
    for (size_t i = 0; i < r.sound.size(); i++)
        ASSERT_EQ(r.sound[i], tone_->sample(uint64_t(sample0) + i)) << "sample " << i;
}

// Without any sound (no card), the sound track is silence of the run's length.
TEST_F(RecorderTest, SilentRunsStillHaveAFullSoundTrack) {
    for (const char* ext : {"mkv", "mp4"}) {
        const std::string file = dir() + "/quiet." + ext;
        const double end_s = record(file, false);
        ASSERT_FALSE(HasFailure()) << ext;
        const Readback r = read(file);
        EXPECT_NEAR(r.audio_end_s, end_s, kFrameS) << ext;
        EXPECT_NEAR(double(r.sound.size()) / r.sample_rate, end_s, kFrameS) << ext;
        int peak = 0;
        for (int16_t v : r.sound) peak = std::max(peak, std::abs(int(v)));
        EXPECT_EQ(peak, 0) << ext;
    }
}

int no_time_program() {
    return 0;
}

// A recorder dropped before the run ends (the run failed or was stopped): the work it
// was handed is abandoned, nothing is left under the name or beside it.
TEST_F(RecorderTest, DroppedBeforeTheEndLeavesNoFile) {
    for (const char* ext : {"mkv", "mp4"}) {
        const std::string file = dir() + "/dropped." + ext;
        {
            platform::Machine& m = boot();
            testsupport::ToneSource tone(m, 1000);
            std::string error;
            auto rec = platform::host::Recorder::open(quiet(file), error);
            ASSERT_TRUE(rec) << error;
            m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
            m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
            set_video_mode(0x13);
            uint8_t* s = screen_memory();
            for (int step = 0; step < 20; step++) {
                std::fill(s, s + 64000, uint8_t(step * 13));
                m.advance_to(platform::osc_from_ms(20 * (step + 1)));
            }
            m.outputs().remove(rec.get());
            EXPECT_TRUE(rec->ok()) << rec->error();
            EXPECT_FALSE(rec->complete());
        }
        EXPECT_FALSE(std::filesystem::exists(file)) << ext;
        for (const auto& e : std::filesystem::directory_iterator(dir()))
            EXPECT_EQ(e.path().filename().string().find("dropped"), std::string::npos)
                << e.path();
    }
}

// A program that ends before the first retrace still leaves a file with its streams.
TEST_F(RecorderTest, RunEndingBeforeTheFirstRetrace) {
    for (const char* ext : {"mkv", "mp4", "gif", "webp"}) {
        const std::string file = dir() + "/empty." + ext;
        platform::Machine& m = boot();
        std::string error;
        auto rec = platform::host::Recorder::open(quiet(file), error);
        ASSERT_TRUE(rec) << error;
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        m.advance(platform::osc_from_ms(5));
        EXPECT_EQ(run(&no_time_program), 0);
        EXPECT_TRUE(rec->ok()) << ext << ": " << rec->error();
        EXPECT_GE(rec->frames_written(), 1) << ext;
        EXPECT_TRUE(std::filesystem::exists(file)) << ext;
        if (std::string(ext) == "webp") continue;  // the libraries read only still WebP
        const Readback r = read(file);
        EXPECT_FALSE(r.video_codec.empty()) << ext;
        EXPECT_GE(r.pictures.size(), 1u) << ext;
    }
}

// A disk that fills up: the recording fails naming the file, leaves no file under the
// target's name (an older file there stays as it was) and no partial file beside it.
TEST_F(RecorderTest, FullDiskLeavesNoFile) {
    const std::string file = dir() + "/full.mkv";
    { std::ofstream(file) << "older"; }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writes past 16 KiB fail as on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        platform::Machine& m = boot();
        testsupport::ToneSource tone(m, 1000);
        std::string error;
        auto rec = platform::host::Recorder::open(quiet(file), error);
        if (!rec) _exit(20);
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        run(&pattern_program);
        const bool named = rec->error().find(file) != std::string::npos;
        _exit(rec->ok() ? 21 : rec->complete() ? 22 : named ? 0 : 23);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "older");
    for (const auto& e : std::filesystem::directory_iterator(dir()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST(RecorderNames, KindsClipsAndProgress) {
    struct Row {
        const char* path;
        bool ok;
        RecordKind kind;
    };
    const Row rows[] = {
        {"out/ending.mkv", true, RecordKind::lossless}, {"ENDING.MP4", true, RecordKind::shareable},
        {"scene.gif", true, RecordKind::gif},           {"scene.WebP", true, RecordKind::webp},
        {"ending.avi", false, RecordKind::lossless},    {"mkv", false, RecordKind::lossless},
        {"out/.mkv", false, RecordKind::lossless}};
    for (const Row& r : rows) {
        RecordKind k = RecordKind::lossless;
        EXPECT_EQ(platform::host::record_kind_from_path(r.path, k), r.ok) << r.path;
        if (r.ok) {
            EXPECT_EQ(k, r.kind) << r.path;
        }
    }
    std::string error;
    EXPECT_FALSE(platform::host::Recorder::open(quiet("ending.avi"), error));
    EXPECT_NE(error.find(".mkv"), std::string::npos) << error;
    EXPECT_FALSE(platform::host::Recorder::open(quiet("/nonexistent-dir/ending.mkv"), error));
    EXPECT_NE(error.find("/nonexistent-dir/ending.mkv"), std::string::npos) << error;
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;

    using platform::host::progress_line;
    EXPECT_EQ(progress_line("a.mkv", 12.34, 90), "recording a.mkv  12.3 s / 90.0 s  13%");
    EXPECT_EQ(progress_line("a.mkv", 30, 90, 3.2),
              "recording a.mkv  30.0 s / 90.0 s  33%  about 4 s left");
    EXPECT_EQ(progress_line("a.mkv", 95, 90, 0),
              "recording a.mkv  95.0 s / 90.0 s  100%  about 0 s left");
    EXPECT_EQ(progress_line("a.mp4", 4, 0, 1), "recording a.mp4  4.0 s");
}

}  // namespace
