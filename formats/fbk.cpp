/*
 * Encodes and decodes FBK pictures. encode_fbk checks the size, writes a zeroed header and hands
 * each row to encode_fbk_row. decode_fbk reads the rows back and throws when the code runs out.
 * decode_fbk_as_loaded reads the same code but pads the end of the file with 0xFF and records
 * where that began instead of throwing.
 */
#include "formats/fbk.h"

#include <algorithm>
#include <string>

namespace formats {

namespace {

constexpr uint8_t kRunFlag = 0xC0;
// The largest count the six low bits of a run code can hold.
constexpr size_t kMaxRun = 63;

}  // namespace

// Runs of equal values become run codes of at most 63 pixels. A value below 0xC0 in a
// stretch of one or two pixels is written literally (as short as a run, and plainer);
// values from 0xC0 up can only be written as runs.
void encode_fbk_row(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
    size_t x = 0;
    while (x < row.size()) {
        const uint8_t v = row[x];
        size_t n = 1;
        while (x + n < row.size() && row[x + n] == v && n < kMaxRun) n++;
        // A literal byte from 0xC0 up would read as a run code, so such a value takes a run even
        // for one pixel: a single 0xC8 becomes 0xC1 0xC8.
        if (v < kRunFlag && n <= 2) {
            out.insert(out.end(), n, v);
        } else {
            out.push_back(uint8_t(kRunFlag | n));
            out.push_back(v);
        }
        x += n;
    }
}

std::vector<uint8_t> encode_fbk(const IndexedImage& image) {
    if (image.width != kFbkWidth || image.height != kFbkHeight)
        throw FormatError("a picture must be 320 x 200, not " + std::to_string(image.width) +
                          " x " + std::to_string(image.height));
    check_shape(image);
    std::vector<uint8_t> out(kFbkHeaderBytes, 0);
    for (int y = 0; y < kFbkHeight; y++)
        encode_fbk_row(std::span(image.pixels).subspan(size_t(y) * kFbkWidth, kFbkWidth), out);
    return out;
}

IndexedImage decode_fbk(std::span<const uint8_t> file) {
    if (file.size() < kFbkHeaderBytes)
        throw FormatError("only " + std::to_string(file.size()) +
                          " bytes: shorter than the 30-byte header");
    IndexedImage image(kFbkWidth, kFbkHeight);
    size_t pos = kFbkHeaderBytes;
    for (int y = 0; y < kFbkHeight; y++) {
        uint8_t* row = image.pixels.data() + size_t(y) * kFbkWidth;
        int x = 0;
        while (x < kFbkWidth) {
            if (pos >= file.size())
                throw FormatError("picture data ends in row " + std::to_string(y) + " at column " +
                                  std::to_string(x) + " (file offset " + std::to_string(pos) + ")");
            const uint8_t b = file[pos++];
            if ((b & kRunFlag) != kRunFlag) {
                row[x++] = b;
                continue;
            }
            if (pos >= file.size())
                throw FormatError("picture data ends in row " + std::to_string(y) +
                                  " inside a run at column " + std::to_string(x) +
                                  " (file offset " + std::to_string(pos) + ")");
            const uint8_t v = file[pos++];
            // A count of 0 fills nothing and only consumes the two bytes.
            const int n = b & 0x3F;
            std::fill_n(row + x, std::min(n, kFbkWidth - x), v);  // cut at the row's end
            // x may pass 320 here, which ends the row: a run of 63 at column 300 fills 20 pixels
            // and leaves x at 363.
            x += n;
        }
    }
    return image;
}

LoadedFbk decode_fbk_as_loaded(std::span<const uint8_t> file) {
    LoadedFbk out;
    out.image = IndexedImage(kFbkWidth, kFbkHeight);
    size_t pos = kFbkHeaderBytes;  // a file shorter than the header reads 0xFF from here on
    for (int y = 0; y < kFbkHeight; y++) {
        uint8_t* row = out.image.pixels.data() + size_t(y) * kFbkWidth;
        int x = 0;
        const auto next = [&] {
            // Only the first read past the end is recorded, so short_row and short_column mark
            // where the data ran out; a file no longer than the header gives row 0, column 0.
            if (pos >= file.size() && out.short_row < 0) {
                out.short_row = y;
                out.short_column = x;
            }
            return pos < file.size() ? file[pos++] : (pos++, uint8_t(0xFF));
        };
        while (x < kFbkWidth) {
            const uint8_t b = next();
            if ((b & kRunFlag) != kRunFlag) {
                row[x++] = b;
                continue;
            }
            // When the value byte is the first one missing, short_column is the column where this
            // run starts.
            const uint8_t v = next();
            const int n = b & 0x3F;
            std::fill_n(row + x, std::min(n, kFbkWidth - x), v);
            x += n;
        }
    }
    return out;
}

}  // namespace formats
