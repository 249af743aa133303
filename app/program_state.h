// The program's state: every module's variables, reset as a whole at the start of a run.
//
// Each program module keeps its documented variables in one state struct whose members
// carry their program-start values as initialisers (ScrEftState, PaletteState, ...); the
// documented names are references to the members, so the program's code reads as before.
// program_states() lists every module's one instance. program_reset() value-initialises
// them all, so a run starts from exactly the state a freshly loaded program has, however
// many runs came before it in the same process:
//
//     program_reset();   // by the runner, before the program's entry
//     veskaend_main();
//
// A module that gains state adds its struct's instance to program_states().
#pragma once

#include <tuple>

#include "anim/backfli.h"
#include "anim/open_dac.h"
#include "display/effects.h"
#include "display/palette.h"
#include "display/scr_eft.h"
#include "gfx/veskafx4.h"
#include "input/mult_key.h"
#include "music/fmdrv.h"
#include "music/soundlib.h"
#include "timing/autodela.h"
#include "timing/timer.h"

// Every program module's state instance.
inline auto program_states() {
    return std::tie(scr_eft_state, palette_state, effects_state, veskafx4_state, autodela_state,
                    timer_state, soundlib_state, fmdrv_state, mult_key_state, open_dac_state,
                    backfli_state);
}

// Puts every module of the program back to its state at program start.
void program_reset();
