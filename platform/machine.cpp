// The emulated PC's core: virtual clock, interrupt delivery, PIT, interrupt controller,
// BIOS clock, VGA adapter and keyboard controller.
//
//   port   device                  what is modelled
//   0x20   interrupt controller    write 0x20: non-specific EOI
//   0x40   PIT channel 0 data      low byte, then high byte of the count (0 = 65536)
//   0x43   PIT control             0x36: channel 0, low/high byte, mode 3
//   0x60   keyboard controller     read: the last scan code byte
//   0x3C7  DAC read index          three reads of 0x3C9 per entry, then the next entry
//   0x3C8  DAC write index         three writes to 0x3C9 per entry, index wraps 255 -> 0
//   0x3C9  DAC data                6-bit components
//   0x388  FM chip address/status  (platform/fm)
//   0x389  FM chip data
#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/dos_file.h"
#include "platform/fm/fm.h"

namespace platform {

namespace {
Machine* g_current = nullptr;
constexpr uint32_t kTicksPerDay = 0x1800B0;  // BIOS ticks from midnight to midnight
constexpr int kMaxInterruptDepth = 64;

struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};

int64_t days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

Machine& machine() {
    if (!g_current) throw MachineFault("no machine is active");
    return *g_current;
}
bool has_machine() {
    return g_current != nullptr;
}

MachineScope::MachineScope(Machine& m) : previous_(g_current) {
    g_current = &m;
}
MachineScope::~MachineScope() {
    g_current = previous_;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
    port_map_.assign(65536, nullptr);
    vram_.assign(64000, 0);
    for (int v = 0; v < 256; v++) vectors_[v] = nullptr;
    vectors_[8] = &bios_clock_handler;
    vectors_[9] = &bios_keyboard_handler;
    current_drive_ = config_.current_drive;
    text_.fill(' ');
    load_default_palette();

    // Time of day at power-on, in BIOS ticks since midnight (18.2065 a second).
    const StartTime& s = config_.start;
    const int64_t hundredths =
        ((s.hour * 60 + s.minute) * 60 + s.second) * 100LL + std::clamp(s.hundredth, 0, 99);
    // Rounded up, so that the DOS clock reads back the start time itself, not the
    // hundredths just before it.
    bios_ticks_ = static_cast<uint32_t>((hundredths * 1193180LL + 6553599LL) / 6553600LL);
    if (bios_ticks_ >= kTicksPerDay) bios_ticks_ = kTicksPerDay - 1;

    pit_period_ = 65536;
    pit_next_ = pit_period_ * kOscPerPitClock;
    retrace_n_ = 1;
    retrace_next_ = retrace_time(1);
    for (const KeyEvent& k : config_.keys) queue_key_bytes(k.time, k.bytes);

    fm_ = make_fm_card(*this, config_.fm_card);
    set_audio_flush([this] { fm_->render_to_now(); });
    recompute_due();
}

Machine::~Machine() {
    for (auto& [p, size] : heap_blocks_) std::free(p);
    files_.clear();
    if (g_current == this) g_current = nullptr;
}

// ---- Virtual time -------------------------------------------------------------------

void Machine::recompute_due() {
    OscTicks due = std::min(pit_next_, retrace_next_);
    if (!kbd_queue_.empty() && !kbd_waiting_read_) due = std::min(due, kbd_queue_.front().first);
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
    // PIT channel 0: each expiry raises IRQ 0; requests beyond the latched one are lost.
    if (pit_next_ <= t) {
        const OscTicks period = OscTicks(pit_period_) * kOscPerPitClock;
        while (pit_next_ <= t) {
            pit_next_ += period;
            pit_expiries_++;
        }
        irr_ |= 1;
    }
    while (retrace_next_ <= t) {
        emit_frame();
        retrace_n_++;
        retrace_next_ = retrace_time(retrace_n_);
    }
    if (!kbd_queue_.empty() && !kbd_waiting_read_ && kbd_queue_.front().first <= t) {
        kbd_data_ = kbd_queue_.front().second;
        kbd_queue_.pop_front();
        kbd_waiting_read_ = true;
        irr_ |= 2;
    }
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

void Machine::raise_irq(int line) {
    irr_ |= uint8_t(1u << (line & 7));
    deliver_interrupts();
}

void Machine::deliver_interrupts() {
    while (if_ && irr_) {
        int line = -1;
        for (int l = 0; l < 8; l++) {
            const uint8_t bit = uint8_t(1u << l);
            if (isr_ & bit) break;  // an equal or higher priority request is in service
            if (irr_ & bit) {
                line = l;
                break;
            }
        }
        if (line < 0) return;
        const uint8_t bit = uint8_t(1u << line);
        irr_ &= uint8_t(~bit);
        isr_ |= bit;
        irq_count_[line]++;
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

void Machine::pic_write(uint16_t port, uint8_t value) {
    if (port == 0x20 && value == 0x20) {
        // Non-specific EOI: the highest-priority request in service ends.
        for (int l = 0; l < 8; l++) {
            if (isr_ & (1u << l)) {
                isr_ &= uint8_t(~(1u << l));
                break;
            }
        }
        if (if_) deliver_interrupts();
    }
}

// ---- Ports --------------------------------------------------------------------------

void Machine::map_ports(uint16_t first, uint16_t last, PortDevice* device) {
    for (uint32_t p = first; p <= last; p++) port_map_[p] = device;
}

uint8_t Machine::port_in(uint16_t port) {
    advance(config_.profile.port_access);
    switch (port) {
        case 0x60:
            return kbd_read();
        case 0x3C9:
            return dac_port_read(port);
        default:
            break;
    }
    if (PortDevice* d = port_map_[port]) return d->port_read(port);
    return 0xFF;
}

void Machine::port_out(uint16_t port, uint8_t value) {
    advance(config_.profile.port_access);
    if (port_tap_) port_tap_(now_, port, value);
    switch (port) {
        case 0x20:
            pic_write(port, value);
            return;
        case 0x40:
        case 0x43:
            pit_write(port, value);
            return;
        case 0x3C7:
        case 0x3C8:
        case 0x3C9:
            dac_port_write(port, value);
            return;
        default:
            break;
    }
    if (PortDevice* d = port_map_[port]) d->port_write(port, value);
}

// ---- PIT channel 0 ------------------------------------------------------------------

void Machine::pit_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        // Channel 0 with low/high byte access: the next two data writes form the count.
        if ((value & 0xC0) == 0x00 && (value & 0x30) == 0x30) pit_low_written_ = false;
        return;
    }
    if (!pit_low_written_) {
        pit_latch_ = value;
        pit_low_written_ = true;
        return;
    }
    pit_latch_ = uint16_t(pit_latch_ | (value << 8));
    pit_low_written_ = false;
    pit_period_ = pit_latch_ == 0 ? 65536u : pit_latch_;
    // The counter restarts with the new count: the next expiry is one period from now.
    pit_next_ = now_ + OscTicks(pit_period_) * kOscPerPitClock;
    recompute_due();
}

// ---- BIOS ---------------------------------------------------------------------------

void Machine::bios_tick() {
    if (++bios_ticks_ >= kTicksPerDay) {
        bios_ticks_ = 0;
        bios_days_++;
    }
}

void bios_clock_handler() {
    machine().bios_tick();
    outportb(0x20, 0x20);
}

void bios_keyboard_handler() {
    (void)inportb(0x60);  // the BIOS keeps its own buffer; nothing here reads it
    outportb(0x20, 0x20);
}

// ---- Keyboard controller ------------------------------------------------------------

void Machine::queue_key_bytes(OscTicks t, const std::vector<uint8_t>& bytes) {
    // Bytes stay in time order; those of one event follow each other.
    for (uint8_t b : bytes) {
        auto it = kbd_queue_.end();
        while (it != kbd_queue_.begin() && std::prev(it)->first > t) --it;
        kbd_queue_.insert(it, {t, b});
    }
    recompute_due();
}

uint8_t Machine::kbd_read() {
    if (kbd_waiting_read_) {
        kbd_waiting_read_ = false;
        // The next byte comes no earlier than this read.
        if (!kbd_queue_.empty() && kbd_queue_.front().first < now_) kbd_queue_.front().first = now_;
        recompute_due();
    }
    return kbd_data_;
}

// ---- VGA ----------------------------------------------------------------------------

void Machine::load_default_palette() {
    // The adapter's standard 256-colour palette: 16 colours, 16 greys, then 9 blocks of
    // a 24-hue wheel (three intensities, three saturations), then 8 blacks.
    static const uint8_t kEga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                        {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                        {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                        {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static const uint8_t kGrey[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    static const uint8_t kLevels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    dac_.fill(0);
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++) dac_[i * 3 + c] = kEga[i][c];
    for (int i = 0; i < 16; i++)
        for (int c = 0; c < 3; c++) dac_[(16 + i) * 3 + c] = kGrey[i];
    for (int block = 0; block < 9; block++) {
        const uint8_t* v = kLevels[block];
        for (int h = 0; h < 24; h++) {
            const int seg = h / 4, k = h % 4;
            int r, g, b;
            switch (seg) {
                case 0:
                    r = v[k], g = v[0], b = v[4];
                    break;  // blue -> magenta
                case 1:
                    r = v[4], g = v[0], b = v[4 - k];
                    break;  // magenta -> red
                case 2:
                    r = v[4], g = v[k], b = v[0];
                    break;  // red -> yellow
                case 3:
                    r = v[4 - k], g = v[4], b = v[0];
                    break;  // yellow -> green
                case 4:
                    r = v[0], g = v[4], b = v[k];
                    break;  // green -> cyan
                default:
                    r = v[0], g = v[4 - k], b = v[4];
                    break;  // cyan -> blue
            }
            const int e = 32 + block * 24 + h;
            dac_[e * 3] = uint8_t(r), dac_[e * 3 + 1] = uint8_t(g), dac_[e * 3 + 2] = uint8_t(b);
        }
    }
}

void Machine::set_video_mode(uint8_t mode) {
    advance(config_.profile.mode_set);
    mode_sets_++;
    video_mode_ = mode;
    if (mode == 0x13) std::fill(vram_.begin(), vram_.end(), 0);
    if (mode == 0x03) {
        text_.fill(' ');
        text_row_ = text_col_ = 0;
    }
    load_default_palette();
    dac_write_index_ = dac_write_comp_ = dac_read_index_ = dac_read_comp_ = 0;
}

void Machine::dac_port_write(uint16_t port, uint8_t value) {
    switch (port) {
        case 0x3C7:
            dac_read_index_ = value;
            dac_read_comp_ = 0;
            break;
        case 0x3C8:
            dac_write_index_ = value;
            dac_write_comp_ = 0;
            break;
        default:
            dac_[dac_write_index_ * 3 + dac_write_comp_] = value & 0x3F;
            if (++dac_write_comp_ == 3) {
                dac_write_comp_ = 0;
                dac_write_index_++;  // wraps 255 -> 0
            }
            break;
    }
}

uint8_t Machine::dac_port_read(uint16_t) {
    const uint8_t v = dac_[dac_read_index_ * 3 + dac_read_comp_];
    if (++dac_read_comp_ == 3) {
        dac_read_comp_ = 0;
        dac_read_index_++;
    }
    return v;
}

Frame Machine::current_frame() const {
    Frame f;
    f.time = now_;
    f.index = retrace_n_;
    f.mode = video_mode_;
    f.pixels = vram_.data();
    f.dac = dac_.data();
    f.text = text_.data();
    return f;
}

void Machine::emit_frame() {
    if (!outputs_.want_frames()) return;
    flush_audio();
    Frame f = current_frame();
    f.time = retrace_next_;
    if (!outputs_.frame(f)) request_exit(0);
}

// ---- Console ------------------------------------------------------------------------

void Machine::console_write(const char* text, size_t n) {
    console_.append(text, n);
    if (config_.echo_console) {
        std::fwrite(text, 1, n, stdout);
        std::fflush(stdout);
    }
    for (size_t i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '\n') {
            text_col_ = 0;
            text_row_++;
        } else if (c == '\r') {
            text_col_ = 0;
        } else {
            if (text_col_ >= 80) {
                text_col_ = 0;
                text_row_++;
            }
            if (text_row_ >= 25) {
                std::memmove(text_.data(), text_.data() + 80, 80 * 24);
                std::fill(text_.begin() + 80 * 24, text_.end(), ' ');
                text_row_ = 24;
            }
            text_[text_row_ * 80 + text_col_++] = c;
        }
        if (text_row_ >= 25) {
            std::memmove(text_.data(), text_.data() + 80, 80 * 24);
            std::fill(text_.begin() + 80 * 24, text_.end(), ' ');
            text_row_ = 24;
        }
    }
}

// ---- Clock --------------------------------------------------------------------------

DosTimeb Machine::dos_clock() const {
    // DOS turns BIOS ticks into hours, minutes, seconds and hundredths.
    const int64_t hundredths = int64_t(bios_ticks_) * 6553600LL / 1193180LL;
    const StartTime& s = config_.start;
    const int64_t day = days_from_civil(s.year, unsigned(s.month), unsigned(s.day)) + bios_days_;
    DosTimeb t{};
    t.time = int32_t(day * 86400 + hundredths / 100);
    t.millitm = uint16_t((hundredths % 100) * 10);
    return t;
}

int Machine::rand() {
    rng_ = rng_ * 1103515245u + 12345u;
    return int((rng_ >> 16) & 0x7FFF);
}

void Machine::add_exit_hook(void (*hook)()) {
    exit_hooks_.push_back(hook);
}

void Machine::run_exit_hooks() {
    // Last registered first, each once.
    while (!exit_hooks_.empty()) {
        auto hook = exit_hooks_.back();
        exit_hooks_.pop_back();
        hook();
    }
}

// ---- Heap ---------------------------------------------------------------------------

void* Machine::heap_alloc(uint32_t bytes, bool zero) {
    advance(config_.profile.dos_call);
    if (uint64_t(heap_used_) + bytes > config_.heap_bytes) return nullptr;
    void* p = zero ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!p) return nullptr;
    heap_blocks_[p] = bytes;
    heap_used_ += bytes;
    return p;
}

void Machine::heap_free(void* block) {
    if (!block) return;
    advance(config_.profile.dos_call);
    auto it = heap_blocks_.find(block);
    if (it == heap_blocks_.end())
        throw MachineFault("farfree of a block that the heap did not give");
    heap_used_ -= it->second;
    heap_blocks_.erase(it);
    std::free(block);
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
        m.run_exit_hooks();
    } catch (const ProgramExit&) {
    } catch (const MachineFault& f) {
        std::fprintf(stderr, "veska: %s\n", f.what());
        if (status == 0) status = 3;
    }
    m.close_all_files();
    m.flush_audio();
    m.outputs().end_run(m.now());
    return status;
}

void Machine::reset_after_unwind() {
    // Handlers that were unwound by the exit never returned: their requests end here.
    isr_ = 0;
    depth_ = 0;
    if_ = true;
    recompute_due();
}

}  // namespace platform
