#include "timing/autodela.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "tests/support/pc_fixture.h"

namespace {

TEST(ElapsedMs, SecondsAndMillisecondsIn32Bits) {
    struct Case {
        const char* name;
        DosTimeb a, b;
        int32_t want;
    };
    const Case cases[] = {
        {"same stamp", {100, 550, 0, 0}, {100, 550, 0, 0}, 0},
        {"one tick", {100, 500, 0, 0}, {100, 550, 0, 0}, 50},
        {"across a second", {100, 990, 0, 0}, {101, 40, 0, 0}, 50},
        {"backwards", {101, 40, 0, 0}, {100, 990, 0, 0}, -50},
        // From the zero stamps of program start the product wraps in 32 bits.
        {"from zero", {0, 0, 0, 0}, {833'630'400, 0, 0, 0}, int32_t(833'630'400u * 1000u)},
    };
    for (const Case& c : cases) EXPECT_EQ(elapsed_ms(c.a, c.b), c.want) << c.name;
}

class AutoDelayTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    int64_t clock_ms(const DosTimeb& t) { return int64_t(t.time) * 1000 + t.millitm; }
};

TEST_F(AutoDelayTest, ShortRequestsEndAtTheNextTick) {
    // The DOS clock moves once per BIOS tick, so 0 and 10 ms both wait for one tick, and
    // 60 ms for two (a tick is about 55 ms).
    struct Case {
        int16_t ms;
        uint32_t ticks;
    };
    for (const Case c : {Case{0, 1}, Case{10, 1}, Case{60, 2}, Case{200, 4}}) {
        Init_Auto_Delay();
        const DosTimeb reference = last_time;
        const uint32_t t0 = pc().bios().ticks();
        Auto_Delay(c.ms);
        EXPECT_EQ(pc().bios().ticks() - t0, c.ticks) << c.ms << " ms";
        EXPECT_GT(clock_ms(first_time) - clock_ms(reference), c.ms) << c.ms << " ms";
        EXPECT_EQ(clock_ms(last_time), clock_ms(first_time)) << c.ms << " ms";
    }
}

TEST_F(AutoDelayTest, SlowFramesReturnAtOnceAndMoveTheReference) {
    Init_Auto_Delay();
    // A frame whose work takes 200 ms: one reading passes, and the next reference is now.
    pc().advance(platform::osc_from_ms(200));
    const uint32_t t0 = pc().bios().ticks();
    const platform::OscTicks before = pc().now();
    Auto_Delay(10);
    EXPECT_EQ(pc().bios().ticks(), t0);
    EXPECT_EQ(pc().now() - before, 2 * pc().profile().dos_call) << "two clock readings";
    // The next frame is measured from that moment, not from the previous wait.
    Auto_Delay(10);
    EXPECT_EQ(pc().bios().ticks() - t0, 1u);

    // A negative request returns after a single reading while the clock does not go back.
    const platform::OscTicks t1 = pc().now();
    Auto_Delay(-5);
    EXPECT_EQ(pc().now() - t1, 2 * pc().profile().dos_call);
}

TEST_F(AutoDelayTest, PacesAcrossMidnight) {
    platform::MachineConfig config = default_config();
    config.start = {1996, 6, 1, 23, 59, 59, 50};
    boot(config);
    Init_Auto_Delay();
    const int32_t day_before = last_time.time / 86400;
    for (int frame = 0; frame < 40; frame++) {
        const uint32_t t0 = pc().bios().ticks();
        Auto_Delay(10);
        ASSERT_TRUE(pc().bios().ticks() - t0 == 1 || pc().bios().ticks() < t0) << "frame " << frame;
    }
    EXPECT_EQ(last_time.time / 86400, day_before + 1);
    EXPECT_EQ(pc().bios().days(), 1u);
}

}  // namespace
