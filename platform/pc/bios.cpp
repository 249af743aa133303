#include "platform/pc/bios.h"

#include <algorithm>

#include "platform/machine.h"

namespace platform {

namespace {
constexpr uint32_t kTicksPerDay = 0x1800B0;  // BIOS ticks from midnight to midnight
}  // namespace

Bios::Bios(Bus& bus, Vga& vga, const StartTime& s) : bus_(bus), vga_(vga) {
    // Time of day at power-on, in BIOS ticks since midnight (18.2065 a second).
    const int64_t hundredths =
        ((s.hour * 60 + s.minute) * 60 + s.second) * 100LL + std::clamp(s.hundredth, 0, 99);
    // Rounded up, so that the DOS clock reads back the start time itself, not the
    // hundredths just before it.
    ticks_ = static_cast<uint32_t>((hundredths * 1193180LL + 6553599LL) / 6553600LL);
    if (ticks_ >= kTicksPerDay) ticks_ = kTicksPerDay - 1;
    bus.set_vector(8, &bios_clock_handler);
    bus.set_vector(9, &bios_keyboard_handler);
}

void Bios::tick() {
    if (++ticks_ >= kTicksPerDay) {
        ticks_ = 0;
        days_++;
    }
}

void Bios::set_video_mode(uint8_t mode) {
    bus_.spend(bus_.profile().mode_set);
    vga_.set_mode(mode);
}

void bios_clock_handler() {
    machine().bios().tick();
    outportb(0x20, 0x20);
}

void bios_keyboard_handler() {
    (void)inportb(0x60);  // the BIOS keeps its own buffer; nothing here reads it
    outportb(0x20, 0x20);
}

}  // namespace platform

// ---- pc.h: the video service ----------------------------------------------------------

void set_video_mode(uint8_t mode) {
    platform::machine().bios().set_video_mode(mode);
}
uint8_t get_video_mode() {
    return platform::machine().vga().mode();
}
