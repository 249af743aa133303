// Which palette each sprite of a bank was drawn in, so that `check` can tell a sprite
// shown under another palette than its own. The program skips the first 28 bytes of a
// sprite bank; `fx4 pack` records there, for each sprite, a hash of the palette it drew
// the sprite in (its --palette, or a palette PNG's own colours):
//
//   offset size
//    0      2   "DP"
//    2     12   up to three palettes: FNV-1a hashes (32 bits, little-endian) of the 768
//               6-bit components, red, green, blue of entry 0 first
//   14     10   two bits a sprite, sprite i in byte 14 + i / 4 at bits 2 * (i % 4):
//               0 not known, 1-3 the palette
//   24      4   zero
//
// A bank made by anything else reads as "not known" for every sprite.
//
//     std::vector<std::optional<formats::Palette>> in(sprites.size(), end4);
//     tools::record_drawn_in(bank, in);
//     auto hashes = tools::read_drawn_in(bank);   // hashes[i] == palette_hash(end4)
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "formats/pal.h"

namespace tools {

uint32_t palette_hash(const formats::Palette& palette);

// Writes the record into the bank's first 28 bytes (a bank of at least 30 bytes). Sprites
// without a palette, or past the third distinct palette, are "not known".
void record_drawn_in(std::vector<uint8_t>& bank,
                     const std::vector<std::optional<formats::Palette>>& per_sprite);

// The hash recorded for each of `count` sprites, or nothing where none is.
std::vector<std::optional<uint32_t>> read_drawn_in(std::span<const uint8_t> bank, size_t count);

}  // namespace tools
