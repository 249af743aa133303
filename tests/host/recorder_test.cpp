// Recordings checked with the ffprobe and ffmpeg command-line tools (skipped without
// them): streams and durations, the first pictures' colours, pictures against headless
// snapshots, and sound against pictures over the run.
#include "platform/host/record/recorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/sinks/png.h"
#include "platform/sinks/snapshot.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/tone_source.h"

namespace {

using platform::host::RecordKind;

// ---- Command-line tools --------------------------------------------------------------
bool tools_available() {
    return std::system("ffprobe -version >/dev/null 2>&1") == 0 &&
           std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

std::string run_text(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::vector<uint8_t> run_bytes(const std::string& cmd) {
    const std::string s = run_text(cmd);
    return {s.begin(), s.end()};
}

// key=value lines of one stream ("v" or "a").
std::map<std::string, std::string> probe_stream(const std::string& file, const char* which) {
    std::map<std::string, std::string> kv;
    std::stringstream ss(run_text(std::string("ffprobe -v error -select_streams ") + which +
                                  " -show_entries stream=codec_name,width,height,sample_rate "
                                  "-of default=nw=1 '" +
                                  file + "'"));
    std::string line;
    while (std::getline(ss, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// Where a stream ends: the latest packet end, in seconds.
double stream_end_s(const std::string& file, const char* which) {
    std::stringstream ss(run_text(std::string("ffprobe -v error -select_streams ") + which +
                                  " -show_entries packet=pts_time,duration_time -of csv=p=0 '" +
                                  file + "'"));
    std::string line;
    double end = -1;
    while (std::getline(ss, line)) {
        double pts = 0, dur = 0;
        if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &dur) == 2) end = std::max(end, pts + dur);
    }
    return end;
}

// Every picture of the file, decoded to w x h RGB.
std::vector<std::vector<uint8_t>> decode_pictures(const std::string& file, int w, int h,
                                                  const char* scaler = "neighbor") {
    const std::string cmd = "ffmpeg -v error -i '" + file + "' -map 0:v -fps_mode passthrough " +
                            "-vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                            ":flags=" + scaler + " -f rawvideo -pix_fmt rgb24 -";
    const std::vector<uint8_t> all = run_bytes(cmd);
    const size_t size = size_t(w) * h * 3;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t o = 0; o + size <= all.size(); o += size)
        frames.emplace_back(all.begin() + long(o), all.begin() + long(o + size));
    return frames;
}

std::vector<int16_t> decode_sound(const std::string& file) {
    const std::vector<uint8_t> raw =
        run_bytes("ffmpeg -v error -i '" + file + "' -map 0:a -f s16le -ac 1 -");
    std::vector<int16_t> s(raw.size() / 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(raw[i * 2] | raw[i * 2 + 1] << 8);
    return s;
}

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

// The program's picture at retrace n, as the adapter shows it.
uint8_t expected_index(int64_t n, int x, int y) {
    // The screen holds what was drawn at the last whole millisecond before the retrace.
    const platform::OscTicks t = platform::retrace_time(n);
    int ms = int(t * 1000 / platform::kOscHz);
    if (platform::osc_from_ms(ms) > t) ms--;
    if (in_flash(ms / 1000.0)) return 255;
    return pattern(ms / 50, x, y);
}

const double kFrameS = 359200.0 / 25175000.0;

class RecorderTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        if (!tools_available()) GTEST_SKIP() << "ffprobe/ffmpeg not found";
    }
    // Runs the program into a recording; returns the virtual end time.
    double record(const std::string& file, bool with_sound) {
        platform::Machine& m = boot();
        std::unique_ptr<testsupport::ToneSource> tone;
        if (with_sound) tone = std::make_unique<testsupport::ToneSource>(m, 1000, 8000, &in_flash);
        std::string error;
        platform::host::RecordOptions o;
        o.path = file;
        o.progress = false;
        auto rec = platform::host::Recorder::open(o, error);
        EXPECT_TRUE(rec) << error;
        if (!rec) return 0;
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        EXPECT_EQ(run(&pattern_program), 0);
        EXPECT_TRUE(rec->ok()) << rec->error();
        reused_ = rec->frames_reused();
        return platform::seconds_from_osc(m.now());
    }
    int64_t reused_ = 0;  // of the last recording
};

struct Format {
    const char* ext;
    const char* video_codec;
    int width, height;
    const char* audio_codec;
    int rate_hz;
    int colour_tolerance;  // lossy formats change colours a little
};
const Format kFormats[] = {
    {"mkv", "ffv1", 320, 200, "flac", 49716, 0},
    {"mp4", "h264", 1440, 1080, "aac", 48000, 6},
};

// One recording with sound per format: its streams, their lengths, the first pictures'
// colours, and the white picture against the tone over the run.
TEST_F(RecorderTest, RecordingsHoldBothStreamsInStep) {
    for (const Format& f : kFormats) {
        const std::string file = dir() + "/run." + f.ext;
        const double end_s = record(file, true);
        ASSERT_FALSE(HasFailure()) << f.ext;

        auto v = probe_stream(file, "v");
        EXPECT_EQ(v["codec_name"], f.video_codec) << f.ext;
        EXPECT_EQ(v["width"], std::to_string(f.width)) << f.ext;
        EXPECT_EQ(v["height"], std::to_string(f.height)) << f.ext;
        auto a = probe_stream(file, "a");
        EXPECT_EQ(a["codec_name"], f.audio_codec) << f.ext;
        EXPECT_EQ(a["sample_rate"], std::to_string(f.rate_hz)) << f.ext;
        EXPECT_NEAR(stream_end_s(file, "v"), end_s, kFrameS) << f.ext;
        EXPECT_NEAR(stream_end_s(file, "a"), end_s, kFrameS) << f.ext;

        // The first pictures, scaled back to 320 x 200, at the centres of four blocks.
        const auto pictures = decode_pictures(file, 320, 200);
        ASSERT_GE(pictures.size(), 100u) << f.ext;
        for (int k = 0; k < 10; k++) {
            const int64_t n = k == 0 ? 1 : k;  // picture 0 repeats the first retrace
            for (auto [x, y] : {std::pair{20, 20}, {140, 60}, {260, 100}, {300, 140}}) {
                const uint8_t index = expected_index(n, x, y);
                const uint8_t* got = pictures[size_t(k)].data() + (y * 320 + x) * 3;
                for (int c = 0; c < 3; c++) {
                    const int want = platform::dac_to_8bit(palette_component(index, c));
                    EXPECT_NEAR(got[c], want, f.colour_tolerance)
                        << f.ext << " picture " << k << " at " << x << "," << y << " c" << c;
                }
            }
        }

        // Where the white picture starts and ends, against where the tone does.
        int first_white = -1, last_white = -1;
        for (size_t k = 0; k < pictures.size(); k++) {
            const uint8_t* c = pictures[k].data() + (100 * 320 + 160) * 3;
            if (c[0] > 240 && c[1] > 240 && c[2] > 240) {
                if (first_white < 0) first_white = int(k);
                last_white = int(k);
            }
        }
        const auto sound = decode_sound(file);
        int first_loud = -1, last_loud = -1;
        for (size_t i = 0; i < sound.size(); i++) {
            if (std::abs(sound[i]) > 4000) {
                if (first_loud < 0) first_loud = int(i);
                last_loud = int(i);
            }
        }
        ASSERT_GE(first_white, 0) << f.ext;
        ASSERT_GE(first_loud, 0) << f.ext;
        const double on_v = first_white * kFrameS, off_v = (last_white + 1) * kFrameS;
        const double on_a = double(first_loud) / f.rate_hz, off_a = double(last_loud) / f.rate_hz;
        EXPECT_NEAR(on_v, kFlashFromS, kFrameS) << f.ext;
        EXPECT_NEAR(off_v, kFlashToS, kFrameS) << f.ext;
        EXPECT_NEAR(on_a, kFlashFromS, 0.002) << f.ext;
        EXPECT_NEAR(off_a, kFlashToS, 0.002) << f.ext;
        EXPECT_NEAR(on_v, on_a, kFrameS) << f.ext;
        EXPECT_NEAR(double(sound.size()) / f.rate_hz, end_s, kFrameS) << f.ext;
    }
}

// Without any sound (no card), the sound track is silence of the run's length.
TEST_F(RecorderTest, SilentRunsStillHaveAFullSoundTrack) {
    for (const Format& f : kFormats) {
        const std::string file = dir() + "/quiet." + f.ext;
        const double end_s = record(file, false);
        ASSERT_FALSE(HasFailure()) << f.ext;
        EXPECT_NEAR(stream_end_s(file, "a"), end_s, kFrameS) << f.ext;
        const auto sound = decode_sound(file);
        EXPECT_NEAR(double(sound.size()) / f.rate_hz, end_s, kFrameS) << f.ext;
        int peak = 0;
        for (int16_t v : sound) peak = std::max(peak, std::abs(int(v)));
        EXPECT_EQ(peak, 0) << f.ext;
    }
}

TEST_F(RecorderTest, LosslessPicturesEqualHeadlessSnapshots) {
    const std::vector<int64_t> retraces = {1, 2, 35, 71, 72, 80, 130};
    // Headless: PNG snapshots at those retraces' times.
    platform::Machine& m = boot();
    platform::SnapshotPlan plan;
    plan.dir = dir() + "/shots";
    for (int64_t n : retraces)
        plan.times_s.push_back(platform::seconds_from_osc(platform::retrace_time(n)));
    platform::SnapshotWriter snaps(plan);
    m.outputs().add(&snaps);
    ASSERT_EQ(run(&pattern_program), 0);
    ASSERT_EQ(snaps.written().size(), retraces.size());

    const std::string file = dir() + "/exact.mkv";
    record(file, true);
    ASSERT_FALSE(HasFailure());
    EXPECT_GT(reused_, 50);  // unchanged pictures were written from the last packet
    const auto pictures = decode_pictures(file, 320, 200);
    for (size_t i = 0; i < retraces.size(); i++) {
        const auto shot = decode_pictures(snaps.written()[i], 320, 200);
        ASSERT_EQ(shot.size(), 1u) << snaps.written()[i];
        ASSERT_LT(size_t(retraces[i]), pictures.size());
        EXPECT_TRUE(shot[0] == pictures[size_t(retraces[i])]) << "retrace " << retraces[i];
    }
}

int no_time_program() {
    return 0;
}

// A program that ends before the first retrace still leaves a file with both streams.
TEST_F(RecorderTest, RunEndingBeforeTheFirstRetrace) {
    for (const Format& f : kFormats) {
        const std::string file = dir() + "/empty." + f.ext;
        platform::Machine& m = boot();
        std::string error;
        auto rec = platform::host::Recorder::open({file, 0, false}, error);
        ASSERT_TRUE(rec) << error;
        m.outputs().add(static_cast<platform::FrameSink*>(rec.get()));
        m.outputs().add(static_cast<platform::AudioSink*>(rec.get()));
        m.advance(platform::osc_from_ms(5));
        EXPECT_EQ(run(&no_time_program), 0);
        EXPECT_TRUE(rec->ok()) << rec->error();
        EXPECT_EQ(rec->frames_written(), 1) << f.ext;
        EXPECT_EQ(probe_stream(file, "v")["codec_name"], f.video_codec) << f.ext;
        EXPECT_EQ(probe_stream(file, "a")["codec_name"], f.audio_codec) << f.ext;
    }
}

TEST(RecorderNames, KindFromTheFileName) {
    struct Row {
        const char* path;
        bool ok;
        RecordKind kind;
    };
    const Row rows[] = {{"out/ending.mkv", true, RecordKind::lossless},
                        {"ENDING.MP4", true, RecordKind::shareable},
                        {"ending.avi", false, RecordKind::lossless},
                        {"mkv", false, RecordKind::lossless}};
    for (const Row& r : rows) {
        RecordKind k = RecordKind::lossless;
        EXPECT_EQ(platform::host::record_kind_from_path(r.path, k), r.ok) << r.path;
        if (r.ok) {
            EXPECT_EQ(k, r.kind) << r.path;
        }
    }
    std::string error;
    EXPECT_FALSE(platform::host::Recorder::open({"ending.avi"}, error));
    EXPECT_NE(error.find(".mkv"), std::string::npos) << error;
    EXPECT_FALSE(platform::host::Recorder::open({"/nonexistent-dir/ending.mkv"}, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(RecorderNames, ProgressLine) {
    EXPECT_EQ(platform::host::progress_line("a.mkv", 12.34, 90),
              "recording a.mkv  12.3 s / 90.0 s  13%");
    EXPECT_EQ(platform::host::progress_line("a.mkv", 95, 90),
              "recording a.mkv  95.0 s / 90.0 s  100%");
    EXPECT_EQ(platform::host::progress_line("a.mp4", 4, 0), "recording a.mp4  4.0 s");
}

}  // namespace
