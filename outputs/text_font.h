// A tiny 3 x 5 font in 4 x 8 cells, so that the 80 x 25 text screen fits 320 x 200.
#pragma once

#include <cstdint>

namespace platform {

// Row y (0..7) of the glyph of ch: bit 3 is the leftmost pixel.
uint8_t text_glyph_4x8(unsigned char ch, int y);

}  // namespace platform
