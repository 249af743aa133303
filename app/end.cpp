#include <cstring>

#include "anim/backfli.h"
#include "anim/open_dac.h"
#include "app/veskaend.h"
#include "display/scr_eft.h"
#include "gfx/veskafx4.h"
#include "input/mult_key.h"
#include "music/soundlib.h"
#include "platform/pc.h"

void program_reset() {
    scr_eft_reset();
    veskafx4_reset();
    soundlib_reset();
    mult_key_reset();
    open_dac_reset();
    backfli_reset();
}

// Placeholder sequence until the scenes land: sets up the buffers as the first steps of
// the ending do, then holds the cleared screen for three seconds.
void End() {
    mcga1 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga1) return;
    mcga2 = static_cast<uint8_t*>(farmalloc(64000));
    if (!mcga2) return;
    Init_Screen_Effect();
    sleep_s(3);
}
