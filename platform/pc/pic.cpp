#include "platform/pc/pic.h"

namespace platform {

Pic::Pic(Bus& bus) : bus_(bus) {
    bus.map_ports(0x20, 0x20, this);
}

void IrqLine::raise() const {
    pic_->request(line_);
}

int Pic::next_line() const {
    for (int l = 0; l < 8; l++) {
        const uint8_t bit = uint8_t(1u << l);
        if (in_service_ & bit) return -1;  // an equal or higher priority request is in service
        if (requested_ & bit) return l;
    }
    return -1;
}

void Pic::acknowledge(int line) {
    const uint8_t bit = uint8_t(1u << line);
    requested_ &= uint8_t(~bit);
    in_service_ |= bit;
    counts_[line]++;
}

void Pic::port_write(uint16_t port, uint8_t value) {
    if (port != 0x20 || value != 0x20) return;
    // Non-specific EOI: the highest-priority request in service ends.
    for (int l = 0; l < 8; l++) {
        if (in_service_ & (1u << l)) {
            in_service_ &= uint8_t(~(1u << l));
            break;
        }
    }
    bus_.interrupt_pending();
}

}  // namespace platform
