// FX4 sprite banks.
//
//   offset  size  content
//   0       28    header, ignored by readers (written as zeros)
//   28      2     last sprite number = sprites - 1, little-endian (0xFFFF: none)
//   30      ...   one record per sprite, back to back
//
//   record  size  content
//   0       1     width, 1..255
//   1       1     height, 1..255
//   2       2     size of the row data, big-endian
//   4       size  row data
//
// Row data: `height` rows, each a sequence of runs ended by the byte 255. A run is a
// skip s (0..254) of transparent positions, a count n (1..255) and n pixel bytes,
// drawn as they are (every value is a colour). Positions after a row's last run stay
// transparent; a row covers at most `width` positions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/image.h"

namespace formats {

constexpr size_t kFx4HeaderBytes = 30;
constexpr size_t kFx4MaxSprites = 40;  // the slots of one bank
constexpr int kSpriteMaxSide = 255;

// The row data of one sprite: its drawn pixels (IndexedImage::opaque) as runs, its
// transparent ones as skips. Trailing transparency is left to the row's end, so a skip
// always precedes pixels in the same row and is at most width - 1 <= 254: no skip ever
// needs splitting. Throws for a side outside 1..255.
std::vector<uint8_t> encode_sprite_rows(const IndexedImage& sprite);

// A sprite from its row data: transparent positions have pixel 0 and opaque 0. Throws
// when the data ends early, a count is 0, or a row covers more than `width` positions,
// naming the row. Bytes after the last row are ignored, as drawing never reads them.
IndexedImage decode_sprite_rows(int width, int height, std::span<const uint8_t> rows);

// A whole bank file. Throws for more than 40 sprites or row data above 65,535 bytes
// (naming the sprite).
std::vector<uint8_t> encode_fx4(std::span<const IndexedImage> sprites);

// Every sprite the file declares (more than 40 are read too; the program's bank keeps
// 40). Throws when a record is short or malformed, naming the sprite.
std::vector<IndexedImage> decode_fx4(std::span<const uint8_t> file);

}  // namespace formats
