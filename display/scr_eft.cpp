#include "display/scr_eft.h"

#include <cstddef>
#include <cstring>

#include "platform/pc.h"

PROGRAM_STATE(ScrEftState, scr_eft_state);

namespace {
// A program that ends while the 320 x 200 mode is in force (a loader that gives up, the
// window closed, the watchdog) would leave the screen in that mode; this exit hook puts
// text mode back. After deinit(), or another hook's switch, it does nothing.
void leave_graphics() {
    if (get_video_mode() != 0x03) deinit();
}
}  // namespace

void init() {
    mcga = screen_memory();
    set_video_mode(0x13);
    if (!scr_eft_state.exit_hooked) {
        dos_atexit(&leave_graphics);
        scr_eft_state.exit_hooked = true;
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

void movew(const uint8_t* src, uint8_t* dst, uint16_t count) {
    const size_t bytes = size_t(count) * 2;
    if (bytes == 0) return;
    if (dst >= src + bytes || src >= dst + bytes) {
        // Apart: the usual whole-frame copy between buffers (memcpy, which the checked
        // builds run at full speed; their memmove copies byte by byte).
        std::memcpy(dst, src, bytes);
    } else if (dst <= src) {
        // A copy downwards: an ascending word copy equals memmove here.
        std::memmove(dst, src, bytes);
    } else {
        // QUIRK: an ascending copy to a higher, overlapping address re-reads words it has
        // just written, repeating the pattern, as the original word loop did.
        // Each word is read whole before it is written, which matters when dst - src is odd.
        for (size_t i = 0; i < bytes; i += 2) {
            const uint8_t lo = src[i], hi = src[i + 1];
            dst[i] = lo;
            dst[i + 1] = hi;
        }
    }
    charge_copy(dst, uint32_t(bytes));
}
