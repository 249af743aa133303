#include "gfx/veskafx4.h"

// Placeholder until the sprite banks land: no bank is ever loaded, so nothing to free.
void Free_FX4(int16_t) {}

void veskafx4_reset() {}
