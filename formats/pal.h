// Palette files (".PAL").
//
//   offset        size  content
//   768 * n       768   palette n: entries 0..255 in order, each red, green, blue
//
// No header; a file is any number of palettes back to back. Components are stored as
// the adapter's DAC takes them, 0..63, without scaling.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/image.h"

namespace formats {

constexpr size_t kPaletteBytes = 768;

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// 256 entries of 6-bit components (as stored; the adapter uses the low 6 bits).
using Palette = std::array<Rgb, 256>;

// The palettes back to back. Throws for a component above 63, naming palette, entry
// and component.
std::vector<uint8_t> encode_palettes(std::span<const Palette> palettes);

// Whole palettes in the file (a trailing partial palette does not count).
size_t count_palettes(std::span<const uint8_t> file);

// Palette n of the file. Throws when the file ends before palette n is complete.
Palette decode_palette(std::span<const uint8_t> file, size_t n);

// Palette n as the program's loader reads it from any file: bytes past the end read as
// 255 (the end-of-file value cut to a byte; the adapter keeps its low 6 bits, 63).
// `missing` receives how many of the 768 bytes lay past the end.
Palette decode_palette_as_loaded(std::span<const uint8_t> file, size_t n, size_t& missing);

}  // namespace formats
