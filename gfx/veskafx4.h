// Sprite banks (the ITEM table), their loader and release, and sprite drawing.
//
// Sprite bank file (".FX4"):
//
//   offset  size  field
//   0       28    not read
//   28      2     last sprite number = sprites - 1, little-endian
//   30      ...   one record per sprite, back to back:
//                   +0 width, +1 height, +2 size of the row data (2 bytes, HIGH byte
//                   first), +4 the row data (size bytes)
//
// Row data: `height` rows, top first. A row is a list of runs ended by the byte 255; a
// run is a skip s (0..254, positions left transparent), a count n, then n pixel bytes
// drawn as they are (every value is opaque). The runs of a row cover at most `width`
// positions. An empty row is the single byte 255.
//
// Example, load a bank and draw its sprite 10 into the work buffer:
//
//     Load_FX4("STAFF.FX4", 0);
//     Set_Clip(0, 0, 319, 199);
//     Put_FX(80, 90, 0, 10, -1);     // -1: as stored; any other mode: mirrored
#pragma once

#include <cstdint>

#include "platform/pc.h"

constexpr int kFx4Banks = 30;
constexpr int kFx4BankEntries = 40;

// One sprite: its box and its row data (a heap block owned by the bank, null when none).
struct Fx4Sprite {
    uint8_t width;
    uint8_t height;
    uint8_t* data;
    bool operator==(const Fx4Sprite&) const = default;
};

struct Fx4Bank {
    int16_t count;  // sprites loaded, 0..40
    Fx4Sprite entry[kFx4BankEntries];
    bool operator==(const Fx4Bank&) const = default;
};

// The module's state as at program start; each start of the program resets it.
struct VeskaFx4State {
    Fx4Bank ITEM[kFx4Banks]{};
    // The clip rectangle, inclusive bounds.
    int16_t Clip_SX = 0, Clip_SY = 0, Clip_EX = 319, Clip_EY = 199;
    bool operator==(const VeskaFx4State&) const = default;
};
extern ProgramState<VeskaFx4State> veskafx4_state;

inline constexpr auto& ITEM = veskafx4_state.ITEM;
inline constexpr auto& Clip_SX = veskafx4_state.Clip_SX;
inline constexpr auto& Clip_SY = veskafx4_state.Clip_SY;
inline constexpr auto& Clip_EX = veskafx4_state.Clip_EX;
inline constexpr auto& Clip_EY = veskafx4_state.Clip_EY;

// Fills a bank (0..29) from a sprite bank file. A file that cannot be opened ends the
// program silently with status 0; a file that is not a sprite bank of at most 40 sprites
// whose rows fit their boxes ends it with a message naming the file and status 1; when
// memory runs out it prints "\n Cann't allocated memory" and ends with status 1. A bank
// number outside 0..29 loads nothing.
void Load_FX4(const char* name, int16_t bank);
// Releases the row data of the bank's sprites. The count and the boxes stay; a released
// sprite draws nothing, and a second release does nothing.
void Free_FX4(int16_t bank);
// Stores the clip rectangle unchanged (drawing limits it to the buffer).
void Set_Clip(int16_t left, int16_t top, int16_t right, int16_t bottom);
// Draws a sprite into mcga1 with its box's top-left corner at (x, y), clipped to the clip
// rectangle: as stored when mode is -1, mirrored left to right otherwise. A bank outside
// 0..29, an index outside the bank's count, or a released sprite draws nothing.
void Put_FX(int16_t x, int16_t y, int16_t bank, int16_t index, int16_t mode);

// True when `size` bytes of row data hold `height` complete rows, each covering at most
// `width` positions: what the drawing needs to stay inside the sprite's box.
bool fx4_rows_fit(const uint8_t* data, uint32_t size, uint8_t width, uint8_t height);
