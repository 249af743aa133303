// The FM synthesizer card: a YM3812 emulation on ports 0x388 (address / status) and
// 0x389 (data), clocked from virtual time.
//
// The machine attaches one at construction. The chip renders lazily: before every
// register write or status read it produces the samples up to the current virtual
// time (one sample per 288 oscillator periods) and hands them to the machine's
// presenters, so the timing of the sound is exact to the sample.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/machine.h"

namespace platform {

struct FmWrite {
    OscTicks time;
    uint8_t reg;
    uint8_t value;
};

class FmCard : public PortDevice {
  public:
    ~FmCard() override = default;
    // Register file as last written (what a register-level test compares).
    virtual uint8_t reg(uint8_t index) const = 0;
    // Every register write with its virtual time, when logging is on.
    virtual void set_logging(bool on) = 0;
    virtual const std::vector<FmWrite>& log() const = 0;
    virtual void clear_log() = 0;
    // Renders samples up to the machine's current time.
    virtual void render_to_now() = 0;
    virtual uint64_t samples_rendered() const = 0;
    virtual bool present() const = 0;
};

// Creates the card for the machine (present = false: the status port reads 0xFF).
std::unique_ptr<FmCard> make_fm_card(Machine& m, bool present);
// The machine's card.
FmCard& fm_card(Machine& m);

}  // namespace platform
