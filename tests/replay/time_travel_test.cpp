// A run seen from a moment T shows exactly the frames and plays exactly the samples that
// the whole run shows and plays from T on, up to its end moment; a recording and an FM
// capture of that span hold exactly that, on a table of moments of the demo ending. The
// sound after T comes from the chip's checkpoints that earlier runs left (or from power-on
// for a runner without any), and a run that no one hears ends at the same moment with the
// same frames.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/fm/fm.h"
#include "host/record/readback.h"
#include "host/record/recorder.h"
#include "outputs/replay_digest.h"
#include "outputs/png.h"
#include "outputs/vgm_capture.h"
#include "platform/vgm_player.h"
#include "run/runner.h"
#include "tests/support/frame_hash.h"
#include "tests/tools/temp_dir.h"

namespace {

using platform::OscTicks;

// Every frame (its time, picture and palette hashes, and its colours when asked) and every
// sample of a run, and its FM register writes with their exact times.
struct Seen : platform::FrameSink,
              platform::AudioSink,
              platform::Capture,
              platform::FmWriteListener {
    struct Shown {
        OscTicks time;
        uint64_t picture, palette;
    };
    std::vector<Shown> frames;
    std::vector<std::vector<uint8_t>> rgb;  // with keep_rgb
    std::vector<int16_t> samples;
    std::vector<platform::FmWrite> writes;
    bool keep_rgb = false;
    platform::Machine* m = nullptr;

    void on_start(platform::Machine& machine) override {
        m = &machine;
        machine.fm().add_listener(this);
    }
    void on_end(OscTicks) override { m->fm().remove_listener(this); }
    void on_frame(const platform::Frame& f) override {
        frames.push_back({f.time, f.pixels ? testsupport::fnv1a(f.pixels, 64000) : 0,
                          testsupport::fnv1a(f.dac, 768)});
        if (keep_rgb) rgb.push_back(platform::frame_to_rgb(f));
    }
    void on_audio(const int16_t* s, size_t n, OscTicks) override {
        samples.insert(samples.end(), s, s + n);
    }
    void on_fm_write(const platform::FmWrite& w) override { writes.push_back(w); }
};

uint64_t first_sample_at(OscTicks t) {
    return uint64_t((t + platform::kOscPerFmSample - 1) / platform::kOscPerFmSample);
}

TEST(TimeTravel, ARunFromAMomentIsTheWholeRunFromThere) {
    const benchsupport::DemoDrive drive;
    run::RunOptions o;
    o.machine = drive.config();
    Seen whole;
    o.frame_sinks = {&whole};
    o.audio_sinks = {&whole};
    o.captures = {&whole};
    run::Runner runner;
    ASSERT_EQ(runner.run(o, &veskaend_main).status, 0);
    ASSERT_GT(whole.frames.size(), 4000u);
    const OscTicks end = runner.machine()->now();
    EXPECT_GE(runner.checkpoints().size(), 68u) << "a checkpoint every second of the run";

    // The first frame at or after t, and what changes from it to the next.
    auto at = [&](double s) {
        size_t i = 0;
        while (i < whole.frames.size() && whole.frames[i].time < platform::osc_from_seconds(s)) i++;
        return i;
    };
    auto picture_moves = [&](size_t i) {
        return whole.frames[i + 1].picture != whole.frames[i].picture;
    };
    auto palette_moves = [&](size_t i) {
        return whole.frames[i + 1].palette != whole.frames[i].palette;
    };
    struct Moment {
        const char* what;
        double start_s, until_s;  // until 0: to the program's own end
        bool files = false;       // also a recording and an FM capture
        bool fresh = false;       // a runner of its own: no checkpoints yet
    };
    // A checkpoint's moment: its first sample belongs to it.
    const double checkpoint_s = platform::seconds_from_osc(
        OscTicks(21 * platform::FmCheckpoints::kInterval) * platform::kOscPerFmSample);
    const Moment moments[] = {
        {"mid-fade", 0.6, 1.0, true},
        {"the music cue", 7.6, 8.0, true},
        {"mid-slide", 14.3, 14.7, true},
        {"a scene cut", 32.9, 33.3, true},
        {"the last frame", 68.6, 0, true},
        {"before the first checkpoint", 0.9, 1.3},
        {"at a checkpoint", checkpoint_s, checkpoint_s + 0.3},
        {"just before a checkpoint", checkpoint_s - 1e-6, checkpoint_s + 0.3},
        {"just after a checkpoint", checkpoint_s + 1e-6, checkpoint_s + 0.3},
        {"mid-song", 23.45, 23.9},
        {"late in the song", 51.2, 51.6},
        {"near the end", 66.0, 0},
        {"mid-song, no checkpoints", 40.3, 40.7, false, true},
    };
    // The table says what it claims.
    EXPECT_TRUE(palette_moves(at(0.6)) && !picture_moves(at(0.6)));
    size_t first_sound = 0;
    while (whole.samples[first_sound] == 0) first_sound++;
    EXPECT_GE(first_sound, first_sample_at(platform::osc_from_seconds(7.6)));
    EXPECT_LT(first_sound, first_sample_at(platform::osc_from_seconds(8.0)));
    EXPECT_TRUE(picture_moves(at(14.3)) && picture_moves(at(14.3) + 1));
    EXPECT_TRUE(!picture_moves(at(32.93) - 2) && picture_moves(at(32.93) - 1));
    EXPECT_LT(whole.frames.size() - at(68.6), 8u);

    const testsupport::TempDir dir;
    for (const Moment& mo : moments) {
        SCOPED_TRACE(mo.what);
        const OscTicks start = platform::osc_from_seconds(mo.start_s);
        const OscTicks until = mo.until_s > 0 ? platform::osc_from_seconds(mo.until_s) : 0;
        const std::string file = (dir.path() / (std::string(mo.what) + ".mkv")).string();
        const std::string vgm_file = (dir.path() / (std::string(mo.what) + ".vgm")).string();
        std::string error;
        platform::host::RecordOptions ro;
        ro.path = file;
        ro.progress = false;
        std::unique_ptr<platform::host::Recorder> rec;
        std::unique_ptr<platform::VgmCapture> vgm;
        Seen span;
        span.keep_rgb = mo.files;
        run::RunOptions so = o;
        so.start_at = start;
        so.until = until;
        so.frame_sinks = {&span};
        so.audio_sinks = {&span};
        so.captures = {};
        if (mo.files) {
            rec = platform::host::Recorder::open(ro, error);
            ASSERT_TRUE(rec) << error;
            vgm = std::make_unique<platform::VgmCapture>(vgm_file);
            so.frame_sinks.push_back(rec.get());
            so.audio_sinks.push_back(rec.get());
            so.captures = {vgm.get()};
        }
        run::Runner fresh;
        const run::RunResult r = (mo.fresh ? fresh : runner).run(so, &veskaend_main);
        ASSERT_EQ(r.status, 0);
        if (rec) {
            ASSERT_TRUE(rec->ok()) << rec->error();
        }
        const OscTicks stop = until > 0 ? until : end;

        // Frames: exactly the whole run's from the first at or after T, before the end.
        const size_t from = at(mo.start_s);
        size_t to = from;
        while (to < whole.frames.size() && whole.frames[to].time < stop) to++;
        ASSERT_EQ(span.frames.size(), to - from);
        for (size_t i = 0; i < span.frames.size(); i++) {
            const Seen::Shown &a = span.frames[i], &b = whole.frames[from + i];
            ASSERT_TRUE(a.time == b.time && a.picture == b.picture && a.palette == b.palette)
                << "frame " << i << " at " << platform::seconds_from_osc(a.time) << " s";
        }
        // Samples: exactly the whole run's of the times in [T, end).
        const uint64_t s0 = first_sample_at(start), s1 = first_sample_at(stop);
        ASSERT_EQ(span.samples.size(), size_t(s1 - s0));
        EXPECT_TRUE(
            std::equal(span.samples.begin(), span.samples.end(), whole.samples.begin() + long(s0)));
        if (!mo.files) continue;

        // The recording: its pictures those shown at their times from the first frame on,
        // its sound those samples from the first frame's time on.
        platform::host::Readback back;
        ASSERT_TRUE(platform::host::read_recording(file, back, error)) << error;
        ASSERT_FALSE(back.pictures.empty());
        const double frame_s =
            platform::seconds_from_osc(span.frames[1].time - span.frames[0].time);
        for (size_t i = 0; i < back.pictures.size(); i++) {
            const size_t k = size_t(std::lround(back.pictures[i].time_s / frame_s));
            ASSERT_LT(k, span.rgb.size());
            ASSERT_TRUE(back.pictures[i].rgb == span.rgb[k]) << "picture " << i;
        }
        EXPECT_EQ(back.pictures[0].time_s, 0.0);
        const size_t skip = size_t(first_sample_at(span.frames[0].time) - s0);
        ASSERT_EQ(back.sound.size(), span.samples.size() - skip);
        EXPECT_TRUE(
            std::equal(back.sound.begin(), back.sound.end(), span.samples.begin() + long(skip)));

        // The FM capture: every register as the chip had it at T, then the writes of the
        // span at their times.
        std::vector<uint8_t> bytes;
        {
            std::FILE* f = std::fopen(vgm_file.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            int c;
            while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        platform::VgmSong song;
        ASSERT_TRUE(platform::parse_vgm(bytes, song, error)) << error;
        uint8_t regs[256] = {};
        std::vector<platform::VgmWrite> expected;
        for (const platform::FmWrite& w : whole.writes) {
            if (w.time < start)
                regs[w.reg] = w.value;
            else if (w.time < stop)
                expected.push_back({platform::vgm_write_position(w.time, start), w.reg, w.value});
        }
        const std::vector<uint8_t> state = platform::vgm_state_registers();
        ASSERT_EQ(song.writes.size(), state.size() + expected.size());
        for (size_t i = 0; i < song.writes.size(); i++) {
            const platform::VgmWrite& w = song.writes[i];
            const platform::VgmWrite want = i < state.size()
                                                ? platform::VgmWrite{0, state[i], regs[state[i]]}
                                                : expected[i - state.size()];
            ASSERT_TRUE(w.position == want.position && w.reg == want.reg && w.value == want.value)
                << "write " << i;
        }
    }
}

// No one hears the sound: the chip computes none, and the program, which paces itself on
// the chip's timer flags, still ends at the same moment with the same frames.
TEST(TimeTravel, ARunNoOneHearsIsTheSameRun) {
    const benchsupport::DemoDrive drive;
    run::RunOptions o;
    o.machine = drive.config();
    Seen heard, unheard;
    o.frame_sinks = {&heard};
    o.audio_sinks = {&heard};
    run::Runner runner;
    const run::RunResult a = runner.run(o, &veskaend_main);
    const uint64_t computed = runner.machine()->fm().samples_rendered();
    o.frame_sinks = {&unheard};
    o.audio_sinks = {};
    const run::RunResult b = runner.run(o, &veskaend_main);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.end_time, b.end_time);
    EXPECT_EQ(runner.machine()->fm().samples_rendered(), computed) << "the chip kept its time";
    ASSERT_EQ(unheard.frames.size(), heard.frames.size());
    for (size_t i = 0; i < heard.frames.size(); i++) {
        const Seen::Shown &x = heard.frames[i], &y = unheard.frames[i];
        ASSERT_TRUE(x.time == y.time && x.picture == y.picture && x.palette == y.palette)
            << "frame " << i;
    }
}

}  // namespace
