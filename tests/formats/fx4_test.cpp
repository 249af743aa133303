/*
 * Checks the sprite bank coding. Each sprite row is a sequence of (skip, count, pixels) groups,
 * where the skip counts transparent columns since the previous group. A byte 255 read in a skip's
 * place ends the row. A bank is a 28-byte zero block, then the last sprite number as a 16-bit
 * little-endian value. Then comes one record per sprite: width, height, a big-endian 16-bit data
 * size, and the row data. The tests compare exact bytes, round trips, the limits the encoder
 * refuses, and the errors decoding reports for malformed, cut and randomly changed banks.
 */
#include "formats/fx4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// A sprite drawn as text: '.' is transparent, any other character is a pixel of its
// character code.
formats::IndexedImage sprite_from(std::initializer_list<const char*> rows) {
    // The width comes from the first row, and all rows are taken to be that long. Every pixel
    // starts transparent, and each character other than '.' marks its pixel as drawn.
    const int w = int(std::strlen(*rows.begin()));
    formats::IndexedImage s(w, int(rows.size()));
    s.opaque.assign(s.pixels.size(), 0);
    int y = 0;
    for (const char* row : rows) {
        for (int x = 0; x < w; x++)
            if (row[x] != '.') {
                s.at(x, y) = uint8_t(row[x]);
                s.opaque[size_t(y * w + x)] = 1;
            }
        y++;
    }
    return s;
}

// A one-row sprite of the widest size, 255, drawn only at the given columns, used to test skips
// and counts at the byte limits.
formats::IndexedImage wide_row(std::initializer_list<std::pair<int, uint8_t>> pixels) {
    formats::IndexedImage s(255, 1);
    s.opaque.assign(255, 0);
    for (auto [x, v] : pixels) {
        s.at(x, 0) = v;
        s.opaque[size_t(x)] = 1;
    }
    return s;
}

formats::IndexedImage full_wide_row() {
    formats::IndexedImage s(255, 1);
    s.opaque.assign(255, 1);
    for (int x = 0; x < 255; x++) s.at(x, 0) = uint8_t(x + 1);  // ends with the value 255
    return s;
}

// The code is skip 0, count 255, the pixel values 1 to 255, then the end byte. The pixel 255
// inside the run is read as data, since it sits where a pixel is expected, not where a skip is.
Bytes full_wide_row_code() {
    Bytes code = {0, 255};
    for (int x = 0; x < 255; x++) code.push_back(uint8_t(x + 1));
    code.push_back(255);
    return code;
}

TEST(Fx4Encode, RowData) {
    struct Case {
        const char* name;
        formats::IndexedImage sprite;
        Bytes rows;
    };
    // In "ab..c" the second group's skip of 2 counts from the end of the first run, not from
    // column 0. Transparent pixels after the last run cost nothing before the 255. In the
    // both-edges case, after the pixel at column 0 a skip of 253 reaches column 254. An image with
    // no opaque mask has every pixel drawn.
    const Case cases[] = {
        {"gap between runs", sprite_from({"ab..c"}), {0, 2, 'a', 'b', 2, 1, 'c', 255}},
        {"leading skip, trailing transparency", sprite_from({"..ab.."}), {2, 2, 'a', 'b', 255}},
        {"fully transparent rows", sprite_from({"...", "a..", "..."}), {255, 0, 1, 'a', 255, 255}},
        {"width 255 fully drawn, pixel value 255 inside a run", full_wide_row(),
         full_wide_row_code()},
        {"width 255, longest skip", wide_row({{254, 9}}), {254, 1, 9, 255}},
        {"width 255, both edges", wide_row({{0, 1}, {254, 2}}), {0, 1, 1, 253, 1, 2, 255}},
        {"width 255, nothing drawn", wide_row({}), {255}},
        {"no mask: every pixel drawn",
         formats::IndexedImage(2, 2, 0),
         {0, 2, 0, 0, 255, 0, 2, 0, 0, 255}},
    };
    // Each case is decoded back and compared on which pixels are drawn, and on values only where
    // drawn, since nothing is stored for transparent pixels.
    for (const Case& c : cases) {
        EXPECT_EQ(formats::encode_sprite_rows(c.sprite), c.rows) << c.name;
        const formats::IndexedImage back =
            formats::decode_sprite_rows(c.sprite.width, c.sprite.height, c.rows);
        for (int y = 0; y < c.sprite.height; y++) {
            for (int x = 0; x < c.sprite.width; x++) {
                ASSERT_EQ(back.is_opaque(x, y), c.sprite.is_opaque(x, y)) << c.name << " " << x;
                if (back.is_opaque(x, y)) {
                    ASSERT_EQ(back.at(x, y), c.sprite.at(x, y)) << c.name;
                }
            }
        }
    }
}

TEST(Fx4Encode, SpritesTheBankCannotHoldAreRefused) {
    struct Case {
        const char* name;
        std::vector<formats::IndexedImage> sprites;
        const char* message;
    };
    // With every second pixel drawn in a 255 by 255 box, rows hold about 128 single-pixel runs at
    // 3 bytes each. That comes to roughly 98000 bytes, beyond the 65535 a 16-bit size field holds.
    formats::IndexedImage checker(255, 255);
    checker.opaque.assign(checker.pixels.size(), 0);
    for (size_t i = 0; i < checker.opaque.size(); i += 2) checker.opaque[i] = 1;
    // The error names the sprite by its zero-based position, so the second sprite, of width 0, is
    // sprite 1.
    const Case cases[] = {
        {"width 0",
         {formats::IndexedImage(1, 1), formats::IndexedImage(0, 4)},
         "sprite 1: width 0"},
        {"width 256", {formats::IndexedImage(256, 1)}, "width 256"},
        {"height 256", {formats::IndexedImage(4, 256)}, "height 256"},
        {"row data above 64 KiB", {checker}, "more than 65535"},
        {"41 sprites", std::vector(41, formats::IndexedImage(1, 1)), "at most 40"},
    };
    for (const Case& c : cases) {
        try {
            formats::encode_fx4(c.sprites);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const formats::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    EXPECT_NO_THROW(formats::encode_fx4(std::vector(40, formats::IndexedImage(1, 1))));
}

TEST(Fx4File, LayoutOfHeaderAndRecords) {
    formats::IndexedImage tall(147, 2);  // 2 rows of 0, 147, 147 pixels, 255: 300 bytes
    const std::vector<formats::IndexedImage> sprites = {sprite_from({"a.b"}), tall};
    const Bytes file = formats::encode_fx4(sprites);
    // Bytes 0 to 27 are zero; bytes 28 and 29 hold the last sprite number, one less than the
    // count.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 28), Bytes(28, 0));
    EXPECT_EQ(file[28], 1);  // last sprite number, little-endian
    EXPECT_EQ(file[29], 0);
    // The first record is width 3, height 1 and size 7. Its row is skip 0 count 1 'a', skip 1
    // count 1 'b', then the end byte.
    const Bytes first = {3, 1, 0, 7, 0, 1, 'a', 1, 1, 'b', 255};
    EXPECT_EQ(Bytes(file.begin() + 30, file.begin() + 30 + long(first.size())), first);
    const size_t second = 30 + first.size();
    EXPECT_EQ(Bytes(file.begin() + long(second), file.begin() + long(second) + 4),
              (Bytes{147, 2, 0x01, 0x2C}));  // size 300, big-endian
    // The second record is its 4 header bytes plus 300 bytes of row data, and nothing follows it.
    EXPECT_EQ(file.size(), second + 304);

    const Bytes empty = formats::encode_fx4({});
    EXPECT_EQ(empty.size(), 30u);
    EXPECT_EQ(empty[28], 0xFF);  // 0xFFFF + 1 is 0 sprites in 16 bits
    EXPECT_EQ(empty[29], 0xFF);
    // Decoding reads the last number 0xFFFF back as no sprites.
    EXPECT_TRUE(formats::decode_fx4(empty).empty());
}

TEST(Fx4File, RandomBanksRoundTrip) {
    std::mt19937 rng(3);
    std::vector<formats::IndexedImage> sprites;
    for (int i = 0; i < 40; i++) {
        // Widths 1 to 255 and heights 1 to 40 stay within the limits. The density picks how much
        // of each sprite is drawn, from none to most. Pixels not drawn are set to 0, so the
        // expected images carry no random values where nothing is stored.
        formats::IndexedImage s(int(rng() % 255) + 1, int(rng() % 40) + 1);
        s.opaque.resize(s.pixels.size());
        const unsigned density = rng() % 4;  // 0: nothing drawn ... 3: mostly drawn
        for (size_t p = 0; p < s.pixels.size(); p++) {
            s.opaque[p] = (rng() % 4) < density;
            s.pixels[p] = s.opaque[p] ? uint8_t(rng()) : 0;
        }
        sprites.push_back(s);
    }
    EXPECT_EQ(formats::decode_fx4(formats::encode_fx4(sprites)), sprites);
}

// Builds a one-sprite bank by hand: 28 zero bytes, last sprite number 0, then width, height, the
// declared size big-endian and the given row bytes. The row bytes need not agree with the declared
// size.
Bytes bank_with_record(uint8_t width, uint8_t height, const Bytes& rows, size_t declared_size) {
    Bytes file(28, 0);
    file.insert(file.end(),
                {0, 0, width, height, uint8_t(declared_size >> 8), uint8_t(declared_size & 0xFF)});
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

TEST(Fx4Decode, MalformedFilesAreErrorsNamingThePlace) {
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // Raising the last sprite number to 1 declares a second record. It would start at offset 30 +
    // 4 + 4 = 38, where the file ends.
    Bytes two_declared = bank_with_record(1, 1, {0, 1, 7, 255}, 4);
    two_declared[28] = 1;
    // For the wide run, skip 2 then 3 pixels in a box 4 wide reach 5 positions. For the wide skip,
    // row 0 is empty and row 1 skips all 4 columns. The last three cases end before an end byte,
    // after a skip with no count, and after 2 of 3 pixels.
    const Case cases[] = {
        {"shorter than the header", Bytes(29, 0), "header"},
        {"second record missing", two_declared, "sprite 1 (file offset 38): the file ends"},
        {"size past the end", bank_with_record(1, 1, {0, 1, 7, 255}, 5), "runs past the end"},
        {"width 0", bank_with_record(0, 1, {255}, 1), "width 0"},
        {"height 0", bank_with_record(1, 0, {}, 0), "height 0"},
        {"count 0", bank_with_record(4, 1, {0, 0, 255}, 3),
         "row 0 (data offset 0): a run with a count of 0"},
        {"run wider than the box", bank_with_record(4, 1, {2, 3, 1, 2, 3, 255}, 6),
         "cover 5 positions"},
        {"skip wider than the box", bank_with_record(4, 2, {255, 4, 1, 9, 255}, 5), "row 1"},
        {"no end byte in the last row", bank_with_record(2, 2, {255, 0, 1, 5}, 4),
         "ends before the row's end byte"},
        {"ends inside a run's count", bank_with_record(2, 1, {1}, 1), "ends inside a run"},
        {"ends inside a run's pixels", bank_with_record(3, 1, {0, 3, 1, 2}, 4),
         "ends inside a run"},
    };
    for (const Case& c : cases) {
        try {
            formats::decode_fx4(c.file);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const formats::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    // Bytes after a sprite's last row are never read by drawing: accepted.
    EXPECT_EQ(formats::decode_fx4(bank_with_record(1, 1, {0, 1, 7, 255, 99}, 5)).size(), 1u);
}

TEST(Fx4Decode, TruncationsAndCorruptionsAreErrorsNotOverruns) {
    std::mt19937 rng(8);
    std::vector<formats::IndexedImage> sprites;
    // Six small sprites with about two thirds of pixels drawn give many groups per row, so cuts
    // land inside skips, counts, pixels and record headers.
    for (int i = 0; i < 6; i++) {
        formats::IndexedImage s(int(rng() % 60) + 1, int(rng() % 12) + 1);
        s.opaque.resize(s.pixels.size());
        for (size_t p = 0; p < s.pixels.size(); p++) {
            s.opaque[p] = rng() % 3 != 0;
            s.pixels[p] = uint8_t(rng());
        }
        sprites.push_back(s);
    }
    const Bytes file = formats::encode_fx4(sprites);
    for (size_t len = 0; len < file.size(); len++)
        EXPECT_THROW(formats::decode_fx4(std::span(file).first(len)), formats::FormatError)
            << "length " << len;
    // Random byte changes either decode to sprites inside their boxes or fail cleanly;
    // the sanitizer build catches any read or write outside a buffer.
    for (int trial = 0; trial < 3000; trial++) {
        // Each trial overwrites three random bytes. A decode that succeeds must still give every
        // sprite exactly width times height pixels.
        Bytes bad = file;
        for (int k = 0; k < 3; k++) bad[rng() % bad.size()] = uint8_t(rng());
        try {
            for (const auto& s : formats::decode_fx4(bad))
                ASSERT_EQ(s.pixels.size(), size_t(s.width) * size_t(s.height));
        } catch (const formats::FormatError&) {
        }
    }
}

}  // namespace
