// The programmable interval timer, channel 0: the clock behind IRQ 0.
//
//   port   write                                             read
//   0x40   channel 0 count: low byte, then high byte         0xFF
//          (0 = 65536; the counter restarts with the count)
//   0x43   control: channel 0 with low/high byte access      0xFF
//          (0x36) makes the next data write the low byte
//   0x41, 0x42: channels 1 and 2 are not modelled (writes ignored)
//
// The input clock is 12 oscillator periods (1,193,181.67 Hz). Each expiry counts; the
// expiries between two looks raise one request, as the controller latches only one.
#pragma once

#include <cstdint>

#include "platform/pc/bus.h"
#include "platform/time.h"

namespace platform {

class Pit final : public PortDevice, public TimedDevice {
  public:
    Pit(Bus& bus, IrqLine irq);

    uint32_t period() const { return period_; }  // in PIT clocks, 1..65536
    uint64_t expiries() const { return expiries_; }
    OscTicks next_due() const override { return next_; }
    // Counts the expiries up to t; any expiry requests IRQ 0.
    void fire(OscTicks t) override;

    uint8_t port_read(uint16_t) override { return 0xFF; }
    void port_write(uint16_t port, uint8_t value) override;

  private:
    Bus& bus_;
    IrqLine irq_;
    uint32_t period_ = 65536;
    uint16_t latch_ = 0;
    bool low_written_ = false;
    OscTicks next_ = OscTicks(65536) * kOscPerPitClock;
    uint64_t expiries_ = 0;
};

}  // namespace platform
