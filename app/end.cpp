#include <cstring>

#include "app/veskaend.h"
#include "display/palette.h"
#include "display/scr_eft.h"
#include "gfx/cfx4_lib.h"
#include "gfx/loadsfbk.h"
#include "gfx/veskafx4.h"
#include "music/soundlib.h"
#include "platform/pc.h"
#include "timing/autodela.h"

namespace {
constexpr uint32_t kFrameBytes = 64000;

// Back buffer into the work buffer.
void restore() {
    movew(mcga2, mcga1, 32000);
}
// Work buffer onto the screen.
void show() {
    movew(mcga1, mcga, 32000);
}
// Clears a whole frame buffer, at the cost of writing it.
void clear(uint8_t* buffer) {
    std::memset(buffer, 0, kFrameBytes);
    charge_copy(buffer, kFrameBytes);
}
}  // namespace

// The scripted ending. Opening scene: the first picture fades in, sprite 10 of the staff
// bank is held on it, slides off to the left, and the picture morphs to white. Credits:
// the song starts, two pictures carry the staff sprites 0-8 one after another, and the
// closing sprite 9 fades in and out on black.
void End() {
    // 1. The white palette.
    std::memset(WR, 63, sizeof WR);
    std::memset(WG, 63, sizeof WG);
    std::memset(WB, 63, sizeof WB);

    // 2. Work and back buffer; without them the sequence gives up silently.
    mcga1 = static_cast<uint8_t*>(farmalloc(kFrameBytes));
    if (!mcga1) return;
    mcga2 = static_cast<uint8_t*>(farmalloc(kFrameBytes));
    if (!mcga2) return;

    // 3-5. Pacing reference, row tables, the staff sprites into bank 0.
    Init_Auto_Delay();
    Init_Screen_Effect();
    Load_FX4("STAFF.FX4", 0);

    // 6. R, G, B are still zero: every entry turns black, so nothing drawn from here on
    // shows before the fade-in.
    setVGApalette(R, G, B);
    // 7-10. The picture goes to the screen under the black palette. END3.PAL, when
    // present, replaces END1.PAL before either is shown.
    Load_Palette("END1.PAL", 0, R, G, B);
    clear(mcga);
    Load_FBK("END06.FBK", mcga2);
    movew(mcga2, mcga, 32000);
    Load_Palette("END3.PAL", 0, R, G, B);

    // 11-12. Fade in, hold.
    Fade(R, G, B, 1);
    sleep_s(3);

    // 13-14. Sprite 10 held at (80, 90) for eight paced frames.
    Set_Clip(0, 0, 319, 199);
    for (int i = 0; i < 8; i++) {
        restore();
        Put_FX(80, 90, 0, 10, -1);
        show();
        Auto_Delay(10);
    }
    sleep_s(2);

    // 16. It slides off to the left, 10 pixels a frame. QUIRK: these frames are not
    // paced; each lasts as long as its restore, sprite and show take.
    for (int i = 0; i <= 30; i++) {
        restore();
        Put_FX(int16_t(80 - 10 * i), 90, 0, 10, -1);
        show();
    }

    // 17. The whole picture morphs to white.
    Palette2Palette(R, G, B, WR, WG, WB);

    // Credits. 18. The music cue: the song plays in the clock interrupt from here on, to
    // the end of the program (or not at all without an FM card; the scenes run the same).
    Play_Music("S-END2.FX4", "SIGNAL.BNK");

    // 19-21. The first credits picture, still invisible under the white palette, comes
    // out of the white as the palette morphs to the credits palette.
    Load_FBK("END1.FBK", mcga2);
    movew(mcga2, mcga, 32000);
    Load_Palette("END4.PAL", 0, BR, BG, BB);
    Palette2Palette(R, G, B, BR, BG, BB);
    sleep_s(2);

    // 23. Sprites 0-4: each shown at (100, 60), held, then slid off to the right, 10
    // pixels a frame. QUIRK: the slide frames are not paced, and the first repeats the
    // position just shown.
    for (int16_t s = 0; s <= 4; s++) {
        sleep_s(2);
        restore();
        Put_FX(100, 60, 0, s, -1);
        show();
        sleep_s(3);
        for (int j = 0; j <= 30; j++) {
            restore();
            Put_FX(int16_t(100 + 10 * j), 60, 0, s, -1);
            show();
        }
    }

    // 24. A cut to the second credits picture under the same palette.
    Load_FBK("END2.FBK", mcga2);
    movew(mcga2, mcga, 32000);

    // 25. Sprites 5-8: shown at (10, 60), slid off to the left (unpaced, as above).
    for (int16_t s = 5; s <= 8; s++) {
        sleep_s(2);
        restore();
        Put_FX(10, 60, 0, s, -1);
        show();
        sleep_s(3);
        for (int j = 0; j <= 30; j++) {
            restore();
            Put_FX(int16_t(10 - 10 * j), 60, 0, s, -1);
            show();
        }
    }

    // 26-28. Fade out to black; clear the screen.
    sleep_s(2);
    Fade(R, G, B, 0);
    clear(mcga);

    // 29-31. The closing sprite drawn on black under the black screen.
    Load_Palette("END4.PAL", 0, R, G, B);
    clear(mcga1);
    Put_FX(50, 90, 0, 9, -1);
    show();

    // 32-34. It fades in, stays, fades out. 35. Back to main, which stops the music.
    Fade(R, G, B, 1);
    sleep_s(5);
    Fade(R, G, B, 0);
}
