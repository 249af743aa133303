// PIT channel 0, the interrupt controller, vectors 8 and 9, the BIOS clock and the
// watchdog, driven through the ports as the program drives them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"

namespace {

using platform::OscTicks;

// What the test handlers saw; reset by each test.
struct Seen {
    std::vector<OscTicks> times;
    std::vector<int> depths;
    bool send_eoi = true;
    OscTicks nested_work = 0;  // time the outermost handler lets pass with interrupts on
};
Seen seen;

void recording_handler() {
    auto& m = platform::machine();
    seen.times.push_back(m.now());
    seen.depths.push_back(m.interrupt_depth());
    if (seen.send_eoi) outportb(0x20, 0x20);
    if (seen.nested_work > 0 && m.interrupt_depth() == 1) {
        enable();
        m.advance(seen.nested_work);
    }
}

void program_pit(uint16_t count) {
    outportb(0x43, 0x36);  // channel 0, low then high byte, mode 3
    outportb(0x40, uint8_t(count & 0xFF));
    outportb(0x40, uint8_t(count >> 8));
}

class InterruptTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        seen = {};
        boot();
    }
};

TEST_F(InterruptTest, PitTicksFollowTheProgrammedCount) {
    struct Row {
        uint16_t count;
        OscTicks period_osc;
    };
    const Row rows[] = {
        {0, 65536 * 12}, {0xFFFF, 65535 * 12}, {11932, 11932 * 12}, {1193, 1193 * 12}, {100, 1200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "count " << row.count);
        boot();
        seen = {};
        setvect(8, recording_handler);
        program_pit(row.count);
        const OscTicks loaded = pc().now();
        EXPECT_EQ(pc().pit().period(), uint32_t(row.period_osc / 12));
        pc().advance(row.period_osc * 5 + 1);
        ASSERT_EQ(seen.times.size(), 5u);
        EXPECT_EQ(seen.times[0], loaded + row.period_osc);
        for (size_t i = 1; i < seen.times.size(); i++)
            EXPECT_EQ(seen.times[i] - seen.times[i - 1], row.period_osc) << "tick " << i;
    }
}

TEST_F(InterruptTest, NoRedeliveryBeforeEoiAndOneRequestLatched) {
    seen.send_eoi = false;
    setvect(8, recording_handler);
    program_pit(1000);
    pc().advance(12000 * 10);
    EXPECT_EQ(seen.times.size(), 1u);
    EXPECT_TRUE(pc().pic().in_service(0));
    EXPECT_TRUE(pc().pic().pending(0));  // nine expiries since, one request kept

    // The EOI lets the latched request in at once; then the line is blocked again.
    outportb(0x20, 0x20);
    ASSERT_EQ(seen.times.size(), 2u);
    EXPECT_EQ(seen.times[1], pc().now());
    pc().advance(12000 * 3);
    EXPECT_EQ(seen.times.size(), 2u);
}

TEST_F(InterruptTest, MaskedInterruptsDeliverOnceOnUnmask) {
    setvect(8, recording_handler);
    program_pit(1000);
    disable();
    pc().advance(12000 * 7);
    EXPECT_TRUE(seen.times.empty());
    EXPECT_EQ(pc().pit().expiries(), 7u);
    const OscTicks unmasked = pc().now();
    enable();
    ASSERT_EQ(seen.times.size(), 1u);
    EXPECT_EQ(seen.times[0], unmasked);

    // irq_save / irq_restore mask the same way and restore the caller's flag.
    const uint16_t flags = irq_save();
    EXPECT_FALSE(interrupts_enabled());
    pc().advance(12000 * 2);
    EXPECT_EQ(seen.times.size(), 1u);
    irq_restore(flags);
    EXPECT_TRUE(interrupts_enabled());
    EXPECT_EQ(seen.times.size(), 2u);
}

TEST_F(InterruptTest, HandlerThatEnablesInterruptsNestsTicks) {
    // After its EOI the handler lets three periods pass with interrupts on: each expiry
    // meanwhile enters the handler again, one level deeper.
    seen.nested_work = 12000 * 3;
    setvect(8, recording_handler);
    program_pit(1000);
    pc().advance(12000 + 1);
    ASSERT_EQ(seen.depths.size(), 4u);
    EXPECT_EQ(seen.depths, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(pc().max_interrupt_depth(), 2);
    EXPECT_EQ(pc().interrupt_depth(), 0);
    EXPECT_TRUE(interrupts_enabled());
}

TEST_F(InterruptTest, VectorsAndChainingToTheBiosHandler) {
    EXPECT_EQ(getvect(8), &platform::bios_clock_handler);
    EXPECT_EQ(getvect(9), &platform::bios_keyboard_handler);

    // A handler that counts and chains to the previous one keeps the BIOS clock running.
    static InterruptHandler previous = nullptr;
    static int calls = 0;
    previous = getvect(8);
    calls = 0;
    setvect(8, [] {
        calls++;
        call_as_interrupt(previous);
    });
    const uint32_t t0 = pc().bios().ticks();
    pc().advance(platform::osc_from_seconds(10));
    EXPECT_EQ(calls, 182);
    EXPECT_EQ(pc().bios().ticks() - t0, 182u);
    EXPECT_FALSE(pc().pic().in_service(0));

    // call_as_interrupt gives the caller its own interrupt flag back.
    for (bool flag : {true, false}) {
        flag ? enable() : disable();
        call_as_interrupt([] { EXPECT_FALSE(interrupts_enabled()); });
        EXPECT_EQ(interrupts_enabled(), flag);
    }
    enable();
}

TEST_F(InterruptTest, KeyboardBytesReachVectorNine) {
    auto cfg = default_config();
    cfg.keys.push_back({platform::osc_from_ms(10), {0xE0, 0x48}});  // Up pressed
    cfg.keys.push_back({platform::osc_from_ms(20), {0xE0, 0xC8}});  // and released
    boot(cfg);
    static std::vector<uint8_t> bytes;
    bytes.clear();
    setvect(9, [] {
        bytes.push_back(inportb(0x60));
        outportb(0x20, 0x20);
    });
    pc().advance(platform::osc_from_ms(30));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
}

TEST_F(InterruptTest, BiosClockKeepsTimeOverAnHourAndWrapsAtMidnight) {
    auto hour = default_config();
    hour.watchdog = 0;
    boot(hour);
    const uint32_t t0 = pc().bios().ticks();
    const int32_t s0 = dos_time();
    pc().advance(platform::osc_from_seconds(3600));
    // 3600 s x 1,193,181.67 / 65,536 = 65,543.4 ticks.
    EXPECT_NEAR(double(pc().bios().ticks() - t0), 65543.4, 1.0);
    EXPECT_NEAR(double(dos_time() - s0), 3600.0, 1.0);

    auto cfg = default_config();
    cfg.start = {1996, 6, 1, 23, 59, 59, 0};
    boot(cfg);
    const int32_t before = dos_time();
    EXPECT_EQ(before % 86400, 86399);
    pc().advance(platform::osc_from_seconds(2));
    EXPECT_EQ(pc().bios().days(), 1u);
    EXPECT_LT(pc().bios().ticks(), 19u);                 // about one second after midnight
    EXPECT_NEAR(double(dos_time() - before), 2.0, 1.0);  // the date moved on with it
}

// A tick handler that never calls the BIOS stops the DOS clock, so a whole-second wait
// hangs as it would on the real machine; the watchdog ends the run with a fault.
int hanging_entry() {
    setvect(8, [] { outportb(0x20, 0x20); });
    sleep_s(1);
    return 0;
}
// A handler that re-enables interrupts and lets time pass without end nests forever.
int runaway_entry() {
    program_pit(100);
    setvect(8, [] {
        outportb(0x20, 0x20);
        enable();
        platform::machine().advance(2000);
    });
    platform::machine().advance(2000);
    return 0;
}

TEST_F(InterruptTest, FaultsEndTheRunWithStatusThree) {
    struct Row {
        const char* name;
        int (*entry)();
    };
    for (const Row& row : {Row{"watchdog", hanging_entry}, Row{"runaway nesting", runaway_entry}}) {
        SCOPED_TRACE(row.name);
        auto cfg = default_config();
        cfg.watchdog = platform::osc_from_seconds(5);
        boot(cfg);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run(row.entry), 3);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      row.name == std::string("watchdog") ? "watchdog" : "nested"),
                  std::string::npos);
        EXPECT_TRUE(interrupts_enabled());
        EXPECT_EQ(pc().interrupt_depth(), 0);
    }
}

}  // namespace
