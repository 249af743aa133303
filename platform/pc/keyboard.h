// The keyboard controller: scan code bytes arrive at their virtual times, one at a time.
//
//   port   read                                   write
//   0x60   the last scan code byte (set 1)        ignored
//
// A byte is taken from the queue when it is due and no earlier byte waits to be read; it
// requests IRQ 1. Reading port 0x60 frees the controller, and the next byte comes no
// earlier than that read.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/pc/bus.h"
#include "platform/time.h"

namespace platform {

class Keyboard final : public PortDevice, public TimedDevice {
  public:
    Keyboard(Bus& bus, IrqLine irq);

    // Queues the bytes of one key event at time t (0xE0 prefixes included).
    void queue(OscTicks t, const std::vector<uint8_t>& bytes);
    // When the next byte reaches the controller (kNever: nothing to deliver).
    OscTicks next_due() const override {
        return !queue_.empty() && !waiting_read_ ? queue_.front().first : kNever;
    }
    // Takes the due byte, if any, and requests IRQ 1.
    void fire(OscTicks t) override;

    uint8_t port_read(uint16_t port) override;
    void port_write(uint16_t, uint8_t) override {}

  private:
    Bus& bus_;
    IrqLine irq_;
    std::deque<std::pair<OscTicks, uint8_t>> queue_;
    uint8_t data_ = 0;
    bool waiting_read_ = false;
};

}  // namespace platform
