/*
 * Checks the full-screen picture coding against hand-written row codes. A 30-byte header is
 * followed by 200 rows of 320 pixels each. In a row, a byte of 0xC0 or more starts a run of byte -
 * 0xC0 copies of the next byte, and any lower byte is one pixel on its own. Decoding is tested on
 * exact codes and on malformed and cut files. Encoding is tested on exact codes and by round trips
 * through decoding.
 */
#include "formats/fbk.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes repeat(size_t n, uint8_t v) {
    return Bytes(n, v);
}

// Pixels given as (count, value) spans.
Bytes spans(std::initializer_list<std::pair<size_t, uint8_t>> list) {
    Bytes out;
    for (auto [n, v] : list) out.insert(out.end(), n, v);
    return out;
}

// One row of 320 pixels of value 3: 5 x 63 + 5.
const Bytes kFillerRow = {0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xFF, 3, 0xC5, 3};

// Builds a whole file around one row under test: a header of 0xAA bytes rather than zeros, then
// the code, then 199 filler rows. A wrongly placed row end in the code would show up as wrong
// pixels after row 0.
Bytes file_with_first_row(const Bytes& code) {
    Bytes file = concat({repeat(30, 0xAA), code});
    for (int y = 1; y < 200; y++) file.insert(file.end(), kFillerRow.begin(), kFillerRow.end());
    return file;
}

// Values i % 0xC0 stay below 0xC0, so each byte is coded as itself and stands for a single literal
// pixel.
Bytes cycle_literals(size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; i++) out.push_back(uint8_t(i % 0xC0));
    return out;
}

TEST(FbkDecode, RowCodes) {
    struct Case {
        const char* name;
        Bytes code;
        Bytes pixels;
    };
    // In the first case, 0xC5 0x07 gives five 7s and the literal 0x07 a sixth. Then 0xC1 0xC8
    // gives one pixel of 200, and 0xC0 0x55 is a run of none. Four runs of 63 and one of 61 (0xFD)
    // fill the last 313 columns.
    const Case cases[] = {
        {"run, literal, run of one high value, empty run",
         concat({{0xC5, 0x07, 0x07, 0xC1, 0xC8, 0xC0, 0x55},
                 {0xFF, 9, 0xFF, 9, 0xFF, 9, 0xFF, 9, 0xFD, 9}}),
         spans({{6, 7}, {1, 200}, {313, 9}})},
        {"320 literals", cycle_literals(320), cycle_literals(320)},
        {"five runs of 63 and one of 5",
         {0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xC5, 4},
         spans({{320, 4}})},
        {"last run crosses the row end and is cut", concat({cycle_literals(300), {0xFF, 0xEE}}),
         concat({cycle_literals(300), spans({{20, 0xEE}})})},
    };
    for (const Case& c : cases) {
        const formats::IndexedImage img = formats::decode_fbk(file_with_first_row(c.code));
        ASSERT_EQ(img.pixels.size(), 64000u) << c.name;
        EXPECT_EQ(Bytes(img.pixels.begin(), img.pixels.begin() + 320), c.pixels) << c.name;
        // The next row starts right after the row's code.
        EXPECT_EQ(Bytes(img.pixels.begin() + 320, img.pixels.end()), repeat(63680, 3)) << c.name;
    }
}

TEST(FbkDecode, MalformedFilesAreErrorsNamingThePlace) {
    const Bytes full = file_with_first_row(kFillerRow);
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    // The 12-byte filler row ends in 0xC5 and its value. Dropping one byte leaves that 0xC5 with
    // no value. Dropping two leaves only five runs of 63, so the file ends at column 315.
    const Case cases[] = {
        {"shorter than the header", repeat(29, 0), "header"},
        {"header only", repeat(30, 0), "row 0 at column 0"},
        {"ends inside a run", Bytes(full.begin(), full.end() - 1), "row 199 inside a run"},
        {"ends between codes", Bytes(full.begin(), full.end() - 2), "row 199 at column 315"},
    };
    for (const Case& c : cases) {
        try {
            formats::decode_fbk(c.file);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const formats::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    // Bytes after the 200th row are not part of the picture.
    EXPECT_NO_THROW(formats::decode_fbk(concat({full, {0xC5}})));
}

// Rows come from the encoder itself, after 30 zero header bytes, so the full file is valid. Every
// proper prefix of it must then be rejected rather than read past its end.
TEST(FbkDecode, EveryTruncationIsAnErrorNotAnOverrun) {
    std::mt19937 rng(11);
    Bytes file(30);
    for (int y = 0; y < 200; y++) {
        // Stretches of 1..40 equal pixels: literals, short and long runs, low and high.
        Bytes row;
        while (row.size() < 320) row.insert(row.end(), rng() % 40 + 1, uint8_t(rng()));
        // Stretches may overshoot the row; resize cuts each row back to exactly 320 pixels.
        row.resize(320);
        formats::encode_fbk_row(row, file);
    }
    ASSERT_NO_THROW(formats::decode_fbk(file));
    for (size_t len = 0; len < file.size(); len++)
        EXPECT_THROW(formats::decode_fbk(std::span(file).first(len)), formats::FormatError)
            << "length " << len;
}

TEST(FbkEncode, RowCodes) {
    struct Case {
        const char* name;
        Bytes pixels;
        Bytes code;
    };
    // A run of 64 of a value below 0xC0 becomes a run of 63 plus one literal. A high value must
    // stay a run, so 64 of 0xD0 becomes 63 plus a run of 1.
    const Case cases[] = {
        {"low values alone and in pairs are literals", {7, 8, 8, 0xBF}, {7, 8, 8, 0xBF}},
        {"three equal values make a run", {7, 7, 7}, {0xC3, 7}},
        {"high values are always runs", {0xC0, 0xFF, 0xFF}, {0xC1, 0xC0, 0xC2, 0xFF}},
        {"run of 63", repeat(63, 5), {0xFF, 5}},
        {"run of 64 leaves one literal", repeat(64, 5), {0xFF, 5, 5}},
        {"run of 66 splits into 63 and 3", repeat(66, 5), {0xFF, 5, 0xC3, 5}},
        {"high run of 64", repeat(64, 0xD0), {0xFF, 0xD0, 0xC1, 0xD0}},
        {"row ends in the middle of a run", concat({{1}, repeat(10, 9)}), {1, 0xCA, 9}},
    };
    for (const Case& c : cases) {
        Bytes code;
        formats::encode_fbk_row(c.pixels, code);
        EXPECT_EQ(code, c.code) << c.name;
    }
}

TEST(FbkEncode, PicturesRoundTripAndRunsStopAtRowEnds) {
    std::mt19937 rng(5);
    formats::IndexedImage img(320, 200);
    // Stretches of 1 to 140 pixels end at the row's last column. A stretch whose length is a
    // multiple of 5 gets a fresh random value per pixel instead of one repeated value.
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320;) {
            const int n = int(rng() % 140) + 1;
            const uint8_t v = uint8_t(rng());
            for (int i = 0; i < n && x < 320; i++, x++)
                img.at(x, y) = (n % 5 == 0) ? uint8_t(rng()) : v;
        }
    EXPECT_EQ(formats::decode_fbk(formats::encode_fbk(img)), img);

    // One colour everywhere: every row is coded on its own as 5 x 63 + 5.
    const formats::IndexedImage flat(320, 200, 0xC7);
    const Bytes file = formats::encode_fbk(flat);
    EXPECT_EQ(file.size(), 30u + 200 * 12);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 30), repeat(30, 0));
    EXPECT_EQ(formats::decode_fbk(file), flat);
}

// A picture must be 320 by 200 with exactly 64000 pixels; a height of 199 and a pixel vector one
// short are both refused.
TEST(FbkEncode, OnlyWholeScreenPictures) {
    EXPECT_THROW(formats::encode_fbk(formats::IndexedImage(320, 199)), formats::FormatError);
    formats::IndexedImage bad(320, 200);
    bad.pixels.pop_back();
    EXPECT_THROW(formats::encode_fbk(bad), formats::FormatError);
}

}  // namespace
