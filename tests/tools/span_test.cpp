// Running a span of the demo ending: a run seen from T (and until U) shows exactly the
// frames and plays exactly the samples that the full run shows and plays in [T, U); the
// moments are named in seconds or by scene; the FM capture of a span starts from the
// chip's state at T.
#include "tools/frontend/span.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/fm/fm.h"
#include "platform/span_gate.h"
#include "platform/vgm_capture.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/frontend/frontend.h"

namespace {

using platform::OscTicks;

// 64-bit FNV-1a: each byte is XORed into the hash, which is then multiplied by the prime
// 1099511628211. The default h is the standard offset basis, and passing an earlier result as h
// chains several buffers into one hash.
uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// Every frame (time, mode, pixels, palette) and every sample an output receives.
struct Capture : platform::Presenter {
    std::vector<std::pair<OscTicks, uint64_t>> frames;
    std::vector<int16_t> samples;
    bool ended = false;
    void on_frame(const platform::Frame& f) override {
        // The mode byte is always hashed first. The 64000 pixel bytes (320x200, one byte each) are
        // hashed only in mode 0x13, and the 768 DAC bytes for every frame. Two frames compare
        // equal when time and hash both match.
        uint64_t h = fnv1a(&f.mode, 1);
        if (f.mode == 0x13) h = fnv1a(f.pixels, 64000, h);
        frames.emplace_back(f.time, fnv1a(f.dac, 768, h));
    }
    void on_audio(const int16_t* s, size_t n, OscTicks) override {
        samples.insert(samples.end(), s, s + n);
    }
    void on_end(OscTicks) override { ended = true; }
};

// Every run in these tests starts the ending through this function, so each one calls
// program_reset before veskaend_main.
int fresh_ending() {
    program_reset();
    return veskaend_main();
}

class SpanTest : public ::testing::Test {
  protected:
    // The drive for every test; the full run and its scenes when a test first asks
    // (each test may run in a process of its own).
    static void SetUpTestSuite() { drive_ = new benchsupport::DemoDrive; }
    // The full run and the scene list are built by whichever test runs first and kept in static
    // members. Later tests in the same process reuse them, and a test in a process of its own
    // builds them again.
    void SetUp() override {
        if (!full_) {
            full_ = new Capture;
            platform::Machine m(drive_->config());
            m.add_presenter(full_);
            ASSERT_EQ(platform::run_program(m, &fresh_ending), 0);
        }
        if (!scenes_)
            scenes_ =
                new frontend::SceneList(frontend::detect_scenes(drive_->config(), &fresh_ending));
    }
    static void TearDownTestSuite() {
        delete scenes_;
        delete full_;
        delete drive_;
        scenes_ = nullptr, full_ = nullptr, drive_ = nullptr;
    }

    // The outputs of a run of [start, until).
    static Capture run_span(OscTicks start, OscTicks until) {
        Capture c;
        platform::Machine m(drive_->config());
        platform::SpanGate gate(m);
        gate.set_span(start, until);
        gate.add(&c);
        EXPECT_EQ(platform::run_program(m, &fresh_ending), 0);
        return c;
    }

    // What the full run showed and played in [start, until).
    static Capture slice(OscTicks start, OscTicks until) {
        Capture c;
        for (const auto& f : full_->frames)
            if (f.first >= start && (until == 0 || f.first < until)) c.frames.push_back(f);
        const size_t from = std::min(full_->samples.size(), platform::first_sample_at(start));
        const size_t to = until ? std::min(full_->samples.size(), platform::first_sample_at(until))
                                : full_->samples.size();
        c.samples.assign(full_->samples.begin() + long(from), full_->samples.begin() + long(to));
        return c;
    }

    static benchsupport::DemoDrive* drive_;
    static Capture* full_;
    static frontend::SceneList* scenes_;
};
benchsupport::DemoDrive* SpanTest::drive_ = nullptr;
Capture* SpanTest::full_ = nullptr;
frontend::SceneList* SpanTest::scenes_ = nullptr;

TEST_F(SpanTest, ASpanShowsAndPlaysExactlyWhatTheFullRunDoesThen) {
    const auto& frames = full_->frames;
    ASSERT_GT(frames.size(), 4000u);
    ASSERT_GE(scenes_->scenes.size(), 10u);
    // The music cue: the first sample that is not silence.
    const auto cue = std::find_if(full_->samples.begin(), full_->samples.end(),
                                  [](int16_t s) { return s != 0; });
    ASSERT_NE(cue, full_->samples.end());
    // A sample's index times kOscPerFmSample gives its oscillator tick. For example, an index of
    // 10 gives 10 * kOscPerFmSample.
    const OscTicks cue_time = OscTicks(cue - full_->samples.begin()) * platform::kOscPerFmSample;
    // A slide: a frame after 20 s whose picture differs from both neighbours'.
    OscTicks slide = 0;
    // i stops two short of the end, so frames[i + 1] always exists. The loop ends at the first
    // frame that qualifies, because slide is then non-zero.
    for (size_t i = 1; i + 1 < frames.size() && !slide; i++)
        if (frames[i].first > platform::osc_from_seconds(20) &&
            frames[i].second != frames[i - 1].second && frames[i].second != frames[i + 1].second)
            slide = frames[i].first;
    ASSERT_GT(slide, 0);
    const OscTicks cut = scenes_->scenes[9].start;
    struct Row {
        const char* what;
        OscTicks start, until;
    };
    const Row rows[] = {
        {"mid-fade", platform::osc_from_seconds(0.6), 0},
        {"mid-slide", slide, 0},
        {"the music cue", cue_time, 0},
        {"one sample after the cue, between retraces", cue_time + 1, 0},
        {"a scene cut", cut, 0},
        {"a scene cut until the next", cut, scenes_->scenes[10].start},
        {"the last frame", frames.back().first, 0},
        {"from power-on until the cue", 0, cue_time},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const Capture got = run_span(r.start, r.until);
        const Capture want = slice(r.start, r.until);
        // Every row must expect at least one frame, so the front() comparisons below have
        // something to compare.
        ASSERT_FALSE(want.frames.empty());
        EXPECT_EQ(got.frames.front().first, want.frames.front().first);
        EXPECT_TRUE(got.frames == want.frames)
            << got.frames.size() << " frames, expected " << want.frames.size();
        EXPECT_EQ(got.samples.size(), want.samples.size());
        EXPECT_TRUE(got.samples == want.samples);
        EXPECT_TRUE(got.ended);
    }
}

TEST_F(SpanTest, ScenesAreTheContactSheetsAndMomentsResolveToThem) {
    const auto& s = scenes_->scenes;
    // Scenes are numbered from 1 without gaps and tile the run: each one ends where the next
    // begins, and the last ends at scenes_->end.
    for (size_t i = 0; i < s.size(); i++) {
        EXPECT_EQ(s[i].number, int(i + 1));
        const OscTicks next = i + 1 < s.size() ? s[i + 1].start : scenes_->end;
        EXPECT_EQ(s[i].start + s[i].length, next);
    }
    struct Row {
        std::string text;
        bool ok;
        OscTicks at;
    };
    // Accepted: plain non-negative seconds, and scene:N for N from 1 to the number of scenes.
    // Rejected: units, negatives, scene numbers out of range, trailing characters, overflow, nan
    // and empty text.
    const Row rows[] = {
        {"36.5", true, platform::osc_from_seconds(36.5)},
        {"0", true, 0},
        {"scene:1", true, s[0].start},
        {"scene:" + std::to_string(s.size()), true, s.back().start},
        {"scene:" + std::to_string(s.size() + 1), false, 0},
        {"scene:0", false, 0},
        {"scene:", false, 0},
        {"scene:2x", false, 0},
        {"-1", false, 0},
        {"1e400", false, 0},
        {"nan", false, 0},
        {"36.5s", false, 0},
        {"", false, 0},
    };
    for (const Row& r : rows) {
        frontend::When w;
        std::string error;
        // at starts at -1, so a success that never set it would not match the expected tick.
        OscTicks at = -1;
        // resolve_when runs only when parse_when succeeds. Either failure must leave a message in
        // error.
        const bool ok =
            frontend::parse_when(r.text, w, error) && frontend::resolve_when(w, scenes_, at, error);
        EXPECT_EQ(ok, r.ok) << r.text << ": " << error;
        if (ok) {
            EXPECT_EQ(at, r.at) << r.text;
        } else {
            EXPECT_FALSE(error.empty()) << r.text;
        }
    }
}

// Register writes of a VGM command stream, up to its first wait, and the writes after it.
struct VgmParts {
    std::vector<std::pair<uint8_t, uint8_t>> before_wait, after;
};
// The walk starts at offset 0x80, where these files' commands begin. 0x5A is a write followed by
// register and value. 0x61 is a wait with two bytes of length; 0x62, 0x63 and 0x7n are waits of
// one byte. Any other command, 0x66 included, ends the walk. After the first wait, every write
// goes to after.
VgmParts parse_vgm(const std::vector<uint8_t>& f) {
    VgmParts p;
    bool waited = false;
    for (size_t i = 0x80; i < f.size();) {
        const uint8_t c = f[i];
        if (c == 0x5A) {
            (waited ? p.after : p.before_wait).emplace_back(f[i + 1], f[i + 2]);
            i += 3;
        } else if (c == 0x61) {
            waited = true, i += 3;
        } else if (c == 0x62 || c == 0x63 || (c & 0xF0) == 0x70) {
            waited = true, i += 1;
        } else {
            break;  // 0x66
        }
    }
    return p;
}

TEST_F(SpanTest, AnFmCaptureFromMidSongFirstSetsTheChipAsItWasThen) {
    testsupport::TempDir tmp;
    const OscTicks start = scenes_->scenes[9].start, until = scenes_->scenes[11].start;
    std::vector<platform::FmWrite> log;
    {
        platform::Machine m(drive_->config());
        // Logging keeps every FM write with its time, which is used below to work out the expected
        // state and the span's writes.
        m.fm().set_logging(true);
        // The capture and the machine live in this inner block and end with it, before span.vgm is
        // opened below.
        platform::VgmCapture vgm(m, tmp / "span.vgm");
        vgm.set_span(start, until);
        ASSERT_EQ(platform::run_program(m, &fresh_ending), 0);
        log = m.fm().log();
    }
    std::ifstream in(tmp / "span.vgm", std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(file.size(), 0x80u);
    const VgmParts parts = parse_vgm(file);

    // The state: every sound register once, with the last value written before `start`.
    uint8_t regs[256] = {};
    std::vector<std::pair<uint8_t, uint8_t>> in_span;
    // regs keeps each register's last value written before start, zero if there was none. Writes
    // in [start, until) are kept in order, and later writes are dropped.
    for (const platform::FmWrite& w : log) {
        if (w.time < start)
            regs[w.reg] = w.value;
        else if (w.time < until)
            in_span.emplace_back(w.reg, w.value);
    }
    const std::vector<uint8_t> order = platform::vgm_state_registers();
    ASSERT_GE(parts.before_wait.size(), order.size());
    // Before its first wait, the file must begin with one write per register in
    // vgm_state_registers, in that order and carrying the values from regs.
    for (size_t i = 0; i < order.size(); i++) {
        EXPECT_EQ(parts.before_wait[i].first, order[i]);
        EXPECT_EQ(parts.before_wait[i].second, regs[order[i]]) << "register " << int(order[i]);
    }
    EXPECT_EQ(order.back(), 0xBD);  // key-on bits come last
    EXPECT_GT(std::count_if(order.begin(), order.end(), [&](uint8_t r) { return regs[r] != 0; }),
              20);  // mid-song: instruments are loaded
    // Then the writes of the span, and none after it.
    std::vector<std::pair<uint8_t, uint8_t>> got(parts.before_wait.begin() + long(order.size()),
                                                 parts.before_wait.end());
    got.insert(got.end(), parts.after.begin(), parts.after.end());
    EXPECT_TRUE(got == in_span) << got.size() << " writes, expected " << in_span.size();
    // The file lasts exactly the span.
    uint32_t total = 0;
    // Offset 0x18 of a VGM header holds the total sample count, which must equal the span's length
    // converted to VGM samples.
    std::memcpy(&total, file.data() + 0x18, 4);
    EXPECT_EQ(total, platform::vgm_samples_from_osc(until - start));
}

// The environment adapter, as veskaend and veskakit launch use it.
class EnvVars {
  public:
    void set(const char* k, const std::string& v) {
        names_.push_back(k);
        setenv(k, v.c_str(), 1);
    }
    ~EnvVars() {
        for (const char* k : names_) unsetenv(k);
    }

  private:
    std::vector<const char*> names_;
};

TEST_F(SpanTest, TheEnvironmentGatesEveryOutputAndKeepsAbsoluteSnapshotNames) {
    testsupport::TempDir tmp;
    const frontend::Scene& s10 = scenes_->scenes[9];
    EnvVars env;
    env.set("VESKA_DRIVES", "C=" + drive_->dir.string());
    env.set("VESKA_START_TIME", "21:30:00");
    env.set("VESKA_VIDEO", "none");
    env.set("VESKA_AUDIO", "wav:" + (tmp / "span.wav"));
    env.set("VESKA_SNAPSHOTS", "every=0.5:" + (tmp / "shots"));
    env.set("VESKA_START_AT", "scene:10");
    env.set("VESKA_UNTIL", "scene:11");
    frontend::Session session;
    std::string error;
    // make_session builds the session from the variables set above. The callback copies the demo
    // drive's game memory into the config and turns off the console echo.
    ASSERT_TRUE(frontend::make_session(session, error, [&](platform::MachineConfig& c) {
        c.game_memory = drive_->config().game_memory;
        c.echo_console = false;
    })) << error;
    EXPECT_EQ(frontend::run_session(session, &fresh_ending), 0);
    // scene:10 and scene:11 resolve to scenes[9] and scenes[10]. The until matches scene 10's
    // start plus its length, which the scenes test shows is scene 11's start.
    EXPECT_EQ(session.start, s10.start);
    EXPECT_EQ(session.until, s10.start + s10.length);

    std::ifstream wav(tmp / "span.wav", std::ios::binary | std::ios::ate);
    const size_t want = slice(session.start, session.until).samples.size();
    // The WAV must hold a 44-byte header plus two bytes for each sample the full run played in the
    // span.
    EXPECT_EQ(size_t(wav.tellg()), 44 + 2 * want);

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "shots"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    // Candidate times run every 0.5 s from 0.5 s to 99.5 s. Only those inside the span are
    // expected, and they are named by absolute time, not by time since the start.
    for (int k = 1; k < 200; k++) {
        const OscTicks t = platform::osc_from_seconds(0.5 * k);
        if (t >= session.start && t < session.until)
            expected.push_back(platform::SnapshotWriter::file_name(0.5 * k));
    }
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(names, expected);
}

// veskakit launch checks the moments' form itself; veskaend resolves them.
TEST(SpanCommand, BadMomentsAreUsageErrors) {
    // Each row runs the built binary through the shell. 2>&1 merges error into the output read
    // back, and pclose's status is decoded as a normal exit.
    const benchsupport::DemoDrive drive;
    struct Row {
        const char* args;
        const char* message;
    };
    const Row rows[] = {
        {"--start-at soon", "--start-at: expected virtual seconds"},
        {"--until scene:0", "--until: expected scene:N"},
        {"--start-at 30 --until 20", "is not after the start"},
        {"--start-at scene:999", "scene:999: the run has"},
    };
    for (const Row& r : rows) {
        const std::string command = std::string(VESKA_BIN_DIR) + "/veskakit launch --game " +
                                    drive.dir.string() + " --video none --audio none " + r.args +
                                    " 2>&1";
        std::FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[512];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        const int status = pclose(p);
        // Every bad moment is a usage error with exit status 2. A run that does not exit normally
        // gives -1 and fails.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 2) << r.args << ": " << out;
        EXPECT_NE(out.find(r.message), std::string::npos) << out;
    }
}

TEST(ScenesCommand, ListsTheScenesAsTextAndJson) {
    testsupport::TempDir tmp;
    // The demo command writes a game folder for the scenes command to read.
    ASSERT_EQ(testsupport::kit({"demo", "--out", tmp.path().string(), "--no-play"}).status, 0);
    const auto json = testsupport::kit({"scenes", "--game", tmp.path().string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    ASSERT_GE(j["scenes"].size(), 10u);
    EXPECT_EQ(j["scenes"][0]["number"], 1);
    // end is given in seconds and must be within 0.5 of 68.6.
    EXPECT_NEAR(double(j["end"]), 68.6, 0.5);
    const auto text = testsupport::kit({"scenes", "--game", tmp.path().string()});
    EXPECT_EQ(text.status, 0);
    // The text listing must show scene number 10, with three spaces before it and two after.
    EXPECT_NE(text.out.find("   10  "), std::string::npos) << text.out;
    // A folder that does not exist inside the temporary folder.
    const auto missing = testsupport::kit({"scenes", "--game", (tmp / "nowhere")});
    EXPECT_EQ(missing.status, 2);  // CLI11 checks the folder exists
}

}  // namespace
