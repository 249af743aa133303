// Frame buffers, the word copy between them, row tables, video mode switches and the
// fades' timing stubs.
//
// mcga is the screen (A000:0000); mcga1 the work buffer, mcga2 the back buffer (both
// allocated by the ending sequence), mcga3 a third buffer only Load_Scroll_FBK uses.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The module's state as at program start; each start of the program resets it.
struct ScrEftState {
    uint8_t* mcga = screen_memory();
    uint8_t* mcga1 = nullptr;
    uint8_t* mcga2 = nullptr;
    uint8_t* mcga3 = nullptr;
    uint16_t Screen_Line[200]{};
    int16_t Random_Line[200]{};
    bool exit_hooked = false;  // the exit hook that restores text mode is registered
    bool operator==(const ScrEftState&) const = default;
};
extern ProgramState<ScrEftState> scr_eft_state;

inline constexpr auto& mcga = scr_eft_state.mcga;
inline constexpr auto& mcga1 = scr_eft_state.mcga1;
inline constexpr auto& mcga2 = scr_eft_state.mcga2;
inline constexpr auto& mcga3 = scr_eft_state.mcga3;
inline constexpr auto& Screen_Line = scr_eft_state.Screen_Line;
inline constexpr auto& Random_Line = scr_eft_state.Random_Line;

// Display mode 0x13. Should the program end before deinit(), its exit puts text mode back.
void init();
void deinit();  // display mode 0x03
void Init_Screen_Effect();
void Init_Random_Line();
void idle();
void VertiRetrace();

// Copies `count` 16-bit words from src to dst, one word at a time in ascending address
// order (source first). An overlapping copy to a lower address reads every word before
// it is overwritten. Costs the time of the copy (screen memory is slower).
void movew(const uint8_t* src, uint8_t* dst, uint16_t count);
