// FBK pictures: 320 x 200 palette indices in a byte-wise run-length code.
//
//   offset  size  content
//   0       30    header, ignored by readers (written as zeros)
//   30      ...   200 rows of code, top row first
//
//   code byte      meaning
//   0x00..0xBF     one pixel of that value
//   0xC0 | n, v    n (0..63) pixels of value v; values 0xC0..0xFF need this form
//
// A row ends as soon as it holds 320 or more pixels; the pixels of a run past
// column 319 are dropped and the next byte starts the next row. Bytes after the 200th
// row are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/image.h"

namespace formats {

constexpr int kFbkWidth = 320;
constexpr int kFbkHeight = 200;
constexpr size_t kFbkHeaderBytes = 30;

// One row of pixels as code. Runs never cross the row's end, so the row's code
// yields exactly its pixels.
void encode_fbk_row(std::span<const uint8_t> row, std::vector<uint8_t>& out);

// A whole file. Throws unless the image is 320 x 200.
std::vector<uint8_t> encode_fbk(const IndexedImage& image);

// Decodes a whole file. Throws when the file is shorter than its header or its code
// ends before the 200th row is complete, naming the row.
IndexedImage decode_fbk(std::span<const uint8_t> file);

// The picture as the program's loader makes it of any file: bytes past the end read as
// 0xFF, so the first missing byte starts a run of 63 pixels of colour 255 and the rest of
// the picture is colour 255. `short_row` is the row in which the data ran out (-1 when the
// file holds the whole picture), `short_column` the column there.
struct LoadedFbk {
    IndexedImage image;
    int short_row = -1;
    int short_column = 0;
};
LoadedFbk decode_fbk_as_loaded(std::span<const uint8_t> file);

}  // namespace formats
