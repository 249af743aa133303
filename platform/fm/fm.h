// The FM synthesizer card: a YM3812 emulation on ports 0x388 (address / status) and
// 0x389 (data), clocked from virtual time.
//
//   port   write                        read
//   0x388  register number (latched)    status: b7 IRQ, b6 T1 flag, b5 T2 flag (0x06 idle)
//   0x389  value of the latched reg     0xFF
//   no card: writes are ignored, both ports read 0xFF
//
// The machine attaches one at construction. The chip renders lazily: before every
// register write or status read it produces the samples up to the current virtual
// time and hands them to the machine's audio sinks, so the timing of the sound and of
// the timers is exact to the sample. Sample k belongs to time k * 288 oscillator
// periods; at time t the samples 0 .. ceil(t / 288) - 1 have been rendered, so a write
// at t first affects the sample at or after t.
//
// Sound no one hears is not computed: before the moment set by set_heard_from() (the
// start of a seek's outputs; never, when no output takes samples) the chip only keeps its
// registers, timers and status, exactly as they would be, so a program that paces itself
// on the timer flags runs the same. At that moment the card takes the latest matching
// checkpoint (platform/fm/checkpoints.h) and computes the sound from there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/fm/checkpoints.h"
#include "platform/machine.h"

namespace platform {

struct FmWrite {
    OscTicks time;
    uint8_t reg;
    uint8_t value;
};

// Observes register writes as they reach the chip (a capture file, a tool). Called
// from inside the port write, after the chip has taken the value.
class FmWriteListener {
  public:
    virtual ~FmWriteListener() = default;
    virtual void on_fm_write(const FmWrite& write) = 0;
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
    // Samples of times before `heard_from` are not computed (kNever: none are); the chip
    // keeps its registers, timers and status. Set at power-on, before any access.
    virtual void set_heard_from(OscTicks heard_from) = 0;
    // Where the card leaves checkpoints while it computes sound and finds them when it
    // starts to (none: it computes all the sound from power-on). Not owned.
    virtual void set_checkpoints(FmCheckpoints* store) = 0;
    // The register writes since power-on while the card is silent (for
    // FmCheckpoints::build after a silent run).
    virtual const std::vector<FmLoggedWrite>& silent_writes() const = 0;
    // Whether a card that is never heard logs its writes for silent_writes() (it does
    // unless told otherwise; a card that will be heard always does, as it needs them).
    virtual void set_silent_writes_kept(bool kept) = 0;
    // Write observers; the card does not own them.
    virtual void add_listener(FmWriteListener* listener) = 0;
    virtual void remove_listener(FmWriteListener* listener) = 0;
};

// Creates the card on the machine's bus (present = false: the status port reads 0xFF).
std::unique_ptr<FmCard> make_fm_card(Bus& bus, bool present);
// The machine's card.
FmCard& fm_card(Machine& m);

}  // namespace platform
