#include "platform/machine.h"

#include <gtest/gtest.h>

TEST(Machine, BiosTicksAt182PerSecond) {
    platform::Machine m;
    platform::MachineScope scope(m);
    const uint32_t t0 = m.bios().ticks();
    m.advance(platform::osc_from_seconds(10));
    EXPECT_NEAR(double(m.bios().ticks() - t0), 182.065, 1.0);
}
