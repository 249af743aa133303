// The animation archive's index (module OPEN_DAC).
//
// VESKADAC.IND holds 8 little-endian 32-bit offsets: entry n is where animation n of
// VESKADAC.DAT begins. Open_Dac loads them once, before the first playback.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The module's state as at program start (all zero); each start of the program resets it.
struct OpenDacState {
    int32_t Dac_Index[10]{};
    bool operator==(const OpenDacState&) const = default;
};
extern ProgramState<OpenDacState> open_dac_state;

inline constexpr auto& Dac_Index = open_dac_state.Dac_Index;

// Loads VESKADAC.IND into Dac_Index (up to 8 entries; a shorter file fills fewer and the
// rest keep their values). Without the file the program ends with a message, status 0.
void Open_Dac();
