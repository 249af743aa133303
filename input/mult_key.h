// Keyboard state through a replacement keyboard interrupt handler (module mult_key).
//
// setNewKBDInt() puts keyStatusCheck on vector 9; from then on every byte the keyboard
// controller sends updates three pieces of state, indexed by set-1 scan code:
//
//   _KS[k]   1 while key k is down, 0 while it is up
//   _KE[k]   set to 1 when key k goes down; only a consumer sets it back to 0
//   _KBHIT   scan code of the last key that went down (a consumer clears it)
//
// A consumer polls instead of reading the keyboard buffer, so any number of keys can be
// held at once:
//
//     setNewKBDInt();
//     while (!_KE[0x01]) {                 // until Esc is pressed
//         if (_KS[0x4D]) x++;               // right arrow held
//         if (_KE[0x39]) { _KE[0x39] = 0; shoot++; }   // take one press of the space bar
//     }
//     setOldKBDInt();                       // before the program ends
//
// While the handler is installed no keystroke reaches the BIOS.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The module's state as at program start (all zero); each start of the program resets it.
struct MultKeyState {
    volatile uint8_t _KS[128]{};
    volatile uint8_t _KE[128]{};
    volatile uint8_t _KBHIT = 0;
    InterruptHandler oldKBD = nullptr;
    bool operator==(const MultKeyState&) const = default;
};
extern ProgramState<MultKeyState> mult_key_state;

inline constexpr auto& _KS = mult_key_state._KS;
inline constexpr auto& _KE = mult_key_state._KE;
inline constexpr auto& _KBHIT = mult_key_state._KBHIT;
inline constexpr auto& oldKBD = mult_key_state.oldKBD;

// Saves the handler of vector 9 in oldKBD and installs keyStatusCheck. Returns 0.
int setNewKBDInt();
// Puts oldKBD back on vector 9. Returns 0.
int setOldKBDInt();
// The keyboard interrupt handler: one byte from port 0x60 per interrupt.
void keyStatusCheck();
// The module's test loop: arrows move x and y, the space bar counts shots, Esc ends.
void Example();
