#include "platform/machine.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fm/fm.h"

TEST(Machine, BiosTicksAt182PerSecond) {
    platform::Machine m;
    platform::MachineScope scope(m);
    const uint32_t t0 = m.bios().ticks();
    m.advance(platform::osc_from_seconds(10));
    EXPECT_NEAR(double(m.bios().ticks() - t0), 182.065, 1.0);
}

// Each device answers on the ports it maps; write-only registers and ports that no device
// owns read 0xFF. The rows run in order: the three DAC reads walk entry 1 (0, 0, 42).
TEST(Machine, PortsAnswerAsTheBoardMapsThem) {
    platform::Machine m;
    platform::MachineScope scope(m);
    outportb(0x3C7, 1);
    outportb(0x0100, 0x55);  // nobody's port: the write goes nowhere
    struct Row {
        uint16_t port;
        uint8_t value;
    };
    const Row rows[] = {{0x20, 0xFF}, {0x21, 0xFF},  {0x40, 0xFF},  {0x43, 0xFF},
                        {0x60, 0x00}, {0x3C7, 0xFF}, {0x3C8, 0xFF}, {0x3C9, 0},
                        {0x3C9, 0},   {0x3C9, 42},   {0x389, 0xFF}, {0x0100, 0xFF},
                        {0x3FF, 0xFF}, {0x400, 0xFF}, {0x788, 0xFF}, {0xFFFF, 0xFF}};
    for (const Row& row : rows) EXPECT_EQ(inportb(row.port), row.value) << std::hex << row.port;
}

// A device plugged in through the bus answers on its whole range wherever it lies, across
// the board's first 1,024 ports too; mapping no device gives the ports back to the open bus.
TEST(Machine, StandInDevicesTakeAnyPortRange) {
    struct Echo : platform::PortDevice {
        uint8_t tag;
        explicit Echo(uint8_t t) : tag(t) {}
        uint8_t port_read(uint16_t port) override { return uint8_t(tag + (port & 0x0F)); }
        void port_write(uint16_t, uint8_t) override {}
    };
    platform::Machine m;
    platform::MachineScope scope(m);
    Echo low(0x10), high(0x40), over(0x80);
    m.bus().map_ports(0x3FE, 0x401, &low);
    m.bus().map_ports(0xFFF0, 0xFFFF, &high);
    m.bus().map_ports(0xFFF8, 0xFFF9, &over);  // the later mapping wins
    struct Row {
        uint16_t port;
        uint8_t value;
    };
    const Row rows[] = {{0x3FD, 0xFF}, {0x3FE, 0x1E}, {0x3FF, 0x1F}, {0x400, 0x10},
                        {0x401, 0x11}, {0x402, 0xFF}, {0xFFEF, 0xFF}, {0xFFF0, 0x40},
                        {0xFFF8, 0x88}, {0xFFFA, 0x4A}, {0xFFFF, 0x4F}};
    for (const Row& row : rows) EXPECT_EQ(inportb(row.port), row.value) << std::hex << row.port;
    m.bus().map_ports(0x3FE, 0x401, nullptr);
    m.bus().map_ports(0xFFF0, 0xFFFF, nullptr);
    for (uint16_t port : {0x3FE, 0x400, 0xFFF0, 0xFFF8, 0xFFFF})
        EXPECT_EQ(inportb(port), 0xFF) << std::hex << port;
}

namespace {
std::vector<platform::OscTicks> g_ticks;
// A clock tick that lowers the FM card's flags: the status changes under a run of reads.
void flag_lowering_tick() {
    g_ticks.push_back(platform::machine().now());
    outportb(0x388, 4);
    outportb(0x389, 0x80);
    outportb(0x20, 0x20);
}
}  // namespace

// Reads in a row through inportb_repeat are the reads one by one: the same value, the same
// clock after them, the same clock ticks at the same times, whether the port holds still
// (an unheard card between timer carries, the open bus) or not (a flag rising, a tick's
// write, a card that renders every read).
TEST(Machine, RepeatedReadsAreTheReadsOneByOne) {
    struct Case {
        const char* what;
        uint16_t port;
        bool heard;
        uint8_t timers;       // register 4 after a preset of 0xFF for timer 1
        uint16_t pit_period;  // 0: the BIOS's clock
        uint32_t count;
    };
    const Case cases[] = {
        {"unheard card, no timer", 0x388, false, 0x00, 0, 35},
        {"unheard card, timer 1 raises its flag", 0x388, false, 0x21, 0, 200},
        {"heard card, timer 1 raises its flag", 0x388, true, 0x21, 0, 200},
        {"unheard card, ticks lower the flag", 0x388, false, 0x21, 150, 400},
        {"timer 1 masked, ticks", 0x388, false, 0x41, 150, 400},
        {"open bus, ticks", 0x100, false, 0x00, 150, 300},
        {"data port", 0x389, false, 0x21, 0, 6},
    };
    struct Outcome {
        std::vector<uint8_t> values;
        std::vector<platform::OscTicks> ends;
        std::vector<platform::OscTicks> ticks;
    };
    auto run = [](const Case& c, bool one_by_one) {
        platform::Machine m;
        platform::MachineScope scope(m);
        if (!c.heard) m.fm().set_heard_from(platform::kNever);
        g_ticks.clear();
        outportb(0x388, 2);
        outportb(0x389, 0xFF);
        outportb(0x388, 4);
        outportb(0x389, c.timers);
        if (c.pit_period) {
            m.set_vector(8, &flag_lowering_tick);
            outportb(0x43, 0x36);
            outportb(0x40, uint8_t(c.pit_period));
            outportb(0x40, uint8_t(c.pit_period >> 8));
        }
        Outcome o;
        for (int round = 0; round < 40; round++) {
            m.advance(platform::OscTicks(round * 97));
            uint8_t value = 0;
            if (one_by_one) {
                for (uint32_t i = 0; i < c.count; i++) value = inportb(c.port);
            } else {
                value = inportb_repeat(c.port, c.count);
            }
            o.values.push_back(value);
            o.ends.push_back(m.now());
        }
        o.ticks = g_ticks;
        return o;
    };
    for (const Case& c : cases) {
        const Outcome single = run(c, true), repeated = run(c, false);
        EXPECT_EQ(repeated.values, single.values) << c.what;
        EXPECT_EQ(repeated.ends, single.ends) << c.what;
        EXPECT_EQ(repeated.ticks, single.ticks) << c.what;
        if (c.pit_period) {
            EXPECT_GT(single.ticks.size(), 40u) << c.what;
        }
    }
}

namespace {
// A clock tick that moves the DAC's write index: the writes after it land elsewhere.
void dac_index_tick() {
    g_ticks.push_back(platform::machine().now());
    outportb(0x3C8, uint8_t(g_ticks.size() * 7));
    outportb(0x20, 0x20);
}
}  // namespace

// Writes in a row through outportsb are the writes one by one: the same DAC afterwards, the
// same clock, the same ticks at the same times, where ticks fall between the writes and
// move the index, on the open bus, and on a device that takes its writes one at a time.
TEST(Machine, RunsOfWritesAreTheWritesOneByOne) {
    struct Logger : platform::PortDevice {
        std::vector<std::pair<platform::OscTicks, uint8_t>> writes;
        uint8_t port_read(uint16_t) override { return 0xFF; }
        void port_write(uint16_t, uint8_t v) override {
            writes.emplace_back(platform::machine().now(), v);
        }
    };
    struct Case {
        const char* what;
        uint16_t port;
        uint16_t pit_period;  // 0: the BIOS's clock
        uint32_t count;
    };
    const Case cases[] = {
        {"DAC, BIOS clock", 0x3C9, 0, 768},
        {"DAC, ticks move the index", 0x3C9, 150, 768},
        {"open bus, ticks", 0x100, 150, 300},
        {"a device without runs, ticks", 0x300, 150, 300},
    };
    struct Outcome {
        std::vector<std::vector<uint8_t>> dacs;
        std::vector<platform::OscTicks> ends;
        std::vector<platform::OscTicks> ticks;
        std::vector<std::pair<platform::OscTicks, uint8_t>> writes;
    };
    auto run = [](const Case& c, bool one_by_one) {
        platform::Machine m;
        platform::MachineScope scope(m);
        Logger logger;
        m.bus().map_ports(0x300, 0x300, &logger);
        g_ticks.clear();
        if (c.pit_period) {
            m.set_vector(8, &dac_index_tick);
            outportb(0x43, 0x36);
            outportb(0x40, uint8_t(c.pit_period));
            outportb(0x40, uint8_t(c.pit_period >> 8));
        }
        std::vector<uint8_t> data(c.count);
        Outcome o;
        for (int round = 0; round < 40; round++) {
            for (uint32_t i = 0; i < c.count; i++) data[i] = uint8_t(round * 31 + i * 7);
            m.advance(platform::OscTicks(round * 97));
            outportb(0x3C8, uint8_t(round));
            if (one_by_one) {
                for (uint8_t v : data) outportb(c.port, v);
            } else {
                outportsb(c.port, data.data(), data.size());
            }
            o.dacs.emplace_back(m.vga().dac(), m.vga().dac() + 768);
            o.ends.push_back(m.now());
        }
        o.ticks = g_ticks;
        o.writes = logger.writes;
        m.bus().map_ports(0x300, 0x300, nullptr);
        return o;
    };
    for (const Case& c : cases) {
        const Outcome single = run(c, true), runs = run(c, false);
        EXPECT_EQ(runs.dacs, single.dacs) << c.what;
        EXPECT_EQ(runs.ends, single.ends) << c.what;
        EXPECT_EQ(runs.ticks, single.ticks) << c.what;
        EXPECT_EQ(runs.writes, single.writes) << c.what;
        if (c.pit_period) {
            EXPECT_GT(single.ticks.size(), 40u) << c.what;
        }
    }
}
