// Word copies and the sprite blitters.
#pragma once

#include <cstdint>

// Copies `count` 16-bit words from src to dst, one word at a time in ascending address
// order (source first). An overlapping copy to a lower address reads every word before
// it is overwritten. Costs the time of the copy (screen memory is slower).
void movew(const uint8_t* src, uint8_t* dst, uint16_t count);
