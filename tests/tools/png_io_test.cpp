/*
 * Tests PNG reading and writing: palette PNGs round trip their indices, palette and per-entry
 * alpha; a 4-bit palette file reads as one index per byte; a true-colour file reads as RGBA with
 * alpha 255; missing, truncated and non-PNG files raise a FormatError naming the file. A last test
 * checks quantize_256 and colour_mse against each other. Each test writes into its own TempDir,
 * and write_4bit_png calls libpng directly to get a 4-bit file.
 */
#include "tools/png_io.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <set>

#include "outputs/png.h"
#include "tests/tools/temp_dir.h"

namespace {

using testsupport::TempDir;

std::vector<tools::Rgba> test_palette(size_t n) {
    std::vector<tools::Rgba> p;
    // Gives n opaque entries that differ from one another (blue wraps as a byte), so a swapped
    // index shows up as a changed colour.
    for (size_t i = 0; i < n; i++) p.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 255});
    return p;
}

TEST(PngIo, PalettePngKeepsIndicesPaletteAndTransparency) {
    TempDir dir;
    formats::IndexedImage img(7, 3);
    // i * 11 for 21 pixels gives 0, 11, 22, ..., 220, which include entries 22 and 44.
    for (size_t i = 0; i < img.pixels.size(); i++) img.pixels[i] = uint8_t(i * 11);
    std::vector<tools::Rgba> pal = test_palette(256);
    pal[22].a = 0;
    // Both alpha 0 and partial alpha 100 make a pixel count as not opaque in to_indexed.
    pal[44].a = 100;
    tools::write_png_indexed(dir / "a.png", img, pal);

    const tools::PngImage png = tools::read_png(dir / "a.png");
    ASSERT_TRUE(png.indexed);
    EXPECT_EQ(png.width, 7);
    EXPECT_EQ(png.height, 3);
    EXPECT_EQ(png.pixels, img.pixels);
    EXPECT_EQ(png.palette, pal);
    const formats::IndexedImage back = png.to_indexed();
    EXPECT_EQ(back.pixels, img.pixels);
    for (size_t i = 0; i < img.pixels.size(); i++)
        EXPECT_EQ(back.opaque[i], (img.pixels[i] == 22 || img.pixels[i] == 44) ? 0 : 1) << i;

    // Without transparent entries there is no mask, and a short palette is kept short.
    tools::write_png_indexed(dir / "b.png", formats::IndexedImage(2, 2, 3), test_palette(4));
    const tools::PngImage b = tools::read_png(dir / "b.png");
    EXPECT_EQ(b.palette.size(), 4u);
    // An empty mask stands for every pixel opaque.
    EXPECT_TRUE(b.to_indexed().opaque.empty());
}

// A 4-bit palette PNG, as editors save pictures of up to 16 colours.
void write_4bit_png(const std::string& path, int w, int h, const std::vector<uint8_t>& idx) {
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 4, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[16];
    // Sixteen reds, 0, 16, ..., 240.
    for (int i = 0; i < 16; i++) plte[i] = {uint8_t(i * 16), 0, 0};
    png_set_PLTE(png, info, plte, 16);
    png_write_info(png, info);
    // Lets each row be passed as one index per byte; libpng packs two 4-bit indices into each byte
    // it writes.
    png_set_packing(png);
    // Row y starts at y * w in idx.
    for (int y = 0; y < h; y++) png_write_row(png, idx.data() + size_t(y * w));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

TEST(PngIo, LowBitDepthPalettePngReadsOneIndexPerPixel) {
    TempDir dir;
    std::vector<uint8_t> idx;
    for (int i = 0; i < 5 * 3; i++) idx.push_back(uint8_t(i % 16));
    write_4bit_png(dir / "four.png", 5, 3, idx);
    const tools::PngImage png = tools::read_png(dir / "four.png");
    ASSERT_TRUE(png.indexed);
    // The 4-bit values come back unpacked, one byte per pixel.
    EXPECT_EQ(png.pixels, idx);
    EXPECT_EQ(png.palette.size(), 16u);
}

TEST(PngIo, TrueColourPngReadsAsRgba) {
    TempDir dir;
    const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 250, 251, 252, 7, 8, 9};
    ASSERT_TRUE(platform::write_png_rgb(dir / "rgb.png", 2, 2, rgb));
    const tools::PngImage png = tools::read_png(dir / "rgb.png");
    EXPECT_FALSE(png.indexed);
    EXPECT_EQ(png.pixels,
              (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 250, 251, 252, 255, 7, 8, 9, 255}));
}

TEST(PngIo, BadFilesAreErrorsNamingTheFile) {
    TempDir dir;
    tools::write_png_indexed(dir / "good.png", formats::IndexedImage(64, 64, 1), test_palette(2));
    std::vector<uint8_t> bytes = formats::read_file(dir / "good.png");
    // Half the bytes are dropped, leaving a file that starts as a PNG but ends early.
    bytes.resize(bytes.size() / 2);
    formats::write_file(dir / "cut.png", bytes);
    formats::write_file(dir / "text.png", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    for (const char* name : {"missing.png", "cut.png", "text.png"}) {
        try {
            tools::read_png(dir / name);
            ADD_FAILURE() << name << ": no error";
        } catch (const formats::FormatError& e) {
            // The message contains the file's name in each of the three cases.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
    // An index beyond the palette cannot be written.
    EXPECT_THROW(
        tools::write_png_indexed(dir / "x.png", formats::IndexedImage(1, 1, 5), test_palette(5)),
        formats::FormatError);
}

tools::PngImage rgba_picture(int w, int h, auto colour_of) {
    tools::PngImage img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const tools::Rgba c = colour_of(x, y);
            // Alpha is always 255, so colour_of's own alpha is ignored.
            img.pixels.insert(img.pixels.end(), {c.r, c.g, c.b, 255});
        }
    return img;
}

TEST(PngIo, QuantizationKeepsFewColoursExactAndReportsTheError) {
    // 200 colours fit a palette: nothing is lost.
    const tools::PngImage few = rgba_picture(40, 50, [](int x, int y) {
        // 20 reds times 10 greens gives 200 colours, which fit in 256 entries, so the error is
        // zero.
        return tools::Rgba{uint8_t((x % 20) * 12), uint8_t((y % 10) * 25), 77, 255};
    });
    const tools::Quantized q = tools::quantize_256(few);
    EXPECT_LE(q.palette.size(), 256u);
    EXPECT_EQ(q.mse, 0.0);

    // A smooth two-axis gradient has far more colours than a palette: a small error,
    // and colour_mse agrees with what quantize_256 reports.
    const tools::PngImage many = rgba_picture(320, 200, [](int x, int y) {
        return tools::Rgba{uint8_t(x * 255 / 319), uint8_t(y * 255 / 199), uint8_t((x + y) / 3),
                           255};
    });
    const tools::Quantized g = tools::quantize_256(many, 2);
    std::set<uint8_t> used(g.image.pixels.begin(), g.image.pixels.end());
    // The highest index used is still inside the palette.
    EXPECT_LT(size_t(*used.rbegin()), g.palette.size());
    EXPECT_GT(g.mse, 0.0);
    EXPECT_LT(g.mse, 40.0);  // dithering spreads about 30; a wrong mapping gives hundreds
    // colour_mse, computed from the picture, indices and palette, gives exactly the error
    // quantize_256 reported.
    EXPECT_DOUBLE_EQ(tools::colour_mse(many, g.image, g.palette), g.mse);
    // colour_mse itself: every pixel off by 3 in one component gives 9 / 3.
    formats::IndexedImage zero(2, 1, 0);
    tools::PngImage grey = rgba_picture(2, 1, [](int, int) {
        return tools::Rgba{10, 10, 13, 255};
    });
    EXPECT_DOUBLE_EQ(tools::colour_mse(grey, zero, std::vector<tools::Rgba>{{10, 10, 10, 255}}),
                     3.0);
}

}  // namespace
