// Moving in time in one window session, driven by scripted host events on a real X
// display (Xvfb in CI; skipped without one): each seek is a new run that shows exactly
// the frames and plays exactly the samples that a full run shows and plays from there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "platform/host/sdl/window.h"
#include "platform/host/timeline.h"
#include "platform/host/view.h"
#include "platform/pc.h"
#include "platform/span_gate.h"
#include "tools/frontend/frontend.h"

namespace {

using platform::OscTicks;

// USB HID usage ids, which are the window's scan codes.
constexpr int kHidRight = 79, kHidPageUp = 75;

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}
uint64_t frame_hash(const platform::Frame& f) {
    uint64_t h = fnv1a(&f.mode, 1);
    if (f.mode == 0x13) h = fnv1a(f.pixels, 64000, h);
    return fnv1a(f.dac, 768, h);
}

int fresh_ending() {
    program_reset();
    return veskaend_main();
}

struct Segment {
    std::vector<std::pair<OscTicks, uint64_t>> frames;
    std::vector<int16_t> samples;
};

// Everything the outputs receive, one segment per run (per machine), and a script of
// host events keyed to the segment and its frames.
struct Script : platform::Presenter {
    std::vector<Segment> segments;
    const platform::Machine* current = nullptr;
    std::function<void(size_t segment, size_t frame, OscTicks t)> act;
    Segment& seg() {
        if (&platform::machine() != current) {
            current = &platform::machine();
            segments.emplace_back();
        }
        return segments.back();
    }
    void on_frame(const platform::Frame& f) override {
        Segment& s = seg();
        s.frames.emplace_back(f.time, frame_hash(f));
        if (act) act(segments.size() - 1, s.frames.size() - 1, f.time);
    }
    void on_audio(const int16_t* p, size_t n, OscTicks) override {
        Segment& s = seg();
        s.samples.insert(s.samples.end(), p, p + n);
    }
};

TEST(WindowTimeTravel, SeeksAreNewRunsThatShowAndPlayExactlyTheFullRunFromThere) {
    if (!platform::host::display_available()) GTEST_SKIP() << "no display";
    const benchsupport::DemoDrive drive;

    // The full run, headless.
    Script full;
    {
        platform::Machine m(drive.config());
        m.add_presenter(&full);
        ASSERT_EQ(platform::run_program(m, &fresh_ending), 0);
    }
    const Segment& whole = full.segments.at(0);

    setenv("VESKA_VIDEO", "window", 1);
    setenv("VESKA_AUDIO", "none", 1);
    setenv("VESKA_START_AT", "2", 1);
    frontend::Session session;
    std::string error;
    ASSERT_TRUE(frontend::make_session(session, error, [&](platform::MachineConfig& c) {
        c = drive.config();
    })) << error;
    unsetenv("VESKA_VIDEO");
    unsetenv("VESKA_AUDIO");
    unsetenv("VESKA_START_AT");

    // The timeline's column for 40 s, and where that is in the window.
    int ww = 0, wh = 0;
    platform::host::default_window_size(platform::host::Aspect::crt, ww, wh);
    const platform::host::ViewRect v =
        platform::host::picture_rect(ww, wh, platform::host::Aspect::crt);
    std::vector<OscTicks> starts;
    Script script;
    script.act = [&](size_t segment, size_t frame, OscTicks) {
        if (segment == 0 && frame == 20) {  // 5 s forward
            platform::host::push_key_event(kHidRight, true);
            platform::host::push_key_event(kHidRight, false);
        } else if (segment == 1 && frame == 20) {  // the timeline at about 40 s
            const int px = platform::host::timeline_x_of(platform::osc_from_seconds(40),
                                                         platform::osc_from_seconds(68.611));
            platform::host::push_click_event(v.x + int((px + 0.5) * v.w / 320),
                                             v.y + int(192.5 * v.h / 200));
        } else if (segment == 2 && frame == 10) {  // the previous scene
            platform::host::push_key_event(kHidPageUp, true);
            platform::host::push_key_event(kHidPageUp, false);
        } else if (segment == 3 && frame == 10) {
            platform::host::push_quit_event();
        }
    };
    session.live_extra.push_back(&script);
    EXPECT_EQ(frontend::run_session(session, &fresh_ending), 0);

    ASSERT_EQ(script.segments.size(), 4u);
    ASSERT_EQ(session.past_gates.size(), 3u);
    for (size_t k = 0; k < script.segments.size(); k++) {
        SCOPED_TRACE("run " + std::to_string(k));
        const Segment& s = script.segments[k];
        const OscTicks start = k < 3 ? session.past_gates[k]->start() : session.live->start();
        starts.push_back(start);
        // Exactly the full run's frames and samples from the run's start on.
        const auto first = std::find_if(whole.frames.begin(), whole.frames.end(),
                                        [&](const auto& f) { return f.first >= start; });
        ASSERT_FALSE(s.frames.empty());
        ASSERT_LE(s.frames.size(), size_t(whole.frames.end() - first));
        EXPECT_TRUE(std::equal(s.frames.begin(), s.frames.end(), first));
        // The sound up to the run's last frame (the last run's exit path stops the music).
        const size_t from = platform::first_sample_at(start);
        const size_t n = platform::first_sample_at(s.frames.back().first) - from;
        ASSERT_GT(n, 0u);
        ASSERT_GE(s.samples.size(), n);
        EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.begin() + long(n),
                               whole.samples.begin() + long(from)));
    }
    // Where each run started: 2 s, 5 s after the frame that saw the key, about 40 s, a scene
    // before.
    EXPECT_EQ(starts[0], platform::osc_from_seconds(2));
    EXPECT_EQ(starts[1], script.segments[0].frames[21].first + platform::osc_from_seconds(5));
    EXPECT_NEAR(platform::seconds_from_osc(starts[2]), 40.0, 0.3);
    EXPECT_LT(starts[3], starts[2]);
}

}  // namespace
