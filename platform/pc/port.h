// A device on the machine's I/O ports.
//
// A device maps its port range in its constructor (`bus.map_ports(first, last, this)`); the
// machine charges the access time, then hands the read or write to whichever device owns
// the port. A port nobody owns reads 0xFF and ignores writes, as on an open bus.
#pragma once

#include <cstdint>

namespace platform {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t port_read(uint16_t port) = 0;
    virtual void port_write(uint16_t port, uint8_t value) = 0;
};

}  // namespace platform
