/*
 * Checks the palette file format and the 6-bit colour conversion. encode_palettes lays whole
 * 768-byte palettes one after another. count_palettes and decode_palette read them back by index
 * and reject a short one, and encoding refuses any component above 63. dac_to_8bit and
 * dac_from_8bit convert between 6-bit and 8-bit colour, and every 6-bit value survives the round
 * trip.
 */
#include "formats/pal.h"

#include <gtest/gtest.h>

#include "platform/dac_colour.h"

namespace {

// Builds a palette that differs for each offset, with every component kept within 0..63; for i =
// 70 and offset 7, red is 77 % 64 = 13, green is 70 / 4 = 17 and blue is 63 - 6 = 57.
formats::Palette ramp_palette(uint8_t offset) {
    formats::Palette p;
    for (int i = 0; i < 256; i++)
        p[size_t(i)] = {uint8_t((i + offset) % 64), uint8_t(i / 4), uint8_t(63 - i % 64)};
    return p;
}

TEST(Pal, PalettesLieBackToBackAndReadBackByNumber) {
    const std::vector<formats::Palette> pals = {ramp_palette(0), ramp_palette(7), ramp_palette(21)};
    const std::vector<uint8_t> file = formats::encode_palettes(pals);
    // Three components times 256 entries gives 768 bytes per palette, with nothing between
    // palettes.
    ASSERT_EQ(file.size(), 3u * 768);
    // Palette 2 is bytes 1536..2303: entry 1's green sits at 1536 + 4.
    EXPECT_EQ(file[1536 + 4], pals[2][1].g);
    EXPECT_EQ(formats::count_palettes(file), 3u);
    for (size_t n = 0; n < pals.size(); n++)
        EXPECT_EQ(formats::decode_palette(file, n), pals[n]) << "palette " << n;
}

TEST(Pal, MissingOrPartialPaletteIsAnError) {
    std::vector<uint8_t> file = formats::encode_palettes(std::vector{ramp_palette(0)});
    // 700 bytes are fewer than the 768 a palette needs, so only the first palette counts and
    // reading index 1 fails.
    file.resize(file.size() + 700);  // a partial second palette
    EXPECT_EQ(formats::count_palettes(file), 1u);
    EXPECT_NO_THROW(formats::decode_palette(file, 0));
    EXPECT_THROW(formats::decode_palette(file, 1), formats::FormatError);
    EXPECT_THROW(formats::decode_palette(std::vector<uint8_t>(767), 0), formats::FormatError);
}

TEST(Pal, ComponentAbove63IsRefusedNamingTheEntry) {
    formats::Palette p = ramp_palette(0);
    // 64 is the smallest value that no longer fits in six bits, so encoding must name this entry
    // in its error.
    p[200].b = 64;
    try {
        formats::encode_palettes(std::vector{p});
        FAIL() << "no error";
    } catch (const formats::FormatError& e) {
        EXPECT_NE(std::string(e.what()).find("entry 200"), std::string::npos) << e.what();
    }
}

TEST(Pal, SixBitValuesSurviveTheTripThroughEightBits) {
    for (int v = 0; v < 64; v++)
        EXPECT_EQ(platform::dac_from_8bit(platform::dac_to_8bit(uint8_t(v))), v) << "value " << v;
    EXPECT_EQ(platform::dac_to_8bit(63), 255);
    EXPECT_EQ(platform::dac_from_8bit(255), 63);
    EXPECT_EQ(platform::dac_from_8bit(2), 0);  // 2 * 63 / 255 = 0.49
    EXPECT_EQ(platform::dac_from_8bit(3), 1);  // 0.74
}

}  // namespace
