// One animation of VESKADAC.DAT played once, full-screen, at a fixed pace (module FLI).
//
//     Open_Dac();                                      // the archive's index
//     setNewKBDInt();                                  // so that Esc can stop it
//     Init_Auto_Delay();
//     if (Fli_Once_Or_Key_Pressed(2, 70, 0)) { ... }   // stopped by Esc
//     setOldKBDInt();
#pragma once

#include <cstdint>

// Plays animation n once, frames 1..N (the ring frame is not played), holding each for
// more than `delay` ms. Mode 0 stops on Esc (the keyboard handler must be installed);
// mode 2 pauses 3 s after frames 40, 100, 175 and 187; other modes do neither. Returns 1
// when Esc stopped it, 0 when every frame was shown.
int16_t Fli_Once_Or_Key_Pressed(int16_t n, int16_t delay, int16_t mode);
