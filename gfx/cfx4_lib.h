// Word copies and the sprite blitters. The word copy movew belongs to the frame buffers
// (display/scr_eft.h) and comes with this header.
//
// The blitters walk sprite row data (see gfx/veskafx4.h) into a 320 x 200 frame buffer.
// The fast ones trust the sprite to lie wholly inside the buffer; the clipped ones write
// only the pixels inside the bounds (inclusive), which they first limit to the buffer.
// A height of 0 draws nothing; a run with a count of 0 only moves the pen by its skip.
#pragma once

#include <cstdint>

#include "display/scr_eft.h"

// As stored, no clipping: each run is one block copy.
void FX4Put_Sprite1(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t h);
// Mirrored left to right, no clipping: stored column c lands at x + w - 1 - c.
void FX4Put_Sprite0(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t w, int16_t h);
// As stored, clipped to left..right, top..bottom.
void CFX4Put_Sprite1(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t h,
                     int16_t left, int16_t top, int16_t right, int16_t bottom);
// Mirrored, clipped to left..right, top..bottom.
void CFX4Put_Sprite0(int16_t x, int16_t y, const uint8_t* data, uint8_t* dst, int16_t w, int16_t h,
                     int16_t left, int16_t top, int16_t right, int16_t bottom);
