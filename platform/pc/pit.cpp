#include "platform/pc/pit.h"

namespace platform {

Pit::Pit(Bus& bus, IrqLine irq) : bus_(bus), irq_(irq) {
    bus.map_ports(0x40, 0x43, this);
    bus.add_timed(this);
}

void Pit::fire(OscTicks t) {
    if (next_ > t) return;
    const OscTicks period = OscTicks(period_) * kOscPerPitClock;
    while (next_ <= t) {
        next_ += period;
        expiries_++;
    }
    irq_.raise();
}

void Pit::port_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        // Channel 0 with low/high byte access: the next two data writes form the count.
        if ((value & 0xC0) == 0x00 && (value & 0x30) == 0x30) low_written_ = false;
        return;
    }
    if (port != 0x40) return;
    if (!low_written_) {
        latch_ = value;
        low_written_ = true;
        return;
    }
    latch_ = uint16_t(latch_ | (value << 8));
    low_written_ = false;
    period_ = latch_ == 0 ? 65536u : latch_;
    // The counter restarts with the new count: the next expiry is one period from now.
    next_ = bus_.now() + OscTicks(period_) * kOscPerPitClock;
    bus_.due_changed();
}

}  // namespace platform
