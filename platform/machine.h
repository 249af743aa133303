// The emulated PC: the virtual clock, the event scheduler, interrupt delivery, the port
// map, and the board of devices the machine owns.
//
// Usage (the program is always started on a machine made by run::boot, run/boot.h, which
// also resets the program's state):
//
//     platform::MachineConfig cfg;                 // or platform::config_from_env()
//     cfg.drives['C'] = "/tmp/game";
//     auto m = run::boot(cfg);
//     platform::MachineScope scope(*m);            // the C-like API of pc.h now reaches *m
//     int status = platform::run_program(*m, &my_entry);
//
// Time passes only through advance(): each port access, DOS call and copy asks for
// its cost, and the machine delivers, in time order, what falls due meanwhile: PIT
// expiries (IRQ 0 to vector 8 when the interrupt flag and the controller allow it),
// key bytes (IRQ 1), retraces (a frame to the outputs) and scheduled callbacks.
// A handler may itself let time pass, so deliveries nest as on the real machine.
//
// The board: m.pit(), m.pic(), m.vga(), m.keyboard(), m.bios(), m.dos(), m.fm(); each
// device's header (platform/pc/, platform/dos/, platform/fm/) tells its ports and state.
// Devices reach the machine only through its Bus (platform/pc/bus.h) and each other
// through the lines they are wired with; one that keeps time registers itself there.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/outputs.h"
#include "platform/pc.h"
#include "platform/pc/bios.h"
#include "platform/pc/bus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/pit.h"
#include "platform/pc/port.h"
#include "platform/pc/vga.h"
#include "platform/profile.h"
#include "platform/time.h"

namespace platform {

class FmCard;

// ---- Ending the program ------------------------------------------------------------
struct ProgramExit {
    int status = 0;
};
struct MachineFault : std::exception {
    std::string message;
    explicit MachineFault(std::string m) : message(std::move(m)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// ---- Configuration -----------------------------------------------------------------
struct StartTime {
    int year = 1996, month = 6, day = 1;
    int hour = 12, minute = 0, second = 0, hundredth = 0;
};

struct KeyEvent {
    OscTicks time = 0;
    std::vector<uint8_t> bytes;  // set-1 scan code bytes (0xE0 prefix included)
};

struct MachineConfig {
    Profile profile;
    uint32_t heap_bytes = 560 * 1024;  // what a 640 KiB machine leaves the program
    StartTime start;
    std::map<char, std::string> drives;  // 'C' -> host folder
    // 'C' -> files in memory; a letter here is served from memory even if also in drives.
    std::map<char, std::shared_ptr<MemoryDrive>> memory_drives;
    char current_drive = 'C';
    std::vector<uint8_t> game_memory;  // the launching game's real-mode memory image
    bool fm_card = true;               // false: the status port reads 0xFF
    OscTicks watchdog = 0;             // 0: no limit; else a virtual-time limit
    std::vector<KeyEvent> keys;        // scripted key events
    bool echo_console = true;          // console output also to the host's stdout
};

// ---- The machine -------------------------------------------------------------------
class Machine {
  public:
    explicit Machine(MachineConfig config = {});
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const MachineConfig& config() const { return config_; }
    const Profile& profile() const { return config_.profile; }

    // -- Virtual time
    OscTicks now() const { return now_; }
    void advance(OscTicks dt) {
        const OscTicks target = now_ + dt;
        if (target < next_due_) {
            now_ = target;
            return;
        }
        advance_slow(target);
    }
    void advance_to(OscTicks t) {
        if (t > now_) advance(t - now_);
    }
    // Charges a cost given in 1/256 oscillator periods, carrying the remainder.
    void charge_q8(OscTicks q8) {
        frac_q8_ += q8;
        const OscTicks whole = frac_q8_ >> 8;
        frac_q8_ &= 255;
        if (whole) advance(whole);
    }
    // Advances to the next moment at which anything is due (a tick, a retrace...).
    void advance_to_next_event();
    // Schedules fn at virtual time t (platform use: snapshots, key events, tests).
    void schedule(OscTicks t, std::function<void()> fn);

    // -- CPU
    bool interrupt_flag() const { return if_; }
    void set_interrupt_flag(bool on);
    InterruptHandler vector(int n) const { return vectors_[n & 0xFF]; }
    void set_vector(int n, InterruptHandler h) { vectors_[n & 0xFF] = h; }
    void call_as_interrupt(InterruptHandler h);
    int interrupt_depth() const { return depth_; }
    int max_interrupt_depth() const { return max_depth_; }

    // -- Ports
    uint8_t port_in(uint16_t port) {
        advance(config_.profile.port_access);
        if (port == steady_.port && now_ <= steady_.until) return steady_.value;
        return read_device(port);
    }
    // `count` port_in calls in a row, the last value returned (0xFF for none).
    uint8_t port_in_repeat(uint16_t port, uint32_t count);
    void port_out(uint16_t port, uint8_t value);
    // `count` port_out calls in a row with data[0..count).
    void port_out_run(uint16_t port, const uint8_t* data, size_t count);
    // Observes every port write (tests, register logs).
    using PortTap = std::function<void(OscTicks, uint16_t, uint8_t)>;
    void set_port_tap(PortTap tap) { port_tap_ = std::move(tap); }

    // -- The board
    // What a device reaches of the machine; a device made outside the board (a test's
    // stand-in on a free port) plugs in through it too.
    Bus& bus() { return bus_; }
    Pit& pit() { return pit_; }
    const Pit& pit() const { return pit_; }
    Pic& pic() { return pic_; }
    const Pic& pic() const { return pic_; }
    Vga& vga() { return vga_; }
    const Vga& vga() const { return vga_; }
    Keyboard& keyboard() { return keyboard_; }
    const Keyboard& keyboard() const { return keyboard_; }
    Bios& bios() { return bios_; }
    const Bios& bios() const { return bios_; }
    Dos& dos() { return dos_; }
    const Dos& dos() const { return dos_; }
    FmCard& fm() { return *fm_; }  // ports 0x388-0x389

    // -- Outputs: frame sinks, audio sinks, captures and the pacing clock
    Outputs& outputs() { return outputs_; }
    void emit_audio(const int16_t* samples, size_t count, OscTicks end_time) {
        outputs_.audio(samples, count, end_time);
    }
    // Renders pending audio sources up to now (called before frames and at the end).
    void set_audio_flush(std::function<void()> f) { audio_flush_ = std::move(f); }
    void flush_audio() {
        if (audio_flush_) audio_flush_();
    }

    // -- Ending
    // Asks the program to end through its normal exit path at the next moment time passes.
    void request_exit(int status) {
        exit_requested_ = true;
        requested_status_ = status;
    }
    bool exit_requested() const { return exit_requested_; }
    bool exiting() const { return exiting_; }
    void set_watchdog(OscTicks limit) {
        config_.watchdog = limit;
        recompute_due();
    }

  private:
    friend class Bus;
    friend int run_program(Machine& m, const std::function<int()>& entry);

    void advance_slow(OscTicks target);
    void fire_due(OscTicks t);
    void enter_handler(InterruptHandler h);
    // The earliest due time of the timed devices, the scheduled callbacks, the watchdog
    // and a requested exit.
    void recompute_due();
    // Delivers the controller's requests while the interrupt flag is set.
    void deliver_interrupts();
    void map_ports(uint16_t first, uint16_t last, PortDevice* device);
    // How many of `count` port accesses in a row from now, each costing the profile's
    // access time, end at or before virtual time `last`.
    uint64_t accesses_by(OscTicks last, uint64_t count) const;
    uint8_t read_device(uint16_t port);
    void begin_exit() {
        exiting_ = true;
        recompute_due();
    }
    // After an exit unwound interrupt handlers: no request in service, interrupts on.
    void reset_after_unwind();

    MachineConfig config_;
    OscTicks now_ = 0;
    OscTicks next_due_ = 0;
    OscTicks frac_q8_ = 0;

    // CPU
    bool if_ = true;
    int depth_ = 0;
    int max_depth_ = 0;
    std::array<InterruptHandler, 256> vectors_{};

    // Ports: the board's devices all sit in the first 1,024 ports (the range a card on
    // the bus decodes), looked up in a small table; a device mapped above it (a test's
    // stand-in) is found in a list of ranges.
    struct PortRange {
        uint16_t first, last;
        PortDevice* device;
    };
    PortDevice* port_device(uint16_t port) const {
        if (port < kLowPorts) return port_map_[port];
        for (const PortRange& r : high_ports_)
            if (port >= r.first && port <= r.last) return r.device;
        return nullptr;
    }
    static constexpr uint32_t kLowPorts = 0x400;
    std::array<PortDevice*, kLowPorts> port_map_{};
    std::vector<PortRange> high_ports_;
    PortTap port_tap_;
    // One port whose reads its device has declared free of effects and equal to `value`
    // up to virtual time `until` (Bus::set_steady_port): answered here, without a call
    // into the device. The status port of a silent FM card is read dozens of times per
    // register write.
    struct SteadyPort {
        uint32_t port = UINT32_MAX;  // none
        uint8_t value = 0;
        OscTicks until = -1;
    } steady_;
    // the devices that keep time, in the order they fire
    std::vector<TimedDevice*> timed_;

    // The board, built in this order: each device maps its ports and, if it keeps time,
    // registers itself; the BIOS takes vectors 8 and 9. A new device is one line here.
    Bus bus_{*this, now_};
    Pic pic_{bus_};
    Pit pit_{bus_, IrqLine(pic_, 0)};
    Vga vga_{bus_};
    Keyboard keyboard_{bus_, IrqLine(pic_, 1)};
    Bios bios_{bus_, vga_, config_.start};
    Dos dos_{*this};

    // scheduled callbacks
    std::multimap<OscTicks, std::function<void()>> scheduled_;

    Outputs outputs_;
    std::function<void()> audio_flush_;
    bool exit_requested_ = false;
    int requested_status_ = 0;
    bool exiting_ = false;

    std::unique_ptr<FmCard> fm_;
};

// ---- The program's variables (pc.h's ProgramState) ---------------------------------
struct ProgramStateEntry {
    void* state;
    size_t size;
    void (*reset)(void*);             // back to the start value
    bool (*is_fresh)(const void*);    // equal to the start value
};
void add_program_state(const ProgramStateEntry& entry);
// Every registered instance, in the order the program's image was initialised.
const std::vector<ProgramStateEntry>& program_states();
// Puts every instance back to its start value (run::boot does, with the new machine
// current: a start value may name the machine's screen memory).
void reset_program_state();

// The machine that the C-like API of pc.h reaches (inline: every port access and DOS
// call asks for it).
namespace detail {
extern Machine* current_machine;
[[noreturn]] void no_machine();
}  // namespace detail
inline Machine& machine() {
    if (!detail::current_machine) detail::no_machine();
    return *detail::current_machine;
}
inline bool has_machine() {
    return detail::current_machine != nullptr;
}

class MachineScope {
  public:
    explicit MachineScope(Machine& m);
    ~MachineScope();

  private:
    Machine* previous_;
};

// Runs a program entry on the machine: tells the outputs that the run starts, catches
// dos_exit, runs the exit hooks, closes the files the program left open, tells the outputs
// that the program ended, and returns the exit status. A machine fault (the watchdog, a
// runaway interrupt nesting) is reported on stderr and gives status 3.
int run_program(Machine& m, const std::function<int()>& entry);

}  // namespace platform
