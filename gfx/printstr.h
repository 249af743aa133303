// One line of sprite-font text into the work buffer (module PRINTSTR).
//
// The font is sprite bank 0: entries 0..25 hold 'A'..'Z', 26 the period and 27 the comma.
// Glyphs are drawn as stored on a fixed 10-pixel pitch, whatever their width; rows below
// y + 7 are cut off, and so is everything right of column 319.
//
//     Load_FX4("FONT.FX4", 0);
//     Print_String(100, 50, 0, "GAME OVER.");   // glyph boxes from row 50 + 0
//     movew(mcga1, mcga, 32000);
#pragma once

#include <cstdint>

// The font entry of the comma.
constexpr int16_t kCommaGlyph = 27;

// Draws `text` with its first glyph's box at column x, row y + dy. A blank draws nothing
// but moves the pen; any other character draws entry c - 'A' when bank 0 holds it. Leaves
// the clip rectangle at 0, 0, 319, 199.
void Print_String(int16_t x, int16_t y, int16_t dy, const char* text);
