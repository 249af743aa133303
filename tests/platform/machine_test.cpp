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
                        {0x3C9, 0},   {0x3C9, 42},   {0x389, 0xFF}, {0x0100, 0xFF}};
    for (const Row& row : rows) EXPECT_EQ(inportb(row.port), row.value) << std::hex << row.port;
}
