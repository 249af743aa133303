/*
 * Plays one archive animation through the stepped player, from frame 1 until the frame counter
 * reaches the header's frame count, checking Esc or pausing at set frames between steps.
 */
#include "anim/fli.h"

#include "anim/backfli.h"
#include "input/mult_key.h"
#include "platform/pc.h"
#include "timing/autodela.h"

namespace {
constexpr uint8_t kEscape = 0x01;

bool pause_frame(uint16_t frame) {
    return frame == 40 || frame == 100 || frame == 175 || frame == 187;
}
}  // namespace

int16_t Fli_Once_Or_Key_Pressed(int16_t n, int16_t delay, int16_t mode) {
    init_fli();
    do {
        display_fli("VESKADAC.DAT", n);
        fli_to_screen();
        if (mode == 0 && _KS[kEscape]) {
            end_fli();
            return 1;
        }
        Auto_Delay(delay);
        if (mode == 2 && pause_frame(_fli_cnt)) sleep_s(3);
    } while (_fli_cnt < _fli_head.frames);
    end_fli();
    return 0;
}
