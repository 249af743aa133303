// Frame pacing: holds an animation loop to a minimum time per frame.
//
// A loop calls Init_Auto_Delay once before its first frame and Auto_Delay(ms) after every
// frame; Auto_Delay spins on the DOS clock until more than ms milliseconds have passed
// since the previous wait ended. The DOS clock moves only on BIOS ticks (about 55 ms), so
// a short request ends at the first tick after the previous wait: about 18 frames a second.
//
//     Init_Auto_Delay();
//     for (int i = 0; i < 8; i++) { draw_frame(); Auto_Delay(10); }
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Two clock readings are equal when every field is.
constexpr bool operator==(const DosTimeb& a, const DosTimeb& b) {
    return a.time == b.time && a.millitm == b.millitm && a.timezone == b.timezone &&
           a.dstflag == b.dstflag;
}

// The module's state as at program start (both stamps zero); each start of the program
// resets it.
struct AutoDelaState {
    DosTimeb first_time{};  // the reading of the current turn of the wait
    DosTimeb last_time{};   // when the previous wait ended: the next wait's reference
    bool operator==(const AutoDelaState&) const = default;
};
extern ProgramState<AutoDelaState> autodela_state;

inline constexpr auto& first_time = autodela_state.first_time;
inline constexpr auto& last_time = autodela_state.last_time;

void Init_Auto_Delay();
void Auto_Delay(int16_t ms);

// Milliseconds from stamp a to stamp b, in 32-bit signed arithmetic (wrapping).
int32_t elapsed_ms(const DosTimeb& a, const DosTimeb& b);
