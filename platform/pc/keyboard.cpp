#include "platform/pc/keyboard.h"

#include <iterator>

namespace platform {

Keyboard::Keyboard(Bus& bus, IrqLine irq) : bus_(bus), irq_(irq) {
    bus.map_ports(0x60, 0x60, this);
    bus.add_timed(this);
}

void Keyboard::queue(OscTicks t, const std::vector<uint8_t>& bytes) {
    // Bytes stay in time order; those of one event follow each other.
    for (uint8_t b : bytes) {
        auto it = queue_.end();
        while (it != queue_.begin() && std::prev(it)->first > t) --it;
        queue_.insert(it, {t, b});
    }
    bus_.due_changed();
}

void Keyboard::fire(OscTicks t) {
    if (queue_.empty() || waiting_read_ || queue_.front().first > t) return;
    data_ = queue_.front().second;
    queue_.pop_front();
    waiting_read_ = true;
    irq_.raise();
}

uint8_t Keyboard::port_read(uint16_t) {
    if (waiting_read_) {
        waiting_read_ = false;
        // The next byte comes no earlier than this read.
        if (!queue_.empty() && queue_.front().first < bus_.now()) queue_.front().first = bus_.now();
        bus_.due_changed();
    }
    return data_;
}

}  // namespace platform
