#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/audio_queue.h"
#include "host/pacer.h"

namespace {

using platform::osc_from_ms;
using platform::host::AudioQueue;
using platform::host::PaceSchedule;

class FakeClock : public platform::host::WallClock {
  public:
    double t = 100.0;
    std::vector<double> sleeps;
    double now_s() override { return t; }
    void sleep_until_s(double until) override {
        sleeps.push_back(until - t);
        t = until;
    }
};

TEST(PaceSchedule, RunsAheadByTheLeadThenFollowsTheWallClock) {
    PaceSchedule s(0.05, 0.25);
    // First frame anchors the schedule 50 ms in the past: no wait.
    EXPECT_DOUBLE_EQ(s.due_s(osc_from_ms(1000), 10.0), 9.95);
    // The machine may run up to the lead ahead of the wall clock, and no further.
    EXPECT_NEAR(s.due_s(osc_from_ms(1050), 10.0), 10.0, 1e-6);
    EXPECT_NEAR(s.due_s(osc_from_ms(2000), 10.0), 10.95, 1e-6);
    EXPECT_EQ(s.resyncs(), 0u);
}

TEST(PaceSchedule, ReanchorsAfterAStallInsteadOfRacing) {
    PaceSchedule s(0.05, 0.25);
    s.due_s(0, 10.0);
    // 0.2 s late: still within the limit, catch up by not sleeping.
    EXPECT_NEAR(s.due_s(osc_from_ms(100), 10.25), 10.05, 1e-6);
    EXPECT_EQ(s.resyncs(), 0u);
    // 2 s late (the process was stopped): start again from now, lead included.
    EXPECT_NEAR(s.due_s(osc_from_ms(200), 12.5), 12.45, 1e-6);
    EXPECT_EQ(s.resyncs(), 1u);
    EXPECT_NEAR(s.due_s(osc_from_ms(300), 12.5), 12.55, 1e-6);
}

TEST(PaceSchedule, FastForwardRunsSeveralVirtualSecondsPerWallSecond) {
    PaceSchedule s(0.05, 0.25);
    s.due_s(0, 10.0);
    s.set_speed(4);
    // Anchored afresh at the next call, then a virtual second takes a quarter of one.
    EXPECT_NEAR(s.due_s(osc_from_ms(1000), 10.5), 10.45, 1e-6);
    EXPECT_NEAR(s.due_s(osc_from_ms(2000), 10.5), 10.70, 1e-6);
    s.set_speed(1);
    EXPECT_NEAR(s.due_s(osc_from_ms(2100), 10.7), 10.65, 1e-6);
    EXPECT_NEAR(s.due_s(osc_from_ms(3100), 10.7), 11.65, 1e-6);
    EXPECT_EQ(s.resyncs(), 0u);
}

TEST(RealTimePacer, SleepsEachRetraceUntilItsWallTime) {
    FakeClock clock;
    platform::host::RealTimePacer pacer(clock, 0.05);
    platform::Frame f;
    // 71 retraces (about 1.013 s of virtual time) end about 0.96 s later on the wall.
    for (int n = 1; n <= 71; n++) {
        f.time = platform::retrace_time(n);
        pacer.on_retrace(f.time);
    }
    EXPECT_NEAR(
        clock.t - 100.0,
        platform::seconds_from_osc(platform::retrace_time(71) - platform::retrace_time(1)) - 0.05,
        1e-6);
    // The first frames run freely to build the lead (no sleep on the anchoring frame).
    EXPECT_LT(clock.sleeps.size(), 71u);
}

// A model of a real-time run: the program thread reaches each retrace when the pacer
// lets it and pushes that frame's sound (less what the resampler holds back); after a
// present it is blocked until the next refresh of a 60 Hz screen (vsync at its worst);
// like the window, it presents again only 0.9 refresh after the last present returned.
// The device's callback takes 512 frames every 512 / 48000 s on its own clock. With
// the window's pacing lead and the device's starting cushion, sound never runs dry.
TEST(AudioQueue, PacedProductionNeverRunsDryWithVsyncStalls) {
    const double rate = 48000, chunk = 512, holdback = 512;  // device frames
    const double lead_s = platform::host::kDefaultLeadS, refresh_s = 1.0 / 60;
    AudioQueue q(1, size_t(0.025 * rate));
    PaceSchedule schedule(lead_s);
    std::vector<int16_t> buf(4096), out(512);
    double wall = 0, next_callback = 0;
    double pushed = 0, last_present = -1;
    size_t max_queued = 0;
    for (int n = 1; n <= 700; n++) {  // 10 s
        const platform::OscTicks t = platform::retrace_time(n);
        wall = std::max(wall, schedule.due_s(t, wall));
        // Device callbacks that fell due before this push.
        for (; next_callback <= wall; next_callback += chunk / rate) q.pop(out.data(), 512);
        const double produced = std::max(0.0, platform::seconds_from_osc(t) * rate - holdback);
        q.push(buf.data(), size_t(produced - pushed));
        pushed += double(size_t(produced - pushed));
        max_queued = std::max(max_queued, q.frames());
        if (last_present < 0 || wall - last_present >= 0.9 * refresh_s) {
            wall = (std::floor(wall / refresh_s) + 1) * refresh_s;  // blocked in the present
            last_present = wall;
        }
    }
    EXPECT_EQ(q.underruns(), 0u);
    EXPECT_LT(double(max_queued) / rate, 0.075);  // latency stays near the lead
}

TEST(AudioQueue, KeepsOrderAcrossWrapAndGrowth) {
    AudioQueue q(2);
    std::vector<int16_t> in(2 * 3000), out(2 * 3000);
    int16_t next = 0, expect = 0;
    // Interleave pushes and pops of different sizes so the ring wraps and grows.
    for (int round = 0; round < 20; round++) {
        const size_t push_frames = 700 + round * 97;
        for (size_t i = 0; i < push_frames * 2; i++) in[i] = next++;
        q.push(in.data(), push_frames);
        const size_t pop_frames = 600 + round * 61;
        const size_t got = q.pop(out.data(), pop_frames);
        ASSERT_EQ(got, pop_frames) << "round " << round;
        for (size_t i = 0; i < got * 2; i++) ASSERT_EQ(out[i], expect++) << "round " << round;
    }
    EXPECT_EQ(q.underruns(), 0u);
}

TEST(AudioQueue, ShortfallIsSilenceAndCountsOnlyWhileSoundPlays) {
    AudioQueue q(1);
    std::vector<int16_t> out(8, 7);
    EXPECT_EQ(q.pop(out.data(), 8), 0u);  // before any sound: silence, no underrun
    EXPECT_EQ(q.underruns(), 0u);
    const int16_t in[3] = {1, 2, 3};
    q.push(in, 3);
    out.assign(8, 7);
    EXPECT_EQ(q.pop(out.data(), 8), 3u);
    EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(q.underruns(), 1u);
    q.set_finished();
    q.pop(out.data(), 8);
    EXPECT_EQ(q.underruns(), 1u);
}

TEST(AudioQueue, StartsOnlyWithACushionAndAgainAfterAnUnderrun) {
    AudioQueue q(1, 4);
    const int16_t in[4] = {1, 2, 3, 4};
    int16_t out[4];
    q.push(in, 3);
    EXPECT_EQ(q.pop(out, 2), 0u);  // 3 < 4 queued: still waiting, silence
    q.push(in + 3, 1);
    EXPECT_EQ(q.pop(out, 2), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(q.pop(out, 4), 2u);  // underrun: what is left, then silence
    EXPECT_EQ(q.underruns(), 1u);
    q.push(in, 2);
    EXPECT_EQ(q.pop(out, 2), 0u);  // waits for the cushion again
    EXPECT_EQ(q.underruns(), 1u);
}

TEST(AudioQueue, TrimDropsTheOldestFrames) {
    AudioQueue q(1);
    const int16_t in[6] = {1, 2, 3, 4, 5, 6};
    q.push(in, 6);
    EXPECT_EQ(q.trim(4), 2u);
    EXPECT_EQ(q.trim(4), 0u);
    int16_t out[4];
    q.pop(out, 4);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[3], 6);
    EXPECT_EQ(q.dropped_frames(), 2u);
}

// A seek: the queued sound fades out over the first frames and the rest is gone; the next
// sound fades in over as many frames. Nothing jumps by more than a fade step.
TEST(AudioQueue, CutFadesOutTheQueueAndFadesInWhatComesNext) {
    AudioQueue q(1);
    std::vector<int16_t> loud(100, 11000);
    q.push(loud.data(), loud.size());
    int16_t out[100];
    q.pop(out, 5);
    q.cut(10);
    EXPECT_EQ(q.frames(), 10u);
    q.push(loud.data(), 30);
    ASSERT_EQ(q.pop(out, 40), 40u);
    int16_t last = 11000;
    for (int i = 0; i < 40; i++) {
        EXPECT_LE(std::abs(out[i] - last), 1000) << "frame " << i;
        last = out[i];
    }
    EXPECT_EQ(out[0], 10000);   // 11000 * 10 / 11
    EXPECT_EQ(out[9], 1000);    // the fade-out's end
    EXPECT_EQ(out[10], 1000);   // the fade-in's start: 11000 * 1 / 11
    EXPECT_EQ(out[19], 10000);  // the fade-in's end
    EXPECT_EQ(out[20], 11000);  // in full
    EXPECT_EQ(out[39], 11000);
}

}  // namespace
