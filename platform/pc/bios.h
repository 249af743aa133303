// The BIOS: the tick count and time of day, the video service, and the handlers that own
// vectors 8 (the clock) and 9 (the keyboard) at power-on.
//
// The tick count starts at the configured time of day (18.2065 ticks a second) and goes
// back to 0 at midnight (0x1800B0 ticks), counting the midnights passed. The handler of
// vector 8 counts a tick and ends the interrupt; the handler of vector 9 reads the scan
// code and ends the interrupt (the BIOS's own key buffer is not modelled).
#pragma once

#include <cstdint>

#include "platform/pc/bus.h"

namespace platform {

struct StartTime;
class Vga;

class Bios {
  public:
    // Sets the time of day from the machine's start time and installs vectors 8 and 9.
    Bios(Bus& bus, Vga& vga, const StartTime& start);

    uint32_t ticks() const { return ticks_; }  // since midnight
    uint32_t days() const { return days_; }    // midnights passed since power-on
    // What the clock handler does (without the EOI).
    void tick();
    // Video service "set mode": charges the mode set, then the adapter enters the mode.
    void set_video_mode(uint8_t mode);

  private:
    Bus& bus_;
    Vga& vga_;
    uint32_t ticks_ = 0;
    uint32_t days_ = 0;
};

// The handlers that own vectors 8 and 9 at power-on.
void bios_clock_handler();
void bios_keyboard_handler();

}  // namespace platform
