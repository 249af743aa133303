// Moving in time in one window session, driven by scripted host events on a real X
// display (Xvfb in CI; skipped without one): each seek is a new run that shows exactly
// the frames and plays exactly the samples that a full run shows and plays from there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/veskaend.h"
#include "bench/demo_drive.h"
#include "frontend/frontend.h"
#include "host/sdl/window.h"
#include "host/timeline.h"
#include "host/view.h"
#include "outputs/replay_digest.h"
#include "run/runner.h"
#include "tests/support/frame_hash.h"
#include "tests/support/window_session.h"

namespace {

using platform::OscTicks;

// USB HID usage ids, which are the window's scan codes.
constexpr int kHidRight = 79, kHidPageUp = 75;

using testsupport::frame_hash;

struct Segment {
    OscTicks start = 0;  // the run's start moment
    std::vector<std::pair<OscTicks, uint64_t>> frames;
    std::vector<int16_t> samples;
};

// Everything an output receives, one segment per run, and a script of host events keyed
// to the segment and its frames.
struct Script : platform::FrameSink, platform::AudioSink {
    std::vector<Segment> segments;
    std::function<void(size_t segment, size_t frame)> act;
    void on_start(platform::Machine& m) override {
        segments.emplace_back();
        segments.back().start = m.outputs().start();
    }
    void on_frame(const platform::Frame& f) override {
        Segment& s = segments.back();
        s.frames.emplace_back(f.time, frame_hash(f));
        if (act) act(segments.size() - 1, s.frames.size() - 1);
    }
    void on_audio(const int16_t* p, size_t n, OscTicks) override {
        Segment& s = segments.back();
        s.samples.insert(s.samples.end(), p, p + n);
    }
};

uint64_t first_sample_at(OscTicks t) {
    return uint64_t((t + platform::kOscPerFmSample - 1) / platform::kOscPerFmSample);
}

// A window session with time controls over the demo drive, from 2 s to 45 s (the
// timeline's end), prepared and live; `v` is where the picture lies in the default window.
void open_window_session(const benchsupport::DemoDrive& drive, frontend::Session& session,
                         platform::host::ViewRect& v) {
    ASSERT_NO_FATAL_FAILURE(testsupport::open_window_session(session, drive.config(), "2", "45"));
    int ww = 0, wh = 0;
    platform::host::default_window_size(platform::host::Aspect::crt, ww, wh);
    v = platform::host::picture_rect(ww, wh, platform::host::Aspect::crt);
}

TEST(WindowTimeTravel, SeeksAreNewRunsThatShowAndPlayExactlyTheFullRunFromThere) {
    if (!platform::host::display_available()) GTEST_SKIP() << "no display";
    const benchsupport::DemoDrive drive;

    // The full run, headless.
    Script full;
    {
        run::RunOptions o;
        o.machine = drive.config();
        o.until = platform::osc_from_seconds(45);
        o.frame_sinks = {&full};
        o.audio_sinks = {&full};
        ASSERT_EQ(run::run_once(o, &veskaend_main).status, 0);
    }
    const Segment& whole = full.segments.at(0);

    frontend::Session session;
    platform::host::ViewRect v;
    ASSERT_NO_FATAL_FAILURE(open_window_session(drive, session, v));

    // Where the timeline's 40 s is in the window.
    Script script;
    script.act = [&](size_t segment, size_t frame) {
        if (segment == 0 && frame == 20) {  // 5 s forward
            platform::host::push_key_event(kHidRight, true);
            platform::host::push_key_event(kHidRight, false);
        } else if (segment == 1 && frame == 20) {  // the timeline at about 40 s
            const int px = platform::host::timeline_x_of(platform::osc_from_seconds(40),
                                                         platform::osc_from_seconds(45));
            platform::host::push_click_event(v.x + int((px + 0.5) * v.w / 320),
                                             v.y + int(192.5 * v.h / 200));
        } else if (segment == 2 && frame == 10) {  // the scene before
            platform::host::push_key_event(kHidPageUp, true);
            platform::host::push_key_event(kHidPageUp, false);
        } else if (segment == 3 && frame == 10) {
            platform::host::push_quit_event();
        }
    };
    session.live->add(static_cast<platform::FrameSink*>(&script));
    session.live->add(static_cast<platform::AudioSink*>(&script));
    EXPECT_EQ(frontend::run_session(session, &veskaend_main), 0);

    ASSERT_EQ(script.segments.size(), 4u);
    std::vector<OscTicks> starts;
    for (size_t k = 0; k < script.segments.size(); k++) {
        SCOPED_TRACE("run " + std::to_string(k));
        const Segment& s = script.segments[k];
        ASSERT_FALSE(s.frames.empty());
        const OscTicks first_time = s.frames.front().first;
        // Exactly the full run's frames from the run's first frame on.
        const auto first = std::find_if(whole.frames.begin(), whole.frames.end(),
                                        [&](const auto& f) { return f.first >= first_time; });
        ASSERT_LE(s.frames.size(), size_t(whole.frames.end() - first));
        EXPECT_TRUE(std::equal(s.frames.begin(), s.frames.end(), first));
        EXPECT_LT(first_time - s.start, platform::retrace_time(1));
        starts.push_back(s.start);
        // The sound from the run's start up to its last frame, sample for sample.
        const size_t from = first_sample_at(s.start);
        const size_t n = first_sample_at(s.frames.back().first) - from;
        ASSERT_GT(n, 0u);
        ASSERT_GE(s.samples.size(), n);
        EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.begin() + long(n),
                               whole.samples.begin() + long(from)));
    }
    // Where each run started: at 2 s; 5 s after the frame that saw the key; at about 40 s;
    // at a scene before that.
    EXPECT_EQ(starts[0], platform::osc_from_seconds(2));
    const OscTicks key_seen = script.segments[0].frames[20].first + platform::retrace_time(1);
    EXPECT_EQ(starts[1], key_seen + platform::osc_from_seconds(5));
    EXPECT_NEAR(platform::seconds_from_osc(starts[2]), 40.0, 0.3);
    EXPECT_LT(starts[3], starts[2]);
}

// Dragging on the timeline scrubs: each moment the pointer reaches while the button is
// held is a run that waits at its first frame; after the release the last one plays on.
TEST(WindowTimeTravel, DraggingScrubsThePictureAlong) {
    if (!platform::host::display_available()) GTEST_SKIP() << "no display";
    const benchsupport::DemoDrive drive;
    frontend::Session session;
    platform::host::ViewRect v;
    ASSERT_NO_FATAL_FAILURE(open_window_session(drive, session, v));
    const OscTicks total = platform::osc_from_seconds(45);
    auto x_of = [&](double s) {
        const int px = platform::host::timeline_x_of(platform::osc_from_seconds(s), total);
        return v.x + int((px + 0.5) * v.w / 320);
    };
    const int y = v.y + int(192.5 * v.h / 200);
    // The person's hand, on a thread of its own: each step waits for the window to show
    // the run the step before asked for.
    std::atomic<int> runs{0}, frames{0};
    struct Counter : platform::FrameSink {
        std::atomic<int>*runs, *frames;
        void on_start(platform::Machine&) override {
            frames->store(0);
            runs->fetch_add(1);
        }
        void on_frame(const platform::Frame&) override { frames->fetch_add(1); }
    } counter;
    counter.runs = &runs;
    counter.frames = &frames;
    Script script;
    session.live->add(static_cast<platform::FrameSink*>(&script));
    session.live->add(static_cast<platform::AudioSink*>(&script));
    session.live->add(&counter);
    std::thread hand([&] {
        auto wait_for = [&](int run, int frame) {
            for (int i = 0; i < 3000 && !(runs >= run && frames >= frame); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        using platform::host::Pointer;
        using platform::host::push_pointer_event;
        wait_for(1, 10);
        push_pointer_event(Pointer::move, x_of(10), y);
        push_pointer_event(Pointer::press, x_of(10), y);
        push_pointer_event(Pointer::move, x_of(20), y);
        wait_for(2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // held still
        push_pointer_event(Pointer::move, x_of(30), y);
        wait_for(3, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        push_pointer_event(Pointer::release, x_of(30), y);
        wait_for(3, 30);
        platform::host::push_quit_event();
    });
    EXPECT_EQ(frontend::run_session(session, &veskaend_main), 0);
    hand.join();

    ASSERT_EQ(script.segments.size(), 3u);
    EXPECT_NEAR(platform::seconds_from_osc(script.segments[1].start), 20.0, 0.3);
    EXPECT_NEAR(platform::seconds_from_osc(script.segments[2].start), 30.0, 0.3);
    // Held still, the run waited at its first frame (a frame or two reach the outputs
    // before the window holds them).
    EXPECT_LE(script.segments[1].frames.size(), 2u);
    EXPECT_GE(script.segments[2].frames.size(), 30u);
}

}  // namespace
