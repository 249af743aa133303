// The interrupt controller: eight request lines, line 0 the highest priority.
//
//   port   write                              read
//   0x20   0x20: non-specific EOI             0xFF
//          (other commands are ignored)
//
// Devices request a line (the PIT line 0, the keyboard line 1); the machine delivers
// requests while the CPU's interrupt flag is set: it asks next_line(), acknowledges it
// (the request goes in service) and calls vector 8 + line. A request waits while one of
// equal or higher priority is in service, until the handler's EOI.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc/bus.h"

namespace platform {

class Pic final : public PortDevice {
  public:
    explicit Pic(Bus& bus);

    // Latches a request; the machine delivers it when it next looks.
    void request(int line) { requested_ |= uint8_t(1u << (line & 7)); }
    bool has_requests() const { return requested_ != 0; }
    // The line to deliver now, or -1 when nothing may interrupt the request in service.
    int next_line() const;
    // The request on `line` goes in service.
    void acknowledge(int line);
    // Ends every request in service (handlers unwound by the program's exit never EOI).
    void end_all() { in_service_ = 0; }

    bool in_service(int line) const { return in_service_ & (1u << line); }
    bool pending(int line) const { return requested_ & (1u << line); }
    uint64_t count(int line) const { return counts_[line & 7]; }  // deliveries so far

    uint8_t port_read(uint16_t) override { return 0xFF; }
    void port_write(uint16_t port, uint8_t value) override;

  private:
    Bus& bus_;
    uint8_t requested_ = 0;
    uint8_t in_service_ = 0;
    std::array<uint64_t, 8> counts_{};
};

}  // namespace platform
