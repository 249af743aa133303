// Host-side media formats: the palette files, the run-length pictures and the sprite
// banks of the ending, read and written as plain bytes. Nothing here touches the
// emulated PC; the toolkit, the demo generator and the tests use it.
//
// Every reader checks its bounds and throws FormatError with a message that names the
// problem (and where in the data it lies); a writer throws FormatError for images the
// format cannot hold. Example:
//
//     formats::IndexedImage picture = formats::decode_fbk(formats::read_file("END1.FBK"));
//     formats::Palette palette = formats::decode_palette(formats::read_file("END4.PAL"), 0);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/format_error.h"

namespace formats {

// A picture of palette indices, row-major. `opaque` marks the pixels that are drawn
// (1) or transparent (0), one byte per pixel; empty means every pixel is drawn.
struct IndexedImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> opaque;

    IndexedImage() = default;
    IndexedImage(int w, int h, uint8_t fill = 0)
        : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}

    uint8_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    bool is_opaque(int x, int y) const {
        return opaque.empty() || opaque[size_t(y) * size_t(width) + size_t(x)] != 0;
    }
    bool operator==(const IndexedImage&) const = default;
};

// Throws unless pixels (and opaque, when present) hold width x height bytes.
void check_shape(const IndexedImage& image);

// Marks every pixel of the given index transparent (the others drawn).
IndexedImage with_transparent_index(IndexedImage image, uint8_t transparent);

// Whole-file helpers; errors name the path.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace formats
