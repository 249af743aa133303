// Pictures onto an existing palette, and one palette shared by several pictures.
//
// A scene's pictures and sprites are all shown with one palette file, and a palette file
// is often shown with more than one picture (both credits pictures share one, and the
// staff sprites appear over three pictures). A new picture must therefore be drawn in a
// palette that already exists, or in one built for every picture that will share it,
// with the entries that other pictures or the sprites rely on kept as they are.
//
//     formats::Palette pal = tools::load_palette({"END4.PAL", 0});
//     tools::EntrySet usable = tools::parse_entries("16-255");
//     tools::Mapped m = tools::map_to_palette(tools::read_png("photo.png"), pal, usable, false);
//     std::printf("%.1f dB\n", tools::psnr_db(m.mse));
//
//     tools::EntrySet keep = tools::parse_entries("0-15");
//     formats::Palette shared = tools::build_shared_palette({photo, other}, base, keep);
#pragma once

#include <array>
#include <string>
#include <vector>

#include "formats/image.h"
#include "formats/pal.h"
#include "tools/png_io.h"

namespace tools {

// A set of palette entries; entry i is in the set when element i is true.
using EntrySet = std::array<bool, 256>;

// Every entry.
EntrySet all_entries();

// "N", "LO-HI" or a comma-separated list of them ("0-15,240-255"), entries 0..255.
// Throws UsageError (tools/commands/media_args.h) naming the text.
EntrySet parse_entries(const std::string& text);

// "0-15, 240-255": the set as ranges, for messages.
std::string describe_entries(const EntrySet& set);

// The picture as RGBA (a palette PNG through its palette).
PngImage to_rgba(const PngImage& png);

struct Mapped {
    formats::IndexedImage image;  // pixels with alpha below 128 are transparent
    double mse = 0;               // per colour component over the drawn pixels, 8-bit units
    int entries_used = 0;
};

// How a picture's colours between the palette's are drawn: each on the closest entry,
// with the error spread to the neighbours (Floyd-Steinberg, serpentine), or mixed from
// the two entries around it in a fixed 8 x 8 pattern (ordered: no crawling patterns,
// flat areas stay flat).
enum class Dither { none, diffusion, ordered };

// Maps every drawn pixel to the usable entry closest in colour (as the adapter shows the
// 6-bit palette), dithered as `dither` says (a bool: diffusion or none). A palette
// PNG whose colour i already is entry i of the palette keeps index i (so a picture
// exported in the game's palette converts back unchanged), as long as i is usable.
// Throws FormatError when `usable` is empty.
Mapped map_to_palette(const PngImage& png, const formats::Palette& palette, const EntrySet& usable,
                      Dither dither);
inline Mapped map_to_palette(const PngImage& png, const formats::Palette& palette,
                             const EntrySet& usable, bool dither) {
    return map_to_palette(png, palette, usable, dither ? Dither::diffusion : Dither::none);
}

// The error of a mapping as a peak signal-to-noise ratio in dB (8-bit peak 255); higher is
// closer, and 99 stands for an exact mapping.
double psnr_db(double mse);

// A palette for all the pictures together: the `keep` entries come from `base`, the
// others are chosen for the pictures' drawn pixels (alpha 128 or more; colours the kept
// entries already show are not chosen twice). Unused entries are black. Throws
// FormatError when no entry is free or the quantizer fails.
struct SharedPalette {
    formats::Palette palette{};
    size_t colours_seen = 0;    // distinct colours in the pictures
    size_t entries_filled = 0;  // free entries given a colour
};
SharedPalette build_shared_palette(const std::vector<PngImage>& pictures,
                                   const formats::Palette& base, const EntrySet& keep);

}  // namespace tools
