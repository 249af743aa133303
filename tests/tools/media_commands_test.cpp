/*
 * Runs the veskakit fbk, fx4 and pal commands end to end on files in a temporary directory and
 * checks what they write and how they fail. Pictures and sprites are written as PNGs, sent through
 * encode or pack and back through decode or unpack, and then compared with the originals by index,
 * colour and opacity. dac_exact_palette supplies colours that survive the trip through 6-bit
 * values, so palettes can be compared for equality, and with_alpha turns one PNG palette entry
 * transparent. The last test runs a table of bad or unusual invocations and checks each exit
 * status and a piece of standard error.
 */
#include <gtest/gtest.h>

#include <random>

#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "outputs/png.h"
#include "platform/dac_colour.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"
#include "tools/commands/commands.h"
#include "tools/png_io.h"

namespace {

using testsupport::TempDir;

using testsupport::veskakit;

// 256 colours that a 6-bit DAC can show exactly, so nothing rounds on the way.
std::vector<tools::Rgba> dac_exact_palette() {
    std::vector<tools::Rgba> p;
    for (int i = 0; i < 256; i++)
        p.push_back({platform::dac_to_8bit(uint8_t(i % 64)), platform::dac_to_8bit(uint8_t(i / 4)),
                     platform::dac_to_8bit(uint8_t((i * 5) % 64)), 255});
    return p;
}

TEST(FbkCommands, IndexedPngSurvivesEncodeAndDecode) {
    TempDir dir;
    // A fixed seed makes the random rows the same on every run.
    std::mt19937 rng(2);
    formats::IndexedImage picture(320, 200);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            picture.at(x, y) = (y % 50 < 25) ? uint8_t(rng()) : uint8_t((x / 17) * 13 + y);
    const std::vector<tools::Rgba> pal = dac_exact_palette();
    tools::write_png_indexed(dir / "in.png", picture, pal);

    ASSERT_EQ(veskakit({"fbk", "encode", dir / "in.png", dir / "PIC.FBK", "--palette-out",
                        dir / "PIC.PAL"}),
              0);
    // The ":0" after the palette file picks palette number 0 inside it.
    ASSERT_EQ(veskakit({"fbk", "decode", dir / "PIC.FBK", "--palette", dir / "PIC.PAL:0",
                        dir / "out.png"}),
              0);
    const tools::PngImage out = tools::read_png(dir / "out.png");
    ASSERT_TRUE(out.indexed);
    EXPECT_EQ(out.pixels, picture.pixels);
    // An exact match is possible only because every colour of dac_exact_palette goes to 6 bits and
    // back unchanged.
    EXPECT_EQ(out.palette, pal);
    // Reads the FBK file directly as well, so an encoder fault cannot be hidden by a matching
    // fault in the decode command.
    EXPECT_EQ(formats::decode_fbk(formats::read_file(dir / "PIC.FBK")), picture);
}

TEST(FbkCommands, TrueColourPngIsQuantizedWithItsPalette) {
    TempDir dir;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++)
            rgb.insert(rgb.end(), {uint8_t(x * 255 / 319), uint8_t(y * 255 / 199), 90});
    ASSERT_TRUE(platform::write_png_rgb(dir / "sky.png", 320, 200, rgb.data()));
    ASSERT_EQ(veskakit({"fbk", "encode", dir / "sky.png", dir / "SKY.FBK", "--palette-out",
                        dir / "SKY.PAL"}),
              0);
    const formats::IndexedImage picture = formats::decode_fbk(formats::read_file(dir / "SKY.FBK"));
    const formats::Palette pal = formats::decode_palette(formats::read_file(dir / "SKY.PAL"), 0);
    // Shown through the palette, the picture stays close to the original everywhere.
    double sum = 0;
    for (size_t i = 0; i < picture.pixels.size(); i++) {
        const formats::Rgb c = pal[picture.pixels[i]];
        for (const auto& [a, b] :
             {std::pair{rgb[i * 3], c.r}, {rgb[i * 3 + 1], c.g}, {rgb[i * 3 + 2], c.b}}) {
            // Palette entries hold 6-bit DAC values, so each entry is brought to the PNG's 8-bit
            // scale before it is subtracted.
            const double d = double(a) - platform::dac_to_8bit(b);
            sum += d * d;
        }
    }
    // The bound is a mean squared error per channel, about 6.3 levels of root mean square error
    // out of 255.
    EXPECT_LT(sum / double(picture.pixels.size() * 3), 40.0);
}

// Returns a copy with only the alpha replaced. An alpha of 0 is how the sprite PNGs below mark
// their transparent index.
tools::Rgba with_alpha(tools::Rgba c, uint8_t a) {
    c.a = a;
    return c;
}

TEST(Fx4Commands, SpritePngsSurvivePackAndUnpackWithTransparency) {
    TempDir dir;
    std::vector<tools::Rgba> pal = dac_exact_palette();
    // GAME.PAL holds the same colours in 6-bit form, so the palette that unpack applies matches
    // pal exactly.
    formats::write_file(dir / "GAME.PAL", [&] {
        formats::Palette p;
        for (size_t i = 0; i < 256; i++)
            p[i] = {platform::dac_from_8bit(pal[i].r), platform::dac_from_8bit(pal[i].g),
                    platform::dac_from_8bit(pal[i].b)};
        return formats::encode_palettes(std::vector{p});
    }());

    // Sprite 0: index 7 marks transparency (gaps, a fully transparent row).
    // Sprite 1: no transparency. Sprite 2: 255 wide, drawn only at its edges and with the
    // index 255 drawn.
    formats::IndexedImage s0(9, 4, 7);
    // Row 1 gets indices 200, 203 and 206 at x = 0, 3 and 6, leaving gaps of index 7 between them.
    for (int x = 0; x < 9; x += 3) s0.at(x, 1) = uint8_t(200 + x);
    s0.at(8, 3) = 0;
    std::vector<tools::Rgba> pal0 = pal;
    // Only s0's PNG palette makes index 7 transparent. s1 is written with the plain palette, so it
    // has no transparent pixels.
    pal0[7] = with_alpha(pal0[7], 0);
    formats::IndexedImage s1(3, 2, 42);
    // Width 255 is the widest sprite tested. The error table below expects a 256-wide PNG to be
    // refused by pack.
    formats::IndexedImage s2(255, 2, 9);
    s2.at(0, 0) = 255;
    s2.at(254, 1) = 1;
    std::vector<tools::Rgba> pal2 = pal;
    // In s2, index 9 is the transparent one, while index 255 stays an ordinary opaque colour.
    pal2[9] = with_alpha(pal2[9], 0);
    tools::write_png_indexed(dir / "s0.png", s0, pal0);
    tools::write_png_indexed(dir / "s1.png", s1, pal);
    tools::write_png_indexed(dir / "s2.png", s2, pal2);

    ASSERT_EQ(
        veskakit({"fx4", "pack", dir / "BANK.FX4", dir / "s0.png", dir / "s1.png", dir / "s2.png"}),
        0);
    ASSERT_EQ(
        veskakit({"fx4", "unpack", dir / "BANK.FX4", "--palette", dir / "GAME.PAL", dir / "out"}),
        0);
    // The originals are read back through read_png and to_indexed, so opacity is judged by the
    // same code for inputs and outputs.
    const formats::IndexedImage originals[] = {tools::read_png(dir / "s0.png").to_indexed(),
                                               tools::read_png(dir / "s1.png").to_indexed(),
                                               tools::read_png(dir / "s2.png").to_indexed()};
    for (int n = 0; n < 3; n++) {
        // Unpack numbers its files with two digits: sprite00.png, sprite01.png, sprite02.png.
        const std::string name = "out/sprite0" + std::to_string(n) + ".png";
        const tools::PngImage png = tools::read_png(dir / name);
        ASSERT_TRUE(png.indexed) << name;
        const formats::IndexedImage back = png.to_indexed();
        const formats::IndexedImage& orig = originals[n];
        ASSERT_EQ(back.width, orig.width) << name;
        ASSERT_EQ(back.height, orig.height) << name;
        for (int y = 0; y < orig.height; y++)
            for (int x = 0; x < orig.width; x++) {
                ASSERT_EQ(back.is_opaque(x, y), orig.is_opaque(x, y))
                    << name << " " << x << "," << y;
                // Transparent pixels are compared only for being transparent. The index they carry
                // is not checked.
                if (orig.is_opaque(x, y)) {
                    ASSERT_EQ(back.at(x, y), orig.at(x, y)) << name << " " << x << "," << y;
                    // The output colour must equal the opaque GAME.PAL colour, not the colour from
                    // the sprite's own PNG palette.
                    ASSERT_EQ(png.palette[back.at(x, y)], pal[orig.at(x, y)]) << name;
                }
            }
    }
    // Three sprites in the bank must give exactly three files, with no fourth.
    EXPECT_FALSE(std::filesystem::exists(dir / "out/sprite03.png"));
}

TEST(PalCommands, ShowDrawsEachEntryAsASwatchOfItsIndex) {
    TempDir dir;
    // p0 is value-initialised, so palette 0 of TWO.PAL is all zeros, and the ":1" below must skip
    // past it.
    formats::Palette p0{}, p1;
    // Entry i is (i % 64, 63, 63 - i % 64) in 6-bit values. For example, entry 18 is (18, 63, 45).
    for (size_t i = 0; i < 256; i++) p1[i] = {uint8_t(i % 64), 63, uint8_t(63 - i % 64)};
    formats::write_file(dir / "TWO.PAL", formats::encode_palettes(std::vector{p0, p1}));
    ASSERT_EQ(veskakit({"pal", "show", dir / "TWO.PAL:1", dir / "sw.png"}), 0);
    const tools::PngImage png = tools::read_png(dir / "sw.png");
    // A 256 x 256 picture of 16 x 16 swatches, each 16 pixels square, makes pixel (37, 20) fall in
    // column 37 / 16 = 2 and row 20 / 16 = 1, which is index 18.
    ASSERT_EQ(png.width, 256);
    ASSERT_EQ(png.height, 256);
    EXPECT_EQ(png.pixels[0], 0);
    EXPECT_EQ(png.pixels[255 * 256 + 255], 255);
    EXPECT_EQ(png.pixels[20 * 256 + 37], 1 * 16 + 2);  // row 1, column 2
    // Entry 18 from the worked example, with green 63 expected as 255.
    EXPECT_EQ(png.palette[18],
              (tools::Rgba{platform::dac_to_8bit(18), 255, platform::dac_to_8bit(45), 255}));
}

// Usage errors give status 2, unreadable or unsuitable files give 1, and tolerated oddities give 0
// with a warning.
TEST(MediaCommands, ExitStatusesAndMessagesNameTheFile) {
    TempDir dir;
    // The 768 bytes of ONE.PAL are one palette and no more, as the "palette number beyond the
    // file" case relies on.
    formats::write_file(dir / "SHORT.FBK", std::vector<uint8_t>(40, 1));
    formats::write_file(dir / "ONE.PAL", std::vector<uint8_t>(768, 1));
    formats::write_file(dir / "BAD.FX4", std::vector<uint8_t>(31, 0));
    tools::write_png_indexed(dir / "small.png", formats::IndexedImage(10, 10), dac_exact_palette());
    // One pixel wider than the widest sprite packed above.
    tools::write_png_indexed(dir / "wide.png", formats::IndexedImage(256, 1), dac_exact_palette());
    const uint8_t rgb[3] = {1, 2, 3};
    platform::write_png_rgb(dir / "rgb.png", 1, 1, rgb);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;  // part of standard error
    };
    // An empty message matches any standard error, because find("") returns 0.
    const Case cases[] = {
        {"help", {"fbk", "encode", "--help"}, 0, ""},
        {"no subcommand", {"fbk"}, 2, ""},
        {"unknown option", {"pal", "show", "--colour", dir / "ONE.PAL", dir / "o.png"}, 2, ""},
        {"missing argument", {"fx4", "unpack", dir / "BAD.FX4"}, 2, ""},
        {"malformed palette argument",
         {"fbk", "decode", dir / "SHORT.FBK", "--palette", dir / "ONE.PAL:x", dir / "o.png"},
         2,
         "ONE.PAL:x"},
        {"missing picture", {"fbk", "decode", dir / "NONE.FBK", dir / "o.png"}, 1, "NONE.FBK"},
        // Short data is shown as the program shows it, with a warning.
        {"short picture",
         {"fbk", "decode", dir / "SHORT.FBK", dir / "o.png"},
         0,
         "SHORT.FBK: the picture data ends in row 0"},
        {"palette number beyond the file",
         {"pal", "show", dir / "ONE.PAL:1", dir / "o.png"},
         0,
         "ONE.PAL: palette 1 lies past the end of the file"},
        {"a picture of another size is fitted to the screen",
         {"fbk", "encode", dir / "small.png", dir / "o.FBK", "--palette-out", dir / "o.PAL"},
         0,
         ""},
        {"a palette given as a picture",
         {"fbk", "encode", dir / "ONE.PAL", dir / "o.FBK"},
         1,
         "ONE.PAL: cannot read: not a picture"},
        {"malformed bank", {"fx4", "unpack", dir / "BAD.FX4", dir / "out"}, 1, "BAD.FX4: sprite 0"},
        {"true-colour sprite",
         {"fx4", "pack", dir / "o.FX4", dir / "rgb.png"},
         1,
         "rgb.png: not a palette PNG"},
        {"sprite too wide",
         {"fx4", "pack", dir / "o.FX4", dir / "small.png", dir / "wide.png"},
         1,
         "wide.png: 256 x 1"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // Standard output is captured only to keep it out of the test log, and it is discarded
        // after each case.
        testing::internal::CaptureStdout();
        const int status = veskakit(c.args);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.name << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    }
    // Both failing pack cases target o.FX4, so neither may leave a partial bank behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.FX4"));
}

}  // namespace
