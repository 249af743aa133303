#include "display/palette.h"

#include <cstring>
#include <initializer_list>

#include "display/scr_eft.h"
#include "platform/pc.h"

PROGRAM_STATE(PaletteState, palette_state);

namespace {
constexpr uint16_t kDacReadIndex = 0x3C7;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;
constexpr long kPaletteBytes = 768;

// One component one unit toward its target (unsigned byte comparison).
inline void step_toward(uint8_t& c, uint8_t target) {
    if (c > target) {
        c--;
    } else if (c < target) {
        c++;
    }
}
}  // namespace

void Load_Palette(const char* name, int16_t n, uint8_t* red, uint8_t* green, uint8_t* blue) {
    DosFile* f = dos_fopen(name, "rb");
    if (!f) return;
    // A negative number makes the seek fail, and the read starts at palette 0.
    dos_fseek(f, kPaletteBytes * n, 0);
    for (int i = 0; i < 256; i++) {
        // Past the end of the file the end-of-file value, truncated to a byte, is stored.
        red[i] = uint8_t(dos_fgetc(f));
        green[i] = uint8_t(dos_fgetc(f));
        blue[i] = uint8_t(dos_fgetc(f));
    }
    dos_fclose(f);
}

void setVGApalette(const uint8_t* red, const uint8_t* green, const uint8_t* blue) {
    uint8_t rgb[kPaletteBytes];
    for (int i = 0; i < 256; i++) {
        rgb[3 * i] = red[i];
        rgb[3 * i + 1] = green[i];
        rgb[3 * i + 2] = blue[i];
    }
    outportb(kDacWriteIndex, 0);
    outportsb(kDacData, rgb, sizeof rgb);
}

void loadRGB(uint8_t* red, uint8_t* green, uint8_t* blue) {
    GetNRGB(0, 256, red, green, blue);
}

void GetNRGB(uint8_t first, uint16_t count, uint8_t* red, uint8_t* green, uint8_t* blue) {
    if (count > 256) count = 256;  // the arrays hold 256 entries
    outportb(kDacReadIndex, first);
    for (unsigned i = 0; i < count; i++) {
        red[i] = inportb(kDacData);
        green[i] = inportb(kDacData);
        blue[i] = inportb(kDacData);
    }
}

void Set1RGB(int16_t index, int16_t red, int16_t green, int16_t blue) {
    outportb(kDacWriteIndex, uint8_t(index));
    outportb(kDacData, uint8_t(red));
    outportb(kDacData, uint8_t(green));
    outportb(kDacData, uint8_t(blue));
}

void Rotate_RGB(uint8_t* red, uint8_t* green, uint8_t* blue, int16_t last, int16_t first) {
    if (first < 0 || last > 255 || first >= last) return;
    for (uint8_t* a : {red, green, blue}) {
        const uint8_t head = a[first];
        std::memmove(a + first, a + first + 1, size_t(last - first));
        a[last] = head;
    }
}

void Fade(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t direction) {
    if (direction > 1) return;  // no levels are defined for other directions
    // The index is written once: each level writes all 256 entries, and the adapter's
    // write index wraps from 255 to 0 into the next level.
    outportb(kDacWriteIndex, 0);
    for (int step = 0; step < 100; step++) {
        const int level = direction == 0 ? 100 - step : step;
        for (int i = 0; i < 256; i++) {
            idle();
            VertiRetrace();
            outportb(kDacData, uint8_t(red[i] * level / 100));
            outportb(kDacData, uint8_t(green[i] * level / 100));
            outportb(kDacData, uint8_t(blue[i] * level / 100));
        }
    }
}

void Palette2Palette(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* red2,
                     const uint8_t* green2, const uint8_t* blue2) {
    for (int step = 0; step < 64; step++) {
        for (int i = 0; i < 256; i++) {
            step_toward(red[i], red2[i]);
            step_toward(green[i], green2[i]);
            step_toward(blue[i], blue2[i]);
        }
        setVGApalette(red, green, blue);
    }
}

void ColorToGrey(uint8_t first, uint16_t count, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue, uint16_t percent) {
    const unsigned end = first + count > 256 ? 256 : first + count;
    for (unsigned i = first; i < end; i++) {
        const uint16_t grey = uint16_t((3 * red[i] + 5 * green[i] + 2 * blue[i]) / 10);
        // QUIRK: the scaling is 16-bit unsigned arithmetic, so percents above about 1,040
        // wrap around instead of saturating, as they did on the original machine.
        grey1[i] = uint8_t(uint16_t(grey * percent) / 100);
        GreyR[i] = red[i];
        GreyG[i] = green[i];
        GreyB[i] = blue[i];
    }
    for (int step = 0; step < 64; step++) {
        VertiRetrace();
        VertiRetrace();
        VertiRetrace();
        outportb(kDacWriteIndex, first);
        for (unsigned i = first; i < end; i++) {
            for (uint8_t* c : {&GreyR[i], &GreyG[i], &GreyB[i]}) {
                if (*c > grey1[i]) --*c;
                if (*c < grey1[i]) ++*c;
            }
            outportb(kDacData, GreyR[i]);
            outportb(kDacData, GreyG[i]);
            outportb(kDacData, GreyB[i]);
        }
        delay_ms(20);
    }
}

void Grey_Screen() {
    GetNRGB(0, 256, R, G, B);
    ColorToGrey(0, 256, R, G, B, 100);
}
