/*
 * Reads and writes FX4 sprite banks. encode_fx4 writes the header's sprite count and, for each
 * sprite, a four-byte head followed by the row data from encode_sprite_rows. decode_fx4 walks the
 * records in turn and hands each slice of row data to decode_sprite_rows. Errors from the row
 * coders are rethrown with the sprite's number (and, when reading, its file offset) in front.
 */
#include "formats/fx4.h"

#include <string>

namespace formats {

namespace {

constexpr uint8_t kRowEnd = 255;

void check_side(const char* what, int value) {
    // Keeps each side above zero and within one byte, as the record head stores each side in a
    // single byte.
    if (value < 1 || value > kSpriteMaxSide)
        throw FormatError(std::string(what) + " " + std::to_string(value) + " is outside 1..255");
}

}  // namespace

std::vector<uint8_t> encode_sprite_rows(const IndexedImage& sprite) {
    check_side("width", sprite.width);
    check_side("height", sprite.height);
    check_shape(sprite);
    std::vector<uint8_t> out;
    for (int y = 0; y < sprite.height; y++) {
        int x = 0;
        while (true) {
            const int gap_start = x;
            while (x < sprite.width && !sprite.is_opaque(x, y)) x++;
            if (x == sprite.width) break;  // the rest of the row stays transparent
            const int start = x;
            while (x < sprite.width && sprite.is_opaque(x, y)) x++;
            // Both fit a byte: the box is at most 255 wide and the skip is followed by
            // at least one pixel.
            out.push_back(uint8_t(start - gap_start));
            out.push_back(uint8_t(x - start));
            // A drawn pixel of value 255 sits inside a run's counted bytes, so it is not read as
            // the row's end byte.
            for (int i = start; i < x; i++) out.push_back(sprite.at(i, y));
        }
        out.push_back(kRowEnd);
    }
    return out;
}

IndexedImage decode_sprite_rows(int width, int height, std::span<const uint8_t> rows) {
    check_side("width", width);
    check_side("height", height);
    IndexedImage sprite(width, height);
    // The result always carries an explicit opaque mask, even when every position is drawn.
    sprite.opaque.assign(sprite.pixels.size(), 0);
    size_t pos = 0;
    for (int y = 0; y < height; y++) {
        // Throws, so no caller below goes on after it; the message gives the offset of the run
        // being read.
        const auto fail = [&](const std::string& what) {
            throw FormatError("row " + std::to_string(y) + " (data offset " + std::to_string(pos) +
                              "): " + what);
        };
        int x = 0;
        while (true) {
            if (pos >= rows.size()) fail("row data ends before the row's end byte");
            const uint8_t skip = rows[pos];
            if (skip == kRowEnd) {
                pos++;
                break;
            }
            if (pos + 1 >= rows.size()) fail("row data ends inside a run");
            const int count = rows[pos + 1];
            if (count == 0) fail("a run with a count of 0");
            // Checked before any pixel byte is written, so a run reaching past the row's end
            // throws instead; x, skip and count are each at most 255, so the sum cannot overflow.
            if (x + skip + count > width)
                fail("runs cover " + std::to_string(x + skip + count) + " positions, wider than " +
                     std::to_string(width));
            if (pos + 2 + size_t(count) > rows.size()) fail("row data ends inside a run");
            x += skip;
            for (int i = 0; i < count; i++, x++) {
                sprite.at(x, y) = rows[pos + 2 + size_t(i)];
                sprite.opaque[size_t(y) * size_t(width) + size_t(x)] = 1;
            }
            pos += 2 + size_t(count);
        }
    }
    return sprite;
}

std::vector<uint8_t> encode_fx4(std::span<const IndexedImage> sprites) {
    if (sprites.size() > kFx4MaxSprites)
        throw FormatError(std::to_string(sprites.size()) + " sprites: a bank holds at most 40");
    std::vector<uint8_t> out(kFx4HeaderBytes, 0);
    // Wraps for an empty list: 0 - 1 in 16 bits is 0xFFFF, which decode_fx4 reads back as 0
    // sprites; 40 sprites store 39 as 27 00.
    const uint16_t last = uint16_t(sprites.size() - 1);  // no sprites: 0xFFFF
    out[28] = uint8_t(last & 0xFF);
    out[29] = uint8_t(last >> 8);
    for (size_t i = 0; i < sprites.size(); i++) {
        std::vector<uint8_t> rows;
        try {
            rows = encode_sprite_rows(sprites[i]);
        } catch (const FormatError& e) {
            throw FormatError("sprite " + std::to_string(i) + ": " + e.what());
        }
        if (rows.size() > 0xFFFF)
            throw FormatError("sprite " + std::to_string(i) + ": its row data takes " +
                              std::to_string(rows.size()) + " bytes, more than 65535");
        out.push_back(uint8_t(sprites[i].width));
        out.push_back(uint8_t(sprites[i].height));
        // The size is written big-endian, unlike the little-endian sprite count in the header.
        out.push_back(uint8_t(rows.size() >> 8));
        out.push_back(uint8_t(rows.size() & 0xFF));
        out.insert(out.end(), rows.begin(), rows.end());
    }
    return out;
}

std::vector<IndexedImage> decode_fx4(std::span<const uint8_t> file) {
    if (file.size() < kFx4HeaderBytes)
        throw FormatError("only " + std::to_string(file.size()) +
                          " bytes: shorter than the 30-byte header");
    // Adding 1 and cutting to 16 bits turns 0xFFFF into 0 sprites; other values give 1..65535.
    const size_t count = uint16_t((file[28] | (file[29] << 8)) + 1);
    std::vector<IndexedImage> sprites;
    size_t pos = kFx4HeaderBytes;
    for (size_t i = 0; i < count; i++) {
        const std::string where =
            "sprite " + std::to_string(i) + " (file offset " + std::to_string(pos) + "): ";
        if (pos + 4 > file.size())
            throw FormatError(where + "the file ends inside the record's 4-byte head (" +
                              std::to_string(count) + " sprites declared)");
        const int width = file[pos];
        const int height = file[pos + 1];
        const size_t size = size_t(file[pos + 2]) << 8 | file[pos + 3];
        pos += 4;
        if (pos + size > file.size())
            throw FormatError(where + "row data of " + std::to_string(size) +
                              " bytes runs past the end of the file");
        try {
            sprites.push_back(decode_sprite_rows(width, height, file.subspan(pos, size)));
        } catch (const FormatError& e) {
            throw FormatError(where + e.what());
        }
        pos += size;
    }
    return sprites;
}

}  // namespace formats
