#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "anim/backfli.h"
#include "anim/fli.h"
#include "anim/fli_format.h"
#include "anim/open_dac.h"
#include "display/scr_eft.h"
#include "input/mult_key.h"
#include "platform/keys.h"
#include "tests/anim/fli_test_data.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"
#include "timing/autodela.h"

namespace {

// Animations whose frame k shows k in pixel (0, 0) and a dot moving along row 100.
anim::FliAnimation numbered(int frames) {
    anim::FliAnimation a;
    for (int k = 1; k <= frames; k++) {
        std::vector<uint8_t> px(64000, 0);
        px[0] = uint8_t(k);
        px[100 * 320 + k] = 255;
        a.frames.push_back({std::move(px), testsupport::ramp_palette(0)});
    }
    return a;
}
constexpr int16_t kThree = 0, kOne = 1, kLong = 2, kThirty = 3;

// The program's arguments and results (an entry takes none).
struct Call {
    int16_t n = 0, delay = 0, mode = 1;
    int16_t result = -1;
    platform::OscTicks start = 0, end = 0;
} g_call;

int play_entry() {
    init();
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    Init_Screen_Effect();
    Open_Dac();
    setNewKBDInt();
    delay_ms(50);  // a key pressed meanwhile reaches the handler
    Init_Auto_Delay();
    g_call.start = platform::machine().now();
    g_call.result = Fli_Once_Or_Key_Pressed(g_call.n, g_call.delay, g_call.mode);
    g_call.end = platform::machine().now();
    setOldKBDInt();
    return 0;
}

class FliOnceTest : public testsupport::PcTest {
  protected:
    // Plays with Esc held from before the first frame when asked; returns the result.
    int16_t play(int16_t n, int16_t delay, int16_t mode, bool esc_held = false) {
        platform::MachineConfig cfg = default_config();
        if (esc_held) {
            platform::KeyCode esc;
            platform::key_by_name("Esc", esc);
            cfg.keys.push_back({platform::osc_from_ms(20), platform::key_bytes(esc, true)});
        }
        boot(cfg);
        const anim::Archive a =
            anim::build_archive({anim::encode_fli(numbered(3)), anim::encode_fli(numbered(1)),
                                 anim::encode_fli(numbered(200)), anim::encode_fli(numbered(30))});
        write_file("VESKADAC.DAT", a.dat);
        write_file("VESKADAC.IND", a.ind);
        first_seen_.clear();
        pc().outputs().add(&log_);
        g_call = {n, delay, mode};
        EXPECT_EQ(run(&play_entry), 0);
        pc().outputs().remove(&log_);
        EXPECT_EQ(pc().dos().open_files(), 0u);
        return g_call.result;
    }
    double seconds() const { return platform::seconds_from_osc(g_call.end - g_call.start); }
    double seen_s(int frame) const {
        auto it = first_seen_.find(frame);
        return it == first_seen_.end() ? -1 : platform::seconds_from_osc(it->second);
    }
    // The time each frame number first reached the screen.
    std::map<int, platform::OscTicks> first_seen_;
    testsupport::FrameTap log_{[this](const platform::Frame& f) {
        if (f.mode == 0x13) first_seen_.emplace(f.pixels[0], f.time);
    }};
};

TEST_F(FliOnceTest, PlaysFramesOneToNOnce) {
    EXPECT_EQ(play(kThree, 0, 1), 0);
    EXPECT_EQ(_fli_cnt, 3);
    EXPECT_EQ(mcga[0], 3) << "the last frame stays on the screen, not the ring frame";

    EXPECT_EQ(play(kOne, 0, 0), 0);
    EXPECT_EQ(_fli_cnt, 1);
    EXPECT_EQ(mcga[0], 1);
}

TEST_F(FliOnceTest, EscAlreadyHeldStopsModeZeroAfterTheFirstFrame) {
    EXPECT_EQ(play(kThirty, 1000, 0, true), 1);
    EXPECT_EQ(_KS[0x01], 1);
    EXPECT_EQ(_fli_cnt, 1);
    EXPECT_EQ(mcga[0], 1);
    EXPECT_LT(seconds(), 0.1) << "no frame delay is waited";
}

TEST_F(FliOnceTest, OtherModesPlayToTheEndWhateverTheKeys) {
    for (int16_t mode : {int16_t(1), int16_t(3), int16_t(-1)}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(play(kThirty, 0, mode, true), 0);
        EXPECT_EQ(_KS[0x01], 1) << "Esc is held";
        EXPECT_EQ(_fli_cnt, 30);
        EXPECT_EQ(mcga[0], 30);
    }
}

TEST_F(FliOnceTest, ModeTwoPausesThreeSecondsAfterFramesFortyOneHundredAndTwoOther) {
    play(kLong, 0, 1);
    const double plain = seconds();
    play(kLong, 0, 2);
    EXPECT_NEAR(seconds() - plain, 12.0, 0.2) << "four pauses of 3 s";
    // Each pause follows its frame: the next frame comes 3 s and a tick later.
    for (int f : {40, 100, 175, 187}) EXPECT_NEAR(seen_s(f + 1) - seen_s(f), 3.06, 0.1) << f;
    for (int f : {39, 41, 186}) EXPECT_NEAR(seen_s(f + 1) - seen_s(f), 0.055, 0.02) << f;

    // Fewer than 40 frames: no pause at all.
    play(kThirty, 0, 1);
    const double plain30 = seconds();
    play(kThirty, 0, 2);
    EXPECT_NEAR(seconds(), plain30, 0.06);
}

TEST_F(FliOnceTest, TheDelayHoldsEachFrame) {
    play(kThirty, 200, 1);
    // More than 200 ms a frame on a clock that moves in 55 ms steps: 4 ticks each.
    EXPECT_NEAR(seen_s(11) - seen_s(10), 0.22, 0.03);
    EXPECT_NEAR(seconds(), 29 * 0.22, 0.3);
}

}  // namespace
