#include "gfx/loadsfbk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "display/scr_eft.h"
#include "formats/fbk.h"
#include "platform/machine.h"
#include "tests/support/media_bytes.h"
#include "tests/support/pc_fixture.h"

namespace {

using testsupport::Bytes;

class FbkTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
};

// A row's code: `code` by hand, then runs of colour 1 up to column 320.
Bytes complete_row(const Bytes& code, int pixels_from_code) {
    Bytes row = code;
    for (int x = pixels_from_code; x < 320; x += 63) {
        const int n = std::min(63, 320 - x);
        row.push_back(uint8_t(0xC0 | n));
        row.push_back(1);
    }
    return row;
}

TEST_F(FbkTest, ReadFBKLineDecodesCodeBytes) {
    struct Case {
        const char* name;
        Bytes code;             // the start of the row's code
        int pixels;             // pixels those bytes give
        std::vector<int> head;  // expected first pixels of the row
    };
    const Case cases[] = {
        {"run of five", {0xC5, 0x07}, 5, {7, 7, 7, 7, 7, 1}},
        {"literal", {0x07}, 1, {7, 1}},
        {"literal 0xBF", {0xBF}, 1, {0xBF, 1}},
        {"run of one for a value of 0xC0 or more", {0xC1, 0xC8}, 1, {200, 1}},
        {"run of zero gives no pixel", {0xC0, 0x55, 0x09}, 1, {9, 1}},
        {"run of 63", {0xFF, 0x03}, 63, {3, 3, 3}},
        {"run value 0xFF", {0xC2, 0xFF}, 2, {255, 255, 1}},
    };
    for (const Case& c : cases) {
        Bytes file = complete_row(c.code, c.pixels);
        file.push_back(0x5A);  // the next row's first byte
        write_file("ROW.BIN", file);
        DosFile* f = dos_fopen("ROW.BIN", "rb");
        uint8_t row[320];
        std::memset(row, 0xEE, sizeof row);
        EXPECT_EQ(ReadFBKLine(row, f), 320) << c.name;
        for (size_t x = 0; x < c.head.size(); x++)
            EXPECT_EQ(row[x], c.head[x]) << c.name << ", x " << x;
        EXPECT_EQ(row[319], 1) << c.name;
        EXPECT_EQ(dos_fgetc(f), 0x5A) << c.name << ": the stream stops after the row";
        dos_fclose(f);
    }
}

TEST_F(FbkTest, ReadFBKLineWholeRows) {
    struct Case {
        const char* name;
        Bytes code;
        int16_t produced;
        std::vector<uint8_t> want;  // all 320 pixels
    };
    Bytes literals;
    std::vector<uint8_t> literal_pixels;
    for (int x = 0; x < 320; x++) {
        literals.push_back(uint8_t(x % 0xC0));
        literal_pixels.push_back(uint8_t(x % 0xC0));
    }
    Bytes runs;
    for (int k = 0; k < 5; k++) runs.insert(runs.end(), {0xFF, 0xD4});
    runs.insert(runs.end(), {0xC5, 0xD4});
    // 300 literal pixels, then a run of 63 at column 300: cut at the row's end.
    Bytes past_end(literals.begin(), literals.begin() + 300);
    past_end.insert(past_end.end(), {0xFF, 0x21});
    std::vector<uint8_t> past_end_pixels(literal_pixels.begin(), literal_pixels.begin() + 300);
    past_end_pixels.resize(320, 0x21);
    const Case cases[] = {
        {"320 literals", literals, 320, literal_pixels},
        {"five runs of 63 and one of 5", runs, 320, std::vector<uint8_t>(320, 0xD4)},
        {"last run crosses the row end", past_end, 363, past_end_pixels},
    };
    for (const Case& c : cases) {
        Bytes file = c.code;
        file.push_back(0x5A);
        write_file("ROW.BIN", file);
        DosFile* f = dos_fopen("ROW.BIN", "rb");
        std::vector<uint8_t> row(330, 0xEE);  // 10 guard bytes after the row
        EXPECT_EQ(ReadFBKLine(row.data(), f), c.produced) << c.name;
        EXPECT_TRUE(std::equal(c.want.begin(), c.want.end(), row.begin())) << c.name;
        for (int x = 320; x < 330; x++) ASSERT_EQ(row[x], 0xEE) << c.name << ": wrote past the row";
        EXPECT_EQ(dos_fgetc(f), 0x5A) << c.name;
        dos_fclose(f);
    }
}

TEST_F(FbkTest, LoadFBKDecodesAPictureAfterItsHeader) {
    std::vector<uint8_t> pixels(64000);
    uint32_t seed = 12345;
    for (int i = 0; i < 64000; i++) {
        seed = seed * 1103515245u + 12345u;
        // Stretches of equal values and scattered values across the whole byte range.
        pixels[i] = (seed >> 20) % 4 == 0 ? uint8_t(seed >> 24) : uint8_t(i / 37);
    }
    Bytes file = testsupport::fbk_file(pixels);
    for (int k = 0; k < 30; k++) file[k] = 0xC5;  // a header that would decode as runs
    write_file("PIC.FBK", file);
    std::vector<uint8_t> buffer(64000, 0xEE);
    Load_FBK("PIC.FBK", buffer.data());
    for (int i = 0; i < 64000; i++) ASSERT_EQ(buffer[i], pixels[i]) << "pixel " << i;
    EXPECT_EQ(pc().dos().open_files(), 0u);
}

TEST_F(FbkTest, ShortFilesFillTheRestWithColour255) {
    // Header only: every pixel is 255.
    write_file("EMPTY.FBK", Bytes(30, 0));
    std::vector<uint8_t> buffer(64000, 0);
    Load_FBK("EMPTY.FBK", buffer.data());
    for (int i = 0; i < 64000; i++) ASSERT_EQ(buffer[i], 255) << "pixel " << i;

    // Row 0 whole, row 1 cut after 10 pixels: the rest is 255.
    Bytes file(30, 0);
    file.insert(file.end(), {0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xFF, 4, 0xC5, 4});
    file.insert(file.end(), {0xCA, 9});
    write_file("CUT.FBK", file);
    Load_FBK("CUT.FBK", buffer.data());
    EXPECT_EQ(buffer[319], 4);
    EXPECT_EQ(buffer[320 + 9], 9);
    EXPECT_EQ(buffer[320 + 10], 255);
    EXPECT_EQ(buffer[63999], 255);
    EXPECT_EQ(pc().dos().open_files(), 0u) << "the file is closed normally";
}

int load_missing() {
    std::vector<uint8_t> buffer(64000);
    Load_FBK("END2.FBK", buffer.data());
    return 7;  // not reached
}

TEST_F(FbkTest, MissingFileEndsTheProgramWithAMessage) {
    EXPECT_EQ(run(&load_missing), 0);
    EXPECT_EQ(pc().dos().console(), "File not found : END2.FBK");
}

TEST_F(FbkTest, ScrollPictureSitsSideBySideInTwoBuffers) {
    std::vector<uint8_t> left(64000), right(64000);
    for (int i = 0; i < 64000; i++) {
        left[i] = uint8_t(i / 320);         // row number
        right[i] = uint8_t(100 + i / 320);  // row number + 100
    }
    write_file("L.FBK", testsupport::fbk_file(left));
    write_file("R.FBK", testsupport::fbk_file(right));

    // Without both buffers nothing is read or written.
    std::vector<uint8_t> a(64000, 0xEE), b(64000, 0xEE);
    mcga2 = a.data();
    mcga3 = nullptr;
    Load_Scroll_FBK("L.FBK", "NONE.FBK");
    EXPECT_EQ(a[0], 0xEE);
    EXPECT_EQ(pc().dos().console(), "");

    mcga3 = b.data();
    Load_Scroll_FBK("L.FBK", "R.FBK");
    // As rows of 640: mcga2 holds rows 0..99, mcga3 rows 100..199, left picture first.
    struct Probe {
        const std::vector<uint8_t>* buffer;
        int offset;
        uint8_t want;
    };
    const Probe probes[] = {
        {&a, 0, 0},   {&a, 319, 0},   {&a, 320, 100},  {&a, 640, 1}, {&a, 640 * 99 + 639, 199},
        {&b, 0, 100}, {&b, 320, 200}, {&b, 63999, 43},
    };
    for (const Probe& p : probes) {
        EXPECT_EQ((*p.buffer)[p.offset], p.want)
            << (p.buffer == &a ? "mcga2" : "mcga3") << " offset " << p.offset;
    }
}

// The toolkit's converter shows what the loader makes of a cut file: the same pixels for
// cuts in the header, between rows, inside runs and at the last byte.
TEST_F(FbkTest, TheConverterDecodesCutFilesAsTheLoaderDoes) {
    std::vector<uint8_t> pixels(64000);
    for (int i = 0; i < 64000; i++) pixels[i] = uint8_t((i / 7) % 3 == 0 ? 0xD0 + i % 5 : i % 97);
    const Bytes whole = testsupport::fbk_file(pixels);
    std::vector<uint8_t> buffer(64000);
    for (const size_t cut : {size_t(0), size_t(29), size_t(30), size_t(31), size_t(32),
                             whole.size() / 3, whole.size() / 2 + 1, whole.size() - 1}) {
        SCOPED_TRACE(cut);
        write_file("CUT.FBK", Bytes(whole.begin(), whole.begin() + long(cut)));
        Load_FBK("CUT.FBK", buffer.data());
        const formats::LoadedFbk shown = formats::decode_fbk_as_loaded(std::span(whole).first(cut));
        EXPECT_EQ(shown.image.pixels, buffer);
        EXPECT_GE(shown.short_row, 0);
    }
    EXPECT_EQ(formats::decode_fbk_as_loaded(whole).short_row, -1);
}

}  // namespace
