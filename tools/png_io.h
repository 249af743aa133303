// PNG files for the toolkit's converters (libpng, libimagequant).
//
// Palette PNGs are read with their indices kept, so a picture drawn in the game's
// palette converts to FBK or FX4 without any colour being changed; every other PNG is
// read as 8-bit RGBA. True-colour pictures are reduced to 256 colours by
// quantize_256, which also reports how far the result lies from the original.
//
//     tools::PngImage png = tools::read_png("title.png");
//     if (!png.indexed) {
//         tools::Quantized q = tools::quantize_256(png, 2);  // for a 6-bit DAC
//         tools::write_png_indexed("title-256.png", q.image, q.palette);
//     }
//
// Errors throw formats::FormatError with the path and libpng's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/image.h"

namespace tools {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

struct PngImage {
    int width = 0;
    int height = 0;
    bool indexed = false;
    // Indexed: one palette index per pixel. Otherwise RGBA, 4 bytes per pixel.
    std::vector<uint8_t> pixels;
    // Indexed only: the PNG's palette, alpha from its tRNS chunk (255 where none).
    std::vector<Rgba> palette;

    // Indexed only: the pixels as an IndexedImage; pixels whose palette alpha is below
    // 128 are transparent (no mask when there are none).
    formats::IndexedImage to_indexed() const;
};

PngImage read_png(const std::string& path);

// An 8-bit palette PNG. The palette (at most 256 entries) must cover every index
// used. Entries with alpha below 255 are written to a tRNS chunk; the image's opaque
// mask is not consulted, transparency comes from the palette alone.
void write_png_indexed(const std::string& path, const formats::IndexedImage& image,
                       std::span<const Rgba> palette);

struct Quantized {
    formats::IndexedImage image;
    std::vector<Rgba> palette;  // at most 256 entries
    double mse = 0;             // as colour_mse gives it for image and palette
};

// Reduces an RGBA picture to at most 256 colours (with error diffusion of the given
// level, 0 none .. 1 full). `ignored_low_bits` lets the palette be chosen for a device
// with fewer bits per component (2 for the 6-bit DAC).
Quantized quantize_256(const PngImage& rgba, int ignored_low_bits = 0, float dithering = 1.0f);

// Mean square error per colour component (red, green, blue; 8-bit units) between an
// RGBA picture and an indexed one shown with `palette`.
double colour_mse(const PngImage& rgba, const formats::IndexedImage& indexed,
                  std::span<const Rgba> palette);

}  // namespace tools
