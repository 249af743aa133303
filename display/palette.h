// Palettes: the palette arrays, ".PAL" files, and every palette operation on the adapter.
//
// A palette is three separate 256-byte arrays (red, green, blue), each component 0..63 as
// the DAC takes it; element i is palette entry i. Every read and write of the adapter's
// palette goes through the DAC ports, so what the adapter shows mid-fade is exactly what
// the port writes so far have made of it:
//
//   port   direction  use
//   0x3C8  write      index of the first entry to write
//   0x3C7  write      index of the first entry to read
//   0x3C9  write      red, green, blue of one entry; the write index then moves on (255 -> 0)
//   0x3C9  read       red, green, blue of one entry; the read index then moves on
//
// Palette file (".PAL"): palettes of 768 bytes one after another, no header. Palette n
// starts at byte 768 * n; its bytes are the 256 entries as red, green, blue (0..63).
//
// Example, fade a picture in under palette 0 of a file:
//
//     Load_Palette("END3.PAL", 0, R, G, B);   // arrays only; a missing file is skipped
//     Fade(R, G, B, 1);                       // 100 levels from black, about 1.2 s
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The module's state as at program start (all zero); each start of the program resets it.
struct PaletteState {
    uint8_t R[256]{}, G[256]{}, B[256]{};              // the palette shown, faded and morphed
    uint8_t BR[256]{}, BG[256]{}, BB[256]{};           // a second palette, target of a morph
    uint8_t WR[256]{}, WG[256]{}, WB[256]{};           // white (filled by the ending sequence)
    uint8_t GreyR[256]{}, GreyG[256]{}, GreyB[256]{};  // working copy during the grey fade
    uint8_t grey1[256]{};                              // target grey levels of the grey fade
    bool operator==(const PaletteState&) const = default;
};
extern ProgramState<PaletteState> palette_state;

inline constexpr auto& R = palette_state.R;
inline constexpr auto& G = palette_state.G;
inline constexpr auto& B = palette_state.B;
inline constexpr auto& BR = palette_state.BR;
inline constexpr auto& BG = palette_state.BG;
inline constexpr auto& BB = palette_state.BB;
inline constexpr auto& WR = palette_state.WR;
inline constexpr auto& WG = palette_state.WG;
inline constexpr auto& WB = palette_state.WB;
inline constexpr auto& GreyR = palette_state.GreyR;
inline constexpr auto& GreyG = palette_state.GreyG;
inline constexpr auto& GreyB = palette_state.GreyB;
inline constexpr auto& grey1 = palette_state.grey1;

// Reads palette n of the file into the arrays (adapter untouched). A file that cannot be
// opened leaves the arrays unchanged, silently; components past the file's end read 255.
void Load_Palette(const char* name, int16_t n, uint8_t* red, uint8_t* green, uint8_t* blue);
// Writes all 256 entries to the adapter, starting at entry 0.
void setVGApalette(const uint8_t* red, const uint8_t* green, const uint8_t* blue);
// Reads all 256 adapter entries into the arrays.
void loadRGB(uint8_t* red, uint8_t* green, uint8_t* blue);
// Reads `count` adapter entries from entry `first` on into array elements 0..count-1.
// The arrays hold 256 entries, so at most 256 are read.
void GetNRGB(uint8_t first, uint16_t count, uint8_t* red, uint8_t* green, uint8_t* blue);
// Writes one adapter entry (low bytes of the arguments).
void Set1RGB(int16_t index, int16_t red, int16_t green, int16_t blue);
// Rotates array entries first..last one place toward first; the old entry first goes to
// last. Note the argument order: last before first. Needs 0 <= first <= last <= 255;
// anything else changes nothing.
void Rotate_RGB(uint8_t* red, uint8_t* green, uint8_t* blue, int16_t last, int16_t first);
// Fades the adapter between black and the arrays' palette in 100 levels (direction 0: out
// to black, levels 100..1; 1: in from black, levels 0..99). The arrays do not change.
// Any other direction does nothing.
void Fade(const uint8_t* red, const uint8_t* green, const uint8_t* blue, uint8_t direction);
// Morphs the first palette one unit per component and step toward the second, in 64
// steps, writing the adapter after each; the first palette equals the target afterwards.
void Palette2Palette(uint8_t* red, uint8_t* green, uint8_t* blue, const uint8_t* red2,
                     const uint8_t* green2, const uint8_t* blue2);
// Fades adapter entries first..first+count-1 from the given colours to grey (scaled by
// percent) in 64 steps of 20 ms. The range is cut at entry 255.
void ColorToGrey(uint8_t first, uint16_t count, const uint8_t* red, const uint8_t* green,
                 const uint8_t* blue, uint16_t percent);
// The adapter's palette into R, G, B, then a full grey fade of all entries.
void Grey_Screen();
