#include "timing/timer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/machine.h"
#include "tests/support/pc_fixture.h"

namespace {

using platform::OscTicks;

// A stand-in for TimeOut that follows a script: each call lets `take_ticks` PIT periods
// pass (interrupts are enabled inside, so ticks arrive) and returns `delay`. It records
// the tick, counted from the moment the script started, at which each call began.
struct Call {
    int take_ticks;
    uint16_t delay;
};
std::vector<Call> g_script;
size_t g_next = 0;
std::vector<uint64_t> g_called_at;
uint64_t g_tick_base = 0;
int g_inside = 0;
bool g_reentered = false;

uint16_t scripted_step() {
    auto& m = platform::machine();
    if (g_inside++) g_reentered = true;
    g_called_at.push_back(m.pit().expiries() - g_tick_base);
    const Call c = g_next < g_script.size() ? g_script[g_next++] : Call{0, 255};
    m.advance(OscTicks(c.take_ticks) * m.pit().period() * platform::kOscPerPitClock);
    g_inside--;
    return c.delay;
}

class TimerTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        g_script.clear();
        g_next = 0;
        g_called_at.clear();
        g_inside = 0;
        g_reentered = false;
        set_sequencer_step(&scripted_step);
    }
    // Installs the handler at the given rate and starts counting ticks from here.
    void install(uint16_t divisor) {
        Clk_install();
        SetClkRate(divisor);
        g_tick_base = pc().pit().expiries();
    }
    void run_ticks(uint64_t ticks) {
        pc().advance(OscTicks(ticks) * pc().pit().period() * platform::kOscPerPitClock);
    }
};

TEST_F(TimerTest, InstallTakesVectorAndUninstallGivesItBack) {
    TimeOutCount = 7;  // left over from an earlier song
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    pc().set_port_tap([&](OscTicks, uint16_t port, uint8_t v) { writes.emplace_back(port, v); });

    Clk_install();
    EXPECT_EQ(getvect(8), &ClkHandler);
    EXPECT_EQ(OldClkVector, &platform::bios_clock_handler);
    EXPECT_EQ(ClkDivisor[0], 0);
    EXPECT_EQ(ClkDivisor[1], 1);
    EXPECT_NE(ClkDataSeg, 0);
    EXPECT_EQ(TimeOutCount, 7);
    EXPECT_EQ(pc().pit().period(), 65536u);

    writes.clear();
    SetClkRate(2485);
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x43, 0x36}, {0x40, 0xB5}, {0x40, 0x09}};
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(ClkDivisor[0], 2485);
    EXPECT_EQ(ClkDivisor[1], 0);
    EXPECT_EQ(pc().pit().period(), 2485u);
    EXPECT_TRUE(interrupts_enabled());  // the caller's interrupt state is restored

    Clk_uninstall();
    EXPECT_EQ(getvect(8), &platform::bios_clock_handler);
    EXPECT_EQ(pc().pit().period(), 65536u);
    for (uint8_t b : ClkStack) ASSERT_EQ(b, 0x53);
}

// The BIOS clock keeps 18.2 ticks a second whatever the rate, and the handler runs at
// 1,193,182 / period ticks a second; at period 65536 every tick goes to the BIOS handler
// and the service acknowledges none itself.
TEST_F(TimerTest, BiosClockKeepsItsRateOverAMinute) {
    struct Row {
        uint16_t divisor;
        double period;
    };
    const Row rows[] = {{0, 65536}, {2485, 2485}, {1242, 1242}, {1000, 1000}, {65535, 65535}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "divisor " << row.divisor);
        boot();
        set_sequencer_step(&scripted_step);
        g_next = g_script.size();  // every call: no time taken, 255 ticks to the next
        uint64_t service_eoi = 0;
        pc().set_port_tap([&](OscTicks, uint16_t port, uint8_t v) {
            if (port == 0x20 && v == 0x20 && pc().interrupt_depth() == 1) service_eoi++;
        });
        install(row.divisor);
        StartTimeOut(3);
        const uint32_t bios0 = pc().bios().ticks();
        const uint64_t irq0 = pc().pic().count(0);
        pc().advance(platform::osc_from_seconds(60));
        const double pit_hz = double(platform::kOscHz) / platform::kOscPerPitClock;
        // Within one tick of what the untouched BIOS clock would count in the same minute.
        EXPECT_NEAR(double(pc().bios().ticks() - bios0), std::floor(60 * pit_hz / 65536), 1.0);
        EXPECT_NEAR(double(pc().pic().count(0) - irq0), 60 * pit_hz / row.period, 1.0);
        if (row.divisor == 0) {
            EXPECT_EQ(service_eoi, 0u);
        }
        if (row.divisor == 2485) {
            EXPECT_GT(g_called_at.size(), 100u);
        }
    }
}

TEST_F(TimerTest, ChangingTheRateKeepsTheAccumulatedFraction) {
    install(2485);
    run_ticks(10);
    const uint16_t accum = ClkAccum;
    EXPECT_EQ(accum, 24850);
    SetClkRate(1000);
    EXPECT_EQ(ClkAccum, accum);
    const uint32_t bios0 = pc().bios().ticks();
    run_ticks(40);  // 24,850 + 40,000 passes 65,536 once
    EXPECT_EQ(ClkAccum, uint16_t(accum + 40000));
    EXPECT_EQ(pc().bios().ticks() - bios0, 0u);
    run_ticks(1);
    EXPECT_EQ(pc().bios().ticks() - bios0, 1u);
}

// When TimeOut runs relative to the count-down and to its own lateness.
TEST_F(TimerTest, CountDownAndCatchUp) {
    struct Row {
        const char* name;
        uint16_t start;
        std::vector<Call> script;
        std::vector<uint64_t> expected_ticks;
    };
    const std::vector<Row> rows = {
        {"first call at the 10th tick", 10, {{0, 4}, {0, 4}}, {10, 14, 18}},
        {"0 means again at once", 10, {{0, 0}, {0, 0}, {0, 3}}, {10, 10, 10, 13}},
        {"3 ticks taken, 5 returned: 2 ticks later", 10, {{3, 5}, {0, 4}}, {10, 15, 19}},
        {"3 ticks taken, 2 returned: again at once", 10, {{3, 2}, {0, 4}}, {10, 13, 17}},
        {"3 ticks taken, 3 returned: again at once",
         10,
         {{3, 3}, {1, 2}, {0, 9}},
         {10, 13, 15, 24}},
        {"start 1: the next tick", 1, {{0, 2}}, {1, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        boot();
        set_sequencer_step(&scripted_step);
        g_script = row.script;
        g_next = 0;
        g_called_at.clear();
        install(1000);
        StartTimeOut(row.start);
        run_ticks(row.expected_ticks.back() + 1);
        ASSERT_GE(g_called_at.size(), row.expected_ticks.size());
        g_called_at.resize(row.expected_ticks.size());
        EXPECT_EQ(g_called_at, row.expected_ticks);
        EXPECT_FALSE(g_reentered);
        EXPECT_EQ(TimeOutBusy, 0);
    }
}

TEST_F(TimerTest, StartTimeOutZeroWaitsAFullWrapOfTheCount) {
    install(100);
    g_next = g_script.size();
    StartTimeOut(0);
    run_ticks(65535);
    EXPECT_TRUE(g_called_at.empty());
    run_ticks(1);
    ASSERT_EQ(g_called_at.size(), 1u);
    EXPECT_EQ(g_called_at[0], 65536u);
}

// Ticks that come while TimeOut runs only keep the clock and count; even 65,536 of them,
// which bring the count back to 0, do not enter TimeOut a second time.
TEST_F(TimerTest, NoReentryWhileTimeOutRuns) {
    g_script = {{65537, 1}, {0, 200}};
    install(100);
    StartTimeOut(1);
    const uint32_t bios0 = pc().bios().ticks();
    run_ticks(65540);
    ASSERT_GE(g_called_at.size(), 2u);
    EXPECT_EQ(g_called_at[0], 1u);
    EXPECT_EQ(g_called_at[1], 65538u);  // 1 tick late for a delay of 1: again at once
    EXPECT_FALSE(g_reentered);
    EXPECT_LE(pc().max_interrupt_depth(), 3);
    EXPECT_NEAR(double(pc().bios().ticks() - bios0), 65540.0 * 100 / 65536, 1.0);
}

TEST_F(TimerTest, SetIntSwitchesTheInterruptFlag) {
    SetInt(0);
    EXPECT_FALSE(interrupts_enabled());
    SetInt(0x100);
    EXPECT_TRUE(interrupts_enabled());
}

}  // namespace
