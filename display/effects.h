// Full-screen transitions and their building blocks (module scr_eft, effects half).
//
// Every transition brings the picture in the back buffer mcga2 onto the screen frame by
// frame: it composes a frame in the work buffer mcga1, then shows it by copying all of
// mcga1 to the screen mcga (movew(mcga1, mcga, 32000)). There is no pacing and no wait
// for the retrace: the effects run as fast as the copies do. Init_Screen_Effect must
// have filled Screen_Line and Random_Line, and mcga1 and mcga2 must be allocated.
//
//     movew(picture, mcga2, 32000);   // the new picture
//     Mozaik_Screen(1);               // blocks from coarse to fine
//     movew(mcga2, mcga1, 32000);     // the blocks never resolve: show the picture itself
//     movew(mcga1, mcga, 32000);
//
// The building blocks may be used alone: Scale (vertical squeeze of mcga2 into mcga1),
// Packed_Bar (filled rectangle), Mozaik (one mosaic frame), Shift_Block and Shift_Line
// (row rotations between two buffers).
//
// Arguments outside what the effects are made for never lead outside a buffer: the
// rectangles are cut to the 320 x 200 buffer, rows outside 0..199 are not written, and
// shifts are taken modulo the row length.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// The effects' own state: the frames shown so far (copies of mcga1 to the screen).
struct EffectsState {
    uint32_t frames_shown = 0;
    bool operator==(const EffectsState&) const = default;
};
extern ProgramState<EffectsState> effects_state;

// Mode 0 opens the new picture from the centre line (52 frames), mode 1 closes the old
// one onto it (51 frames); other modes do nothing.
void Scale_Screen(int16_t mode);
// Even rows fill from the left, odd rows from the right, 16 columns a frame (20 frames).
void Line_Overlap();
// Two rows of Random_Line a frame (100 frames).
void Line_Overlap2();
// Mode 0 breaks the picture into ever coarser blocks, mode 1 the reverse (14 frames);
// other modes do nothing.
void Mozaik_Screen(int16_t mode);
// Mode 0 from below, 1 from above (200 frames), 2 and 3 from the right (160 frames);
// other modes do nothing.
void Scroll_Screen(int16_t mode);
// Rows swing left and right on a triangle wave (201 frames); mcga1 is never cleared.
void Wave();

// Copies the 200 rows of mcga2 into mcga1, squeezed between destination rows dy1 and
// dy2. Only dy1 and dy2 take effect.
void Scale(int16_t sx1, int16_t sy1, int16_t sx2, int16_t sy2, int16_t dx1, int16_t dy1,
           int16_t dx2, int16_t dy2);
// Fills the inclusive rectangle of a 320-wide buffer with one colour.
void Packed_Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t color, uint8_t* buffer);
// One mosaic frame of the inclusive rectangle of mcga2, blocks `size` pixels apart.
void Mozaik(int16_t x1, int16_t y1, int16_t x2, int16_t y2, int16_t size);
// Rotates `rows` rows of 320 pixels left by `shift` pixels from source to destination.
void Shift_Block(const uint8_t* source, uint8_t* destination, int16_t shift, int16_t rows);
// Rotates one line of 304 pixels left by `shift` pixels from source to destination.
void Shift_Line(const uint8_t* source, uint8_t* destination, int16_t shift);
