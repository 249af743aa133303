#include "display/scr_eft.h"

#include <cstring>

#include "platform/machine.h"
#include "platform/pc.h"

uint8_t* mcga = nullptr;
uint8_t* mcga1 = nullptr;
uint8_t* mcga2 = nullptr;
uint8_t* mcga3 = nullptr;
uint16_t Screen_Line[200] = {};
int16_t Random_Line[200] = {};

namespace {
bool g_exit_hooked = false;  // leave_graphics registered for this run

// A program that ends while the 320 x 200 mode is in force (a loader that gives up, the
// window closed, the watchdog) would leave the screen in that mode; this exit hook puts
// text mode back. After deinit(), or another hook's switch, it does nothing.
void leave_graphics() {
    if (platform::machine().video_mode() != 0x03) deinit();
}
}  // namespace

void scr_eft_reset() {
    g_exit_hooked = false;
    mcga = screen_memory();
    mcga1 = mcga2 = mcga3 = nullptr;
    std::memset(Screen_Line, 0, sizeof Screen_Line);
    std::memset(Random_Line, 0, sizeof Random_Line);
}

void init() {
    mcga = screen_memory();
    set_video_mode(0x13);
    if (!g_exit_hooked) {
        dos_atexit(&leave_graphics);
        g_exit_hooked = true;
    }
}

void deinit() {
    set_video_mode(0x03);
}

void Init_Screen_Effect() {
    for (int y = 0; y < 200; y++) Screen_Line[y] = uint16_t(320 * y);
    Init_Random_Line();
}

void Init_Random_Line() {
    dos_srand(unsigned(dos_time()) & 0xFFFF);
    for (int i = 0; i < 200; i++) Random_Line[i] = int16_t(i);
    for (int pass = 0; pass < 5; pass++) {
        for (int i = 0; i < 200; i++) {
            const int k = dos_rand() % 200;
            const int16_t t = Random_Line[i];
            Random_Line[i] = Random_Line[k];
            Random_Line[k] = t;
        }
    }
}

// A busy count from 0 to 150; its length is the profile's idle cost.
void idle() {
    spend(Work::idle_call);
}

// Does nothing: the fades never wait for the retrace.
void VertiRetrace() {}
