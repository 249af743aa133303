// What a device of the board reaches of the machine, and the narrow connections between
// devices.
//
// A device is made with the bus and the lines it needs (an interrupt line, the device it
// drives), never the whole machine. In its constructor it maps its ports and, when it
// keeps time, registers itself:
//
//     Pit::Pit(Bus& bus, IrqLine irq) : bus_(bus), irq_(irq) {
//         bus.map_ports(0x40, 0x43, this);
//         bus.add_timed(this);
//     }
//
// Adding a device touches its own files and the board's list in platform/machine.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/outputs.h"
#include "platform/pc.h"
#include "platform/pc/port.h"
#include "platform/profile.h"
#include "platform/time.h"

namespace platform {

class Machine;
class Pic;

// A device with something due at a virtual time: the PIT's expiry, the next retrace, a
// key byte. The machine keeps the earliest next_due() of all of them and, when it comes,
// calls fire() on each in the order they registered.
class TimedDevice {
  public:
    virtual ~TimedDevice() = default;
    virtual OscTicks next_due() const = 0;  // kNever: nothing due
    virtual void fire(OscTicks t) = 0;      // does what fell due up to t
};

class Bus {
  public:
    // `now` is the machine's clock, read on every access of a timed device.
    Bus(Machine& m, const OscTicks& now) : m_(m), now_(now) {}
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    OscTicks now() const { return now_; }
    const Profile& profile() const;
    // Time the device's own work takes (the BIOS's mode set).
    void spend(OscTicks dt);

    // Hands reads and writes of ports first..last to the device.
    void map_ports(uint16_t first, uint16_t last, PortDevice* device);
    // Reads of `port` (one of the device's own) have no effect and answer `value` up to
    // virtual time `until`: the machine answers them itself, as the device would. One
    // such port at a time; the device clears or replaces the promise as soon as it no
    // longer holds (a write, a change of its state), before any read can see it.
    void set_steady_port(uint16_t port, uint8_t value, OscTicks until);
    void clear_steady_port();
    // A device that keeps time joins the machine's schedule.
    void add_timed(TimedDevice* device);
    // A registered device's next_due() moved.
    void due_changed();

    // The CPU's interrupt vectors (the BIOS installs its handlers at power-on).
    void set_vector(int n, InterruptHandler handler);
    // The interrupt controller's output to the CPU: take the pending requests now, if
    // the CPU's interrupt flag allows.
    void interrupt_pending();

    // The outputs: whether anyone looks at frames; a frame at a retrace (the audio is
    // rendered up to its time first; an output that asks to stop ends the program through
    // its exit path); samples from a sound source.
    bool want_frames() const;
    void frame(const Frame& frame);
    void audio(const int16_t* samples, size_t count, OscTicks end_time);

  private:
    Machine& m_;
    const OscTicks& now_;
};

// One request line of the interrupt controller, as a device is wired to it.
class IrqLine {
  public:
    IrqLine(Pic& pic, int line) : pic_(&pic), line_(line) {}
    void raise() const;

  private:
    Pic* pic_;
    int line_;
};

}  // namespace platform
