// Frame buffers, row tables, video mode switches and the fades' timing stubs.
//
// mcga is the screen (A000:0000); mcga1 the work buffer, mcga2 the back buffer (both
// allocated by the ending sequence), mcga3 a third buffer only Load_Scroll_FBK uses.
#pragma once

#include <cstdint>

extern uint8_t* mcga;
extern uint8_t* mcga1;
extern uint8_t* mcga2;
extern uint8_t* mcga3;
extern uint16_t Screen_Line[200];
extern int16_t Random_Line[200];

// Display mode 0x13. Should the program end before deinit(), its exit puts text mode back.
void init();
void deinit();  // display mode 0x03
void Init_Screen_Effect();
void Init_Random_Line();
void idle();
void VertiRetrace();

// Puts the module's state back to program start (tests).
void scr_eft_reset();
