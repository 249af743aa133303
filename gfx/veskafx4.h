// Sprite banks (the ITEM table), their loader and release, and sprite drawing.
#pragma once

#include <cstdint>

// Releases the row data of bank's sprites.
void Free_FX4(int16_t bank);

void veskafx4_reset();
