// The sound device through SDL's dummy driver, which consumes sound in real time
// without a sound card.
#include "host/sdl/audio_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "host/pacer.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/tone_source.h"

namespace {

class AudioDeviceTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        setenv("SDL_AUDIODRIVER", "dummy", 1);  // never a test tone on the developer's speakers
        std::string error;
        device_ = platform::host::AudioDevice::open({}, error);
        if (!device_) GTEST_SKIP() << error;
    }
    void TearDown() override {
        device_.reset();
        PcTest::TearDown();
    }
    std::unique_ptr<platform::host::AudioDevice> device_;
};

TEST_F(AudioDeviceTest, ResamplesTheChipsRateToTheDevices) {
    // Half a second of sound at once: the queue keeps no more than its limit of latency
    // (the older sound is dropped), and by the end the device's rate has come out.
    std::vector<int16_t> tone(24858, 1000);
    device_->on_audio(tone.data(), tone.size(), 0);
    auto s = device_->stats();
    ASSERT_GT(s.rate_hz, 0);
    EXPECT_EQ(s.frames_in, tone.size());
    EXPECT_LE(s.queued_frames, size_t(0.2 * s.rate_hz) + 1);
    EXPECT_GT(s.dropped_frames, 0u);
    device_->on_end(0);
    s = device_->stats();
    // All of the sound, and some of the short silence that pushes its end out of the
    // resampler.
    EXPECT_GE(double(s.frames_out), 0.5 * s.rate_hz - 2);
    EXPECT_LE(double(s.frames_out), (0.5 + 1024.0 / 49716) * s.rate_hz);
}

int one_second_program() {
    delay_ms(1000);
    return 0;
}

// The dummy driver's clock is a sleep loop that runs slow and stalls now and then, so
// underruns are not judged here (the steady-state model in pacing_test.cpp does that):
// this checks that paced sound reaches the device whole and plays out at the end.
TEST_F(AudioDeviceTest, PacedSoundReachesTheDeviceAndPlaysOut) {
    platform::Machine& m = boot();
    testsupport::ToneSource tone(m, 440);
    platform::host::RealTimePacer pacer;
    m.outputs().set_pacing(&pacer);
    m.outputs().add(device_.get());
    EXPECT_EQ(run(&one_second_program), 0);
    const auto s = device_->stats();
    EXPECT_EQ(s.frames_in, tone.samples());
    EXPECT_GT(tone.samples(), 49000u);
    EXPECT_NEAR(double(s.frames_out), double(s.frames_in) * s.rate_hz / 49716, 0.03 * s.rate_hz);
    EXPECT_EQ(s.queued_frames, 0u);
}

}  // namespace
