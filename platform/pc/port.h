// A device on the machine's I/O ports.
//
// A device maps its port range in its constructor (`bus.map_ports(first, last, this)`); the
// machine charges the access time, then hands the read or write to whichever device owns
// the port. A port nobody owns reads 0xFF and ignores writes, as on an open bus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t port_read(uint16_t port) = 0;
    virtual void port_write(uint16_t port, uint8_t value) = 0;
    // `count` writes to one port in a row with no event of the machine between them. A
    // device whose writes do not depend on the time may take them all here and return true;
    // by default they are written one by one (false).
    virtual bool port_write_run(uint16_t /*port*/, const uint8_t* /*data*/, size_t /*count*/) {
        return false;
    }
};

}  // namespace platform
