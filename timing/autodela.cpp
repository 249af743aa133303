#include "timing/autodela.h"

PROGRAM_STATE(AutoDelaState, autodela_state);

int32_t elapsed_ms(const DosTimeb& a, const DosTimeb& b) {
    // Unsigned arithmetic wraps like the original 32-bit registers did, without overflow.
    const uint32_t seconds = uint32_t(b.time) - uint32_t(a.time);
    return int32_t(seconds * 1000u + b.millitm - a.millitm);
}

void Init_Auto_Delay() {
    dos_ftime(&first_time);
    dos_ftime(&last_time);
}

void Auto_Delay(int16_t ms) {
    // A busy loop: the interrupts stay enabled, so the clock and the music run meanwhile.
    do {
        dos_ftime(&first_time);
    } while (elapsed_ms(last_time, first_time) <= int32_t(ms));
    // The new reference is a fresh reading, not the one that ended the wait.
    dos_ftime(&last_time);
}
