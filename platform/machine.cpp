// The emulated PC's core: virtual clock, event scheduler, interrupt delivery and the
// port map. The devices on the ports:
//
//   port          device                 file
//   0x20          interrupt controller   platform/pc/pic.*
//   0x40-0x43     PIT                    platform/pc/pit.*
//   0x60          keyboard controller    platform/pc/keyboard.*
//   0x388-0x389   FM card                platform/fm/
//   0x3C7-0x3C9   VGA DAC                platform/pc/vga.*
#include "platform/machine.h"

#include <algorithm>
#include <cstdio>

#include "platform/fm/fm.h"

namespace platform {

Machine* detail::current_machine = nullptr;

namespace {
constexpr int kMaxInterruptDepth = 64;

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

}  // namespace

void detail::no_machine() {
    throw MachineFault("no machine is active");
}

MachineScope::MachineScope(Machine& m) : previous_(detail::current_machine) {
    detail::current_machine = &m;
}
MachineScope::~MachineScope() {
    detail::current_machine = previous_;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
    for (const KeyEvent& k : config_.keys) keyboard_.queue(k.time, k.bytes);
    fm_ = make_fm_card(bus_, config_.fm_card);
    set_audio_flush([this] { fm_->render_to_now(); });
    recompute_due();
}

Machine::~Machine() {
    if (detail::current_machine == this) detail::current_machine = nullptr;
}

// ---- Virtual time -------------------------------------------------------------------

void Machine::recompute_due() {
    OscTicks due = kNever;
    for (const TimedDevice* d : timed_) due = std::min(due, d->next_due());
    if (!scheduled_.empty()) due = std::min(due, scheduled_.begin()->first);
    if (config_.watchdog > 0 && !exiting_) due = std::min(due, config_.watchdog);
    if (exit_requested_ && !exiting_) due = std::min(due, now_);
    next_due_ = due;
}

void Machine::advance_slow(OscTicks target) {
    if (exit_requested_ && !exiting_) {
        exiting_ = true;
        recompute_due();
        throw ProgramExit{requested_status_};
    }
    const bool watch = config_.watchdog > 0 && !exiting_;
    // Events up to the watchdog's moment fire; the watchdog itself is not an event (it is
    // part of next_due_ only to leave the fast path), so the loop stops short of it.
    const OscTicks limit = watch ? std::min(target, config_.watchdog - 1) : target;
    while (next_due_ <= limit) {
        if (next_due_ > now_) now_ = next_due_;
        fire_due(now_);
        recompute_due();
        if (exit_requested_ && !exiting_) {
            exiting_ = true;
            recompute_due();
            throw ProgramExit{requested_status_};
        }
    }
    if (watch && target >= config_.watchdog) {
        now_ = std::max(now_, config_.watchdog);
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "watchdog: the program ran past its virtual-time limit of %.3f s",
                      seconds_from_osc(config_.watchdog));
        exiting_ = true;
        recompute_due();
        throw MachineFault(msg);
    }
    if (now_ < target) now_ = target;
}

void Machine::advance_to_next_event() {
    const OscTicks t = std::max(next_due_, now_ + 1);
    advance(t - now_);
}

void Machine::schedule(OscTicks t, std::function<void()> fn) {
    scheduled_.emplace(t, std::move(fn));
    recompute_due();
}

void Machine::fire_due(OscTicks t) {
    // The devices in the board's order (the timer's request, the frames of the retraces,
    // the key byte); then the scheduled callbacks, then the requests are delivered.
    for (TimedDevice* d : timed_) d->fire(t);
    while (!scheduled_.empty() && scheduled_.begin()->first <= t) {
        auto fn = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        fn();
    }
    recompute_due();
    deliver_interrupts();
}

// ---- CPU and interrupt controller ---------------------------------------------------

void Machine::set_interrupt_flag(bool on) {
    if_ = on;
    if (on) deliver_interrupts();
}

void Machine::deliver_interrupts() {
    while (if_ && pic_.has_requests()) {
        const int line = pic_.next_line();
        if (line < 0) return;
        pic_.acknowledge(line);
        InterruptHandler handler = vectors_[8 + line];
        if (!handler)
            throw MachineFault("interrupt vector " + std::to_string(8 + line) + " is empty");
        enter_handler(handler);
        if_ = true;  // IRET: the interrupted code had interrupts enabled
    }
}

// Runs a handler one level deeper, with interrupts masked as the CPU enters it.
void Machine::enter_handler(InterruptHandler h) {
    if (depth_ >= kMaxInterruptDepth)
        throw MachineFault("interrupt handlers nested deeper than " +
                           std::to_string(kMaxInterruptDepth) + " levels");
    DepthGuard guard(depth_);
    max_depth_ = std::max(max_depth_, depth_);
    if_ = false;
    h();
}

void Machine::call_as_interrupt(InterruptHandler h) {
    if (!h) throw MachineFault("call of an empty interrupt handler");
    const bool saved = if_;
    enter_handler(h);
    if_ = saved;
    if (if_) deliver_interrupts();
}

// ---- Ports --------------------------------------------------------------------------

void Machine::map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    if (steady_.port >= first && steady_.port <= last) steady_ = {};  // a new owner answers
    for (uint32_t p = first; p <= last && p < kLowPorts; p++) port_map_[p] = device;
    if (last < kLowPorts) return;
    // Above the table: the newest range wins where ranges overlap, as later mappings
    // replace earlier ones in the table.
    const uint16_t from = uint16_t(std::max<uint32_t>(first, kLowPorts));
    high_ports_.insert(high_ports_.begin(), PortRange{from, last, device});
}

uint64_t Machine::accesses_by(OscTicks last, uint64_t count) const {
    if (last < now_) return 0;
    const OscTicks dt = config_.profile.port_access;
    return dt == 0 ? count : std::min<uint64_t>(count, uint64_t(last - now_) / uint64_t(dt));
}

uint8_t Machine::port_in_repeat(uint16_t port, uint32_t count) {
    const OscTicks dt = config_.profile.port_access;
    uint8_t value = 0xFF;
    while (count > 0) {
        // While the port holds still (a steady port up to its time, or one nobody owns:
        // the open bus reads 0xFF) and nothing falls due, a read only moves the clock:
        // those reads are done at once, and the one that meets an event goes the whole way.
        OscTicks last_fast = next_due_ - 1;
        uint8_t still = 0xFF;
        bool holds = false;
        if (port == steady_.port) {
            holds = true;
            still = steady_.value;
            last_fast = std::min(last_fast, steady_.until);
        } else if (!port_device(port)) {
            holds = true;
        }
        if (holds) {
            const uint64_t fast = accesses_by(last_fast, count);
            if (fast > 0) {
                now_ += OscTicks(fast) * dt;
                count -= uint32_t(fast);
                value = still;
                continue;
            }
        }
        value = port_in(port);
        count--;
    }
    return value;
}

uint8_t Machine::read_device(uint16_t port) {
    if (PortDevice* d = port_device(port)) return d->port_read(port);
    return 0xFF;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    advance(config_.profile.port_access);
    if (port_tap_) port_tap_(now_, port, value);
    if (PortDevice* d = port_device(port)) d->port_write(port, value);
}

void Machine::port_out_run(uint16_t port, const uint8_t* data, size_t count) {
    PortDevice* const device = port_device(port);
    const OscTicks dt = config_.profile.port_access;
    bool runs = !port_tap_;  // a tap sees every write at its time
    size_t i = 0;
    while (i < count) {
        // The writes that meet no event go at once, if the device takes them so (one nobody
        // owns ignores them); the one that meets an event goes the whole way.
        const size_t fast = runs ? size_t(accesses_by(next_due_ - 1, count - i)) : 0;
        if (fast > 0) {
            if (!device || device->port_write_run(port, data + i, fast)) {
                now_ += OscTicks(fast) * dt;
                i += fast;
                continue;
            }
            runs = false;
        }
        port_out(port, data[i++]);
    }
}

// ---- The bus: what the devices reach ------------------------------------------------

const Profile& Bus::profile() const {
    return m_.profile();
}
void Bus::spend(OscTicks dt) {
    m_.advance(dt);
}
void Bus::map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    m_.map_ports(first, last, device);
}
void Bus::set_steady_port(uint16_t port, uint8_t value, OscTicks until) {
    m_.steady_ = {port, value, until};
}
void Bus::clear_steady_port() {
    m_.steady_ = {};
}
void Bus::add_timed(TimedDevice* device) {
    m_.timed_.push_back(device);
}
void Bus::due_changed() {
    m_.recompute_due();
}
void Bus::set_vector(int n, InterruptHandler handler) {
    m_.set_vector(n, handler);
}
void Bus::interrupt_pending() {
    if (m_.interrupt_flag()) m_.deliver_interrupts();
}
bool Bus::want_frames() const {
    return m_.outputs_.want_frames();
}
void Bus::frame(const Frame& f) {
    m_.flush_audio();
    if (!m_.outputs_.frame(f)) m_.request_exit(0);
}
void Bus::audio(const int16_t* samples, size_t count, OscTicks end_time) {
    m_.emit_audio(samples, count, end_time);
}

// ---- Running a program --------------------------------------------------------------

int run_program(Machine& m, const std::function<int()>& entry) {
    MachineScope scope(m);
    m.outputs().start_run(m);
    int status = 0;
    try {
        status = entry();
    } catch (const ProgramExit& e) {
        status = e.status;
    } catch (const MachineFault& f) {
        std::fprintf(stderr, "veska: %s\n", f.what());
        status = 3;
    }
    m.begin_exit();
    m.reset_after_unwind();
    try {
        m.dos().run_exit_hooks();
    } catch (const ProgramExit&) {
    } catch (const MachineFault& f) {
        std::fprintf(stderr, "veska: %s\n", f.what());
        if (status == 0) status = 3;
    }
    m.dos().close_all_files();
    m.flush_audio();
    m.outputs().end_run(m.now());
    return status;
}

void Machine::reset_after_unwind() {
    // Handlers that were unwound by the exit never returned: their requests end here.
    pic_.end_all();
    depth_ = 0;
    if_ = true;
    recompute_due();
}

}  // namespace platform
