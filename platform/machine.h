// The emulated PC: one Machine owns every device and the virtual clock.
//
// Usage (a test, or a front end):
//
//     platform::MachineConfig cfg;                 // or platform::config_from_env()
//     cfg.drives['C'] = "/tmp/game";
//     platform::Machine m(cfg);
//     platform::MachineScope scope(m);             // the C-like API of pc.h now reaches m
//     int status = platform::run_program(m, &my_entry);
//
// Time passes only through advance(): each port access, DOS call and copy asks for
// its cost, and the machine delivers, in time order, what falls due meanwhile: PIT
// expiries (IRQ 0 to vector 8 when the interrupt flag and the controller allow it),
// key bytes (IRQ 1), retraces (a frame to the outputs) and scheduled callbacks.
// A handler may itself let time pass, so deliveries nest as on the real machine.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/outputs.h"
#include "platform/pc.h"
#include "platform/profile.h"
#include "platform/time.h"

namespace platform {

class FmCard;

// ---- Devices reached through I/O ports ---------------------------------------------
class PortDevice {
  public:
    virtual ~PortDevice() = default;
    virtual uint8_t port_read(uint16_t port) = 0;
    virtual void port_write(uint16_t port, uint8_t value) = 0;
};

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
    void map_ports(uint16_t first, uint16_t last, PortDevice* device);
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t value);
    // Observes every port write (tests, register logs).
    using PortTap = std::function<void(OscTicks, uint16_t, uint8_t)>;
    void set_port_tap(PortTap tap) { port_tap_ = std::move(tap); }

    // -- Interrupt controller
    void raise_irq(int line);
    bool irq_in_service(int line) const { return isr_ & (1u << line); }
    bool irq_pending(int line) const { return irr_ & (1u << line); }
    uint64_t irq_count(int line) const { return irq_count_[line & 7]; }

    // -- PIT channel 0
    uint32_t pit_period() const { return pit_period_; }  // in PIT clocks, 1..65536
    uint64_t pit_expiries() const { return pit_expiries_; }

    // -- BIOS
    uint32_t bios_ticks() const { return bios_ticks_; }  // since midnight
    uint32_t bios_days() const { return bios_days_; }    // midnights passed since start
    void bios_tick();  // what the BIOS clock handler does (without the EOI)

    // -- VGA
    uint8_t video_mode() const { return video_mode_; }
    void set_video_mode(uint8_t mode);
    uint8_t* vram() { return vram_.data(); }
    const uint8_t* vram() const { return vram_.data(); }
    const uint8_t* dac() const { return dac_.data(); }
    uint8_t* dac() { return dac_.data(); }
    uint8_t dac_write_index() const { return dac_write_index_; }
    const char* text_screen() const { return text_.data(); }
    uint64_t mode_sets() const { return mode_sets_; }
    Frame current_frame() const;

    // -- DOS
    void console_write(const char* text, size_t n);
    const std::string& console() const { return console_; }
    void* heap_alloc(uint32_t bytes, bool zero);
    void heap_free(void* block);
    uint32_t heap_used() const { return heap_used_; }
    // Resolves a program file name in the current drive; empty when not found or
    // when the name could leave the drive's folder. For creation, `must_exist` false.
    std::string resolve(const char* name, bool must_exist) const;
    int current_drive() const { return current_drive_ - 'A'; }
    void select_drive(int drive);
    DosTimeb dos_clock() const;
    void srand(unsigned seed) { rng_ = seed; }
    int rand();
    void add_exit_hook(void (*hook)());
    void run_exit_hooks();
    // Files opened by the program (open_files() is for leak checks in tests).
    DosFile* file_open(const char* name, const char* mode);
    int file_close(DosFile* f);
    int handle_open(const char* name, int flags);
    DosFile* handle_file(int handle);
    int handle_close(int handle);
    size_t open_files() const { return files_.size(); }
    // What DOS does when a program ends: every file it left open is closed.
    void close_all_files();

    // -- Keyboard controller
    void queue_key_bytes(OscTicks t, const std::vector<uint8_t>& bytes);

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
    void begin_exit() {
        exiting_ = true;
        recompute_due();
    }
    // After an exit unwound interrupt handlers: no request in service, interrupts on.
    void reset_after_unwind();
    void set_watchdog(OscTicks limit) {
        config_.watchdog = limit;
        recompute_due();
    }

    // -- FM card (ports 0x388-0x389)
    FmCard& fm() { return *fm_; }

  private:
    friend class KeyboardController;
    void advance_slow(OscTicks target);
    void fire_due(OscTicks t);
    void deliver_interrupts();
    void enter_handler(InterruptHandler h);
    void recompute_due();
    void pit_write(uint16_t port, uint8_t value);
    void pic_write(uint16_t port, uint8_t value);
    void dac_port_write(uint16_t port, uint8_t value);
    uint8_t dac_port_read(uint16_t port);
    uint8_t kbd_read();
    void emit_frame();
    void load_default_palette();

    MachineConfig config_;
    OscTicks now_ = 0;
    OscTicks next_due_ = 0;
    OscTicks frac_q8_ = 0;

    // CPU
    bool if_ = true;
    int depth_ = 0;
    int max_depth_ = 0;
    std::array<InterruptHandler, 256> vectors_{};

    // ports
    std::vector<PortDevice*> port_map_;  // 65,536 entries
    PortTap port_tap_;

    // PIC
    uint8_t irr_ = 0;  // requested
    uint8_t isr_ = 0;  // in service
    std::array<uint64_t, 8> irq_count_{};

    // PIT channel 0
    uint32_t pit_period_ = 65536;
    uint16_t pit_latch_ = 0;
    bool pit_low_written_ = false;
    OscTicks pit_next_ = 0;
    uint64_t pit_expiries_ = 0;

    // BIOS
    uint32_t bios_ticks_ = 0;
    uint32_t bios_days_ = 0;

    // VGA
    uint8_t video_mode_ = 0x03;
    std::vector<uint8_t> vram_;
    std::array<uint8_t, 768> dac_{};
    uint8_t dac_write_index_ = 0, dac_write_comp_ = 0;
    uint8_t dac_read_index_ = 0, dac_read_comp_ = 0;
    std::array<char, 80 * 25> text_{};
    int text_row_ = 0, text_col_ = 0;
    int64_t retrace_n_ = 1;
    OscTicks retrace_next_ = 0;
    uint64_t mode_sets_ = 0;

    // Keyboard controller
    std::deque<std::pair<OscTicks, uint8_t>> kbd_queue_;
    uint8_t kbd_data_ = 0;
    bool kbd_waiting_read_ = false;

    // DOS
    std::string console_;
    std::unordered_map<void*, uint32_t> heap_blocks_;
    uint32_t heap_used_ = 0;
    char current_drive_ = 'C';
    uint32_t rng_ = 1;
    std::vector<void (*)()> exit_hooks_;
    std::vector<std::unique_ptr<DosFile>> files_;
    std::map<int, DosFile*> handles_;
    int next_handle_ = 5;

    // scheduled callbacks
    std::multimap<OscTicks, std::function<void()>> scheduled_;

    Outputs outputs_;
    std::function<void()> audio_flush_;
    bool exit_requested_ = false;
    int requested_status_ = 0;
    bool exiting_ = false;

    std::unique_ptr<FmCard> fm_;
};

// The machine that the C-like API of pc.h reaches.
Machine& machine();
bool has_machine();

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

// The BIOS handlers that own vectors 8 and 9 at power-on.
void bios_clock_handler();
void bios_keyboard_handler();

}  // namespace platform
