// Pictures onto an existing palette, a palette shared by several pictures, and the fbk,
// fx4 and pal commands that use them.
#include "tools/palette_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/fbk.h"
#include "formats/fx4.h"
#include "platform/dac_colour.h"
#include "outputs/png.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/media_args.h"

namespace {

using testsupport::TempDir;

// Entry i: a grey of level i / 4 (0..63), so neighbouring entries pair up in colour.
formats::Palette grey_pairs() {
    formats::Palette p{};
    // Each grey level appears four times (entries 4k to 4k+3 hold level k), so entries 4-7 all
    // show level 1, and colour alone cannot tell which of the four a pixel meant.
    for (size_t i = 0; i < 256; i++) p[i] = {uint8_t(i / 4), uint8_t(i / 4), uint8_t(i / 4)};
    return p;
}

// Packs the colours in row order as four bytes each (r, g, b, a); the caller passes w * h colours
// so that size and data agree.
tools::PngImage rgba_image(int w, int h, const std::vector<tools::Rgba>& pixels) {
    tools::PngImage png;
    png.width = w;
    png.height = h;
    for (const tools::Rgba& c : pixels) png.pixels.insert(png.pixels.end(), {c.r, c.g, c.b, c.a});
    return png;
}

// Gives the 8-bit colour a 6-bit DAC entry is shown as, fully opaque, so expectations compare
// against what an entry looks like rather than its raw 0..63 values.
tools::Rgba shown(const formats::Rgb& c) {
    return {platform::dac_to_8bit(c.r), platform::dac_to_8bit(c.g), platform::dac_to_8bit(c.b),
            255};
}

TEST(PaletteMap, EntryListsParseOrSayWhatIsWrong) {
    const tools::EntrySet s = tools::parse_entries("0-15,200,250-255");
    // A range keeps both ends, so 0-15 is 16 entries and 250-255 is six: 16 + 1 + 6 = 23 set.
    EXPECT_EQ(tools::describe_entries(s), "0-15, 200, 250-255");
    EXPECT_EQ(std::count(s.begin(), s.end(), true), 16 + 1 + 6);
    // Empty text, open or reversed ranges, 256 (past 0..255), an empty item, letters and a wrong
    // separator are all usage errors, unlike an empty set passed to map_to_palette, which is a
    // FormatError.
    for (const char* bad : {"", "16-", "-3", "20-10", "256", "1,,2", "a-b", "0-15;16"})
        EXPECT_THROW(tools::parse_entries(bad), tools::UsageError) << bad;
}

TEST(PaletteMap, ColoursGoToTheClosestUsableEntry) {
    // Every entry not set here stays black, so entry 0 is black and is a candidate for any pixel.
    formats::Palette pal{};
    pal[1] = {63, 0, 0};
    pal[2] = {0, 63, 0};
    pal[3] = {60, 0, 0};
    pal[200] = {0, 0, 63};
    const tools::PngImage png = rgba_image(
        5, 1,
        {{250, 10, 0, 255}, {0, 240, 20, 255}, {240, 0, 0, 255}, {9, 9, 200, 255}, {255, 0, 0, 0}});
    tools::Mapped m = tools::map_to_palette(png, pal, tools::all_entries(), false);
    EXPECT_EQ(m.image.pixels[0], 1);
    EXPECT_EQ(m.image.pixels[1], 2);
    EXPECT_EQ(m.image.pixels[2], 3) << "60 * 255 / 63 = 243 is closer to 240 than 255";
    // {9, 9, 200} is nearer the blue of entry 200 than black or any red or green entry.
    EXPECT_EQ(m.image.pixels[3], 200);
    EXPECT_EQ(m.image.opaque, (std::vector<uint8_t>{1, 1, 1, 1, 0})) << "alpha 0: transparent";
    // The four opaque pixels each take a different entry: 1, 2, 3 and 200.
    EXPECT_EQ(m.entries_used, 4);
    // Only 0-2 usable: the blue goes to black (entry 0), the dark red to 1.
    m = tools::map_to_palette(png, pal, tools::parse_entries("0-2"), false);
    EXPECT_EQ(m.image.pixels[2], 1);
    EXPECT_EQ(m.image.pixels[3], 0);
    // With no usable entry nothing can be chosen, which is reported as bad data, not bad usage.
    EXPECT_THROW(tools::map_to_palette(png, pal, tools::EntrySet{}, false), formats::FormatError);
}

TEST(PaletteMap, APicturePaintedInThePaletteKeepsItsIndices) {
    // Entries 4..7 all show the same grey: a palette PNG names which one it means.
    const formats::Palette pal = grey_pairs();
    tools::PngImage png;
    png.width = 4;
    png.height = 1;
    png.indexed = true;
    png.pixels = {5, 6, 7, 255};
    // The PNG's palette is the shown form of pal, so each PNG index's colour matches its own
    // entry, and also the three others of its grey, exactly.
    for (const formats::Rgb& c : pal) png.palette.push_back(shown(c));
    const tools::Mapped m = tools::map_to_palette(png, pal, tools::all_entries(), false);
    // Indices 5, 6 and 7 stay as they are instead of falling to entry 4, the first of their grey.
    EXPECT_EQ(m.image.pixels, png.pixels);
    EXPECT_EQ(m.mse, 0);
    // Zero error is reported as 99 dB.
    EXPECT_EQ(tools::psnr_db(m.mse), 99);
    // An entry that may not be used is moved to the first usable entry of the same colour.
    const tools::Mapped r =
        tools::map_to_palette(png, pal, tools::parse_entries("0-4,8-255"), false);
    // Entries 5-7 are excluded, so all three go to 4, the only usable entry of level 1; 255 is
    // usable and stays.
    EXPECT_EQ(r.image.pixels, (std::vector<uint8_t>{4, 4, 4, 255}));
}

TEST(PaletteMap, ErrorIsReportedInDecibels) {
    // Grey 100 on a palette of black and white: every component is 100 off.
    formats::Palette pal{};
    pal[1] = {63, 63, 63};
    const tools::PngImage png = rgba_image(2, 1, {{100, 100, 100, 255}, {100, 100, 100, 255}});
    // Grey 100 goes to black (entry 0 and every unset entry), 100 off per component, since white's
    // 255 is 155 off.
    const tools::Mapped m = tools::map_to_palette(png, pal, tools::all_entries(), false);
    // The error is the mean squared component error: 100 * 100 for every component of both pixels.
    EXPECT_DOUBLE_EQ(m.mse, 100.0 * 100.0);
    EXPECT_NEAR(tools::psnr_db(m.mse), 20 * std::log10(255.0 / 100.0), 1e-9);  // 8.1 dB
}

TEST(PaletteMap, DitheringMixesNeighboursToTheMeanColour) {
    // A flat grey halfway between two entries: the plain mapping takes one of them,
    // dithering alternates so that the area's mean is the grey itself.
    formats::Palette pal{};
    pal[1] = {20, 20, 20};
    pal[2] = {40, 40, 40};
    // The grey halfway between the two entries' shown values, so neither entry is clearly nearer.
    const int level = (platform::dac_to_8bit(20) + platform::dac_to_8bit(40)) / 2;
    const std::vector<tools::Rgba> flat(64 * 64,
                                        {uint8_t(level), uint8_t(level), uint8_t(level), 255});
    const tools::PngImage png = rgba_image(64, 64, flat);
    const tools::Mapped plain = tools::map_to_palette(png, pal, tools::all_entries(), false);
    // Every pixel has the same colour, so plain mapping sends all 4096 of them to one entry.
    EXPECT_EQ(plain.entries_used, 1);
    const tools::Mapped dith = tools::map_to_palette(png, pal, tools::all_entries(), true);
    EXPECT_EQ(dith.entries_used, 2);
    double sum = 0;
    // The picture and both entries are grey, so summing the red component alone gives the mean
    // brightness.
    for (uint8_t p : dith.image.pixels) sum += shown(pal[p]).r;
    // Over 64 * 64 pixels the dithered mean stays within one level of the grey asked for.
    EXPECT_NEAR(sum / double(dith.image.pixels.size()), level, 1.0);
}

TEST(PaletteMap, SharedPaletteKeepsItsRangesAndHoldsEveryPicturesColours) {
    formats::Palette base = grey_pairs();
    // Two pictures of a few colours each that a 6-bit DAC shows exactly, and a sprite with
    // a transparent area whose colour must not take an entry.
    auto dac = [](int r, int g, int b) {
        return tools::Rgba{platform::dac_to_8bit(uint8_t(r)), platform::dac_to_8bit(uint8_t(g)),
                           platform::dac_to_8bit(uint8_t(b)), 255};
    };
    std::vector<tools::Rgba> a, b;
    // Ten reds, 0, 6, ..., 54, over fixed green and blue.
    for (int i = 0; i < 100; i++) a.push_back(dac(i % 10 * 6, 20, 40));
    // Seven greens, 0, 9, ..., 54: with a's ten and the sprite's magenta, 18 colours.
    for (int i = 0; i < 100; i++) b.push_back(dac(50, i % 7 * 9, 3));
    std::vector<tools::Rgba> sprite(10, dac(63, 0, 63));
    // Alpha 0: this green is not counted among the colours that need an entry.
    sprite[3] = {0, 255, 0, 0};
    const std::vector<tools::PngImage> pictures = {rgba_image(10, 10, a), rgba_image(10, 10, b),
                                                   rgba_image(10, 1, sprite)};
    // 16 + 6 = 22 entries are fixed, leaving 234 for the pictures' colours.
    const tools::EntrySet keep = tools::parse_entries("0-15,250-255");
    const tools::SharedPalette s = tools::build_shared_palette(pictures, base, keep);
    for (size_t i = 0; i < 256; i++)
        if (keep[i]) {
            EXPECT_EQ(s.palette[i], base[i]) << "kept entry " << i;
        }
    // 10 + 7 + 1: the transparent green is not among them.
    EXPECT_EQ(s.colours_seen, 10u + 7u + 1u);
    for (const tools::PngImage& p : pictures) {
        const tools::Mapped m = tools::map_to_palette(p, s.palette, tools::all_entries(), false);
        EXPECT_EQ(m.mse, 0) << "every colour has an entry of its own";
    }
    // With all 256 entries kept there is no free entry for the 18 colours, which is a FormatError.
    EXPECT_THROW(tools::build_shared_palette(pictures, base, tools::all_entries()),
                 formats::FormatError);
}

// ---- The commands ---------------------------------------------------------------------

std::vector<uint8_t> photo_rgb() {
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            rgb.insert(rgb.end(), {uint8_t(x * 255 / 319), uint8_t(y * 255 / 199), uint8_t(x ^ y)});
    return rgb;
}

TEST(PaletteCommands, ANewPictureAndSpriteGoOntoOneSharedPalette) {
    TempDir dir;
    // The old palette: inks 0-15 that the sprites use, the old picture's colours above.
    formats::Palette old{};
    // Red cycles 0..63, green rises once through 0..63, and blue is fixed at 7.
    for (size_t i = 0; i < 256; i++) old[i] = {uint8_t(i % 64), uint8_t(i / 4), 7};
    formats::write_file(dir / "OLD.PAL", formats::encode_palettes(std::span(&old, 1)));
    const std::vector<uint8_t> rgb = photo_rgb();
    ASSERT_TRUE(platform::write_png_rgb(dir / "photo.png", 320, 200, rgb.data()));
    std::vector<uint8_t> badge;
    // Red 250 and blue 40 throughout, green stepping 0, 8, ..., 232 across each 30-pixel row.
    for (int i = 0; i < 30 * 20; i++) badge.insert(badge.end(), {250, uint8_t(i % 30 * 8), 40});
    ASSERT_TRUE(platform::write_png_rgb(dir / "badge.png", 30, 20, badge.data()));

    testsupport::KitOutput o =
        testsupport::kit({"pal", "build", dir / "NEW.PAL", dir / "photo.png", dir / "badge.png",
                          "--base", dir / "OLD.PAL", "--keep", "0-15"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("entries 0-15 kept"), std::string::npos) << o.out;
    const formats::Palette shared = formats::decode_palette(formats::read_file(dir / "NEW.PAL"), 0);
    // The kept inks 0-15 come through unchanged from OLD.PAL.
    for (size_t i = 0; i < 16; i++) EXPECT_EQ(shared[i], old[i]);

    o = testsupport::kit(
        {"fbk", "encode", dir / "photo.png", dir / "PIC.FBK", "--palette", dir / "NEW.PAL:0"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(" dB"), std::string::npos) << o.out;
    const formats::IndexedImage pic = formats::decode_fbk(formats::read_file(dir / "PIC.FBK"));
    double sum = 0;
    for (size_t i = 0; i < pic.pixels.size(); i++) {
        const tools::Rgba c = shown(shared[pic.pixels[i]]);
        for (const auto& [want, got] :
             {std::pair{rgb[i * 3], c.r}, {rgb[i * 3 + 1], c.g}, {rgb[i * 3 + 2], c.b}})
            sum += (double(want) - got) * (double(want) - got);
    }
    // Dividing by pixels * 3 gives the mean squared component error; above 28 dB counts as a close
    // match.
    EXPECT_GT(tools::psnr_db(sum / double(pic.pixels.size() * 3)), 28) << "a close match";

    // A true-colour sprite needs a palette; with one it packs, limited to the entries given.
    o = testsupport::kit({"fx4", "pack", dir / "S.FX4", dir / "badge.png"});
    // Status 1, and the message names --palette as what is needed.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--palette"), std::string::npos) << o.err;
    o = testsupport::kit({"fx4", "pack", dir / "S.FX4", dir / "badge.png", "--palette",
                          dir / "NEW.PAL", "--entries", "0-15"});
    ASSERT_EQ(o.status, 0) << o.err;
    const auto sprites = formats::decode_fx4(formats::read_file(dir / "S.FX4"));
    ASSERT_EQ(sprites.size(), 1u);
    // --entries 0-15 confines every sprite pixel to the first 16 entries.
    for (uint8_t p : sprites[0].pixels) EXPECT_LT(p, 16);
}

TEST(PaletteCommands, AnExportedPictureEncodesBackUnchangedAndOptionsAreChecked) {
    TempDir dir;
    formats::Palette pal = grey_pairs();  // four entries of each grey
    formats::write_file(dir / "G.PAL", formats::encode_palettes(std::span(&pal, 1)));
    formats::IndexedImage picture(320, 200);
    // 7 and 256 share no factor, so over 64000 pixels every index 0..255 is used, including all
    // four of each grey.
    for (size_t i = 0; i < picture.pixels.size(); i++) picture.pixels[i] = uint8_t(i * 7 % 256);
    formats::write_file(dir / "A.FBK", formats::encode_fbk(picture));
    ASSERT_EQ(testsupport::veskakit(
                  {"fbk", "decode", dir / "A.FBK", "--palette", dir / "G.PAL", dir / "a.png"}),
              0);
    ASSERT_EQ(testsupport::kit(
                  {"fbk", "encode", dir / "a.png", dir / "B.FBK", "--palette", dir / "G.PAL"})
                  .status,
              0);
    // The files are byte for byte equal, so the indices round trip through the PNG, not just the
    // colours.
    EXPECT_EQ(formats::read_file(dir / "B.FBK"), formats::read_file(dir / "A.FBK"));

    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"fbk", "encode", dir / "a.png", dir / "C.FBK", "--dither", "sideways"}, 2},
        {{"fbk", "encode", dir / "a.png", dir / "C.FBK", "--fit", "zoom"}, 2},
        {{"fbk", "encode", dir / "a.png", dir / "C.FBK", "--palette", dir / "G.PAL",
          "--palette-out", dir / "X.PAL"},
         2},
        {{"fbk", "encode", dir / "a.png", dir / "C.FBK", "--palette", dir / "G.PAL", "--entries",
          "9-3"},
         2},
        {{"fbk", "encode", dir / "a.png", dir / "C.FBK", "--palette", dir / "G.PAL:1"}, 1},
        {{"pal", "build", dir / "N.PAL", dir / "a.png", "--keep", "0-15"}, 2},
        {{"pal", "build", dir / "N.PAL", dir / "a.png", "--base", dir / "G.PAL", "--keep", "0-255"},
         1},
    };
    for (const auto& row : rows) {
        const testsupport::KitOutput o = testsupport::kit(row.args);
        // On a failure this names the command and last argument along with the error text.
        EXPECT_EQ(o.status, row.status) << row.args[0] << " " << row.args.back() << ": " << o.err;
    }
}

}  // namespace
