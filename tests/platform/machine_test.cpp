#include "platform/machine.h"

#include <gtest/gtest.h>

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
