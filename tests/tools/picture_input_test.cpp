// Pictures of any common format and size for fbk encode, fx4 pack and pal build: the
// screen fits, the dithers, and a palette per sprite.
#include "tools/picture_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"
#include "platform/dac_colour.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"

namespace {

using testsupport::kit;
using testsupport::TempDir;

struct Rgb8 {
    uint8_t r, g, b;
};

// A 24-bit BMP, written by hand: the simplest picture file another program makes.
void write_bmp(const std::string& path, int w, int h, const std::function<Rgb8(int, int)>& at) {
    const int stride = (w * 3 + 3) & ~3;
    const uint32_t data = uint32_t(stride * h), size = 54 + data;
    std::vector<uint8_t> f(size, 0);
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; i++) f[o + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = 24;
    put32(34, data);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const Rgb8 c = at(x, y);
            const size_t o = 54 + size_t(h - 1 - y) * size_t(stride) + size_t(x) * 3;
            f[o] = c.b;
            f[o + 1] = c.g;
            f[o + 2] = c.r;
        }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
}

bool have_ffmpeg() {
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// Converts with the ffmpeg command (JPEG, WebP, GIF from a BMP).
bool ffmpeg_convert(const std::string& in, const std::string& out) {
    const std::string cmd = "ffmpeg -v error -y -i '" + in + "' -frames:v 1 '" + out + "'";
    return std::system(cmd.c_str()) == 0;
}

// A 6-bit palette of the picture's own colours, shown as 8 bits.
tools::Rgba shown(const formats::Rgb& c) {
    return {platform::dac_to_8bit(c.r), platform::dac_to_8bit(c.g), platform::dac_to_8bit(c.b),
            255};
}

void write_palette(const std::string& path, const formats::Palette& p) {
    formats::write_file(path, formats::encode_palettes(std::span(&p, 1)));
}

// A picture of three bands: red on the left eighth, blue on the right eighth, a smooth
// green ramp between.
Rgb8 bands(int x, int y, int w) {
    if (x < w / 8) return {255, 0, 0};
    if (x >= w - w / 8) return {0, 0, 255};
    return {40, uint8_t(60 + (y * 7) % 150), 40};
}

TEST(PictureInput, EveryCommonFormatAtAnySizeBecomesAScreenPicture) {
    TempDir dir;
    const int w = 640, h = 360;  // 16:9
    write_bmp(dir / "in.bmp", w, h, [&](int x, int y) { return bands(x, y, w); });
    std::vector<std::string> files{"in.bmp"};
    if (have_ffmpeg()) {
        for (const char* name : {"in.jpg", "in.webp", "in.gif", "in.png"})
            if (ffmpeg_convert(dir / "in.bmp", dir / name)) files.push_back(name);
        EXPECT_EQ(files.size(), 5u) << "ffmpeg could not write every format";
    }
    for (const std::string& name : files) {
        const testsupport::KitOutput o =
            kit({"fbk", "encode", dir / name, dir / "OUT.FBK", "--palette-out", dir / "OUT.PAL",
                 "--fit", "stretch"});
        ASSERT_EQ(o.status, 0) << name << ": " << o.err;
        EXPECT_NE(o.out.find("640 x 360 stretched to 320 x 200"), std::string::npos) << o.out;
        const formats::IndexedImage pic = formats::decode_fbk(formats::read_file(dir / "OUT.FBK"));
        const formats::Palette pal =
            formats::decode_palette(formats::read_file(dir / "OUT.PAL"), 0);
        // Left edge red, right edge blue, the middle green, whatever the file's format.
        const tools::Rgba left = shown(pal[pic.at(5, 100)]), right = shown(pal[pic.at(314, 100)]),
                          mid = shown(pal[pic.at(160, 100)]);
        EXPECT_GT(left.r, 200) << name;
        EXPECT_LT(left.b, 60) << name;
        EXPECT_GT(right.b, 200) << name;
        EXPECT_LT(right.r, 60) << name;
        EXPECT_GT(mid.g, mid.r + 10) << name;
    }
    // pal build and fx4 pack take them too (a sprite's size stays its own).
    EXPECT_EQ(kit({"pal", "build", dir / "P.PAL", dir / files.back()}).status, 0);
    write_bmp(dir / "small.bmp", 40, 20, [](int x, int) { return Rgb8{uint8_t(x * 6), 0, 0}; });
    EXPECT_EQ(
        kit({"fx4", "pack", dir / "S.FX4", "--palette", dir / "P.PAL", dir / "small.bmp"}).status,
        0);
    const auto sprites = formats::decode_fx4(formats::read_file(dir / "S.FX4"));
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].width, 40);
    EXPECT_EQ(sprites[0].height, 20);

    // What is not a picture is refused, naming the file.
    std::ofstream(dir / "notes.jpg") << "not a picture at all";
    const testsupport::KitOutput bad = kit({"fbk", "encode", dir / "notes.jpg", dir / "X.FBK"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("notes.jpg: cannot read"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "X.FBK"));
}

TEST(PictureInput, FitsKeepTheShapeForTheFourByThreeScreen) {
    // 640 x 360 at 16:9 on a 4:3 screen whose pixels are 1.2 times taller than wide.
    const int w = 640, h = 360;
    tools::PngImage png;
    png.width = w;
    png.height = h;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const Rgb8 c = bands(x, y, w);
            png.pixels.insert(png.pixels.end(), {c.r, c.g, c.b, 255});
        }
    auto px = [](const tools::PngImage& p, int x, int y) {
        const uint8_t* q = &p.pixels[(size_t(y) * 320 + size_t(x)) * 4];
        return Rgb8{q[0], q[1], q[2]};
    };
    // contain: 320 x 150 (180 shown rows / 1.2) between black bars of 25 rows.
    const tools::Fitted contain = tools::fit_to_screen(png, tools::Fit::contain);
    ASSERT_EQ(contain.image.width, 320);
    ASSERT_EQ(contain.image.height, 200);
    EXPECT_NE(contain.note.find("320 x 150"), std::string::npos) << contain.note;
    for (int x : {0, 160, 319}) {
        EXPECT_EQ(px(contain.image, x, 24).g, 0) << x;
        EXPECT_EQ(px(contain.image, x, 175).g, 0) << x;
    }
    EXPECT_GT(px(contain.image, 2, 100).r, 200);
    // cover: the middle 480 x 360 fills the screen: the red and blue edges are cut.
    const tools::Fitted cover = tools::fit_to_screen(png, tools::Fit::cover);
    EXPECT_NE(cover.note.find("480 x 360"), std::string::npos) << cover.note;
    for (int y : {0, 100, 199}) {
        EXPECT_LT(px(cover.image, 0, y).r, 90) << y;
        EXPECT_LT(px(cover.image, 319, y).b, 90) << y;
        EXPECT_GT(px(cover.image, 0, y).g, 50) << y;
    }
    // stretch: everything, on every row.
    const tools::Fitted stretch = tools::fit_to_screen(png, tools::Fit::stretch);
    EXPECT_GT(px(stretch.image, 2, 0).r, 200);
    EXPECT_GT(px(stretch.image, 317, 199).b, 200);
    // A picture of the screen's own size is taken as it is.
    png.width = 320;
    png.height = 200;
    png.pixels.resize(320 * 200 * 4);
    const tools::Fitted same = tools::fit_to_screen(png, tools::Fit::cover);
    EXPECT_TRUE(same.note.empty());
    EXPECT_EQ(same.image.pixels, png.pixels);
}

TEST(PictureInput, OrderedDitherMixesTheTwoNearestEntriesInAFixedPattern) {
    // A grey ramp on a palette of four greys: without dithering it falls into four bands;
    // ordered dithering keeps every 8 x 8 block's mean near the ramp, and repeats its
    // pattern exactly where the colour is the same.
    formats::Palette pal{};
    for (size_t i = 0; i < 4; i++) pal[i] = {uint8_t(i * 21), uint8_t(i * 21), uint8_t(i * 21)};
    tools::PngImage png;
    png.width = 256;
    png.height = 16;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 256; x++)
            png.pixels.insert(png.pixels.end(), {uint8_t(x), uint8_t(x), uint8_t(x), 255});
    tools::EntrySet usable{};
    for (size_t i = 0; i < 4; i++) usable[i] = true;
    auto block_error = [&](const tools::Mapped& m) {
        double worst = 0;
        for (int bx = 0; bx < 256; bx += 8) {
            double sum = 0, want = 0;
            for (int y = 0; y < 8; y++)
                for (int x = bx; x < bx + 8; x++) {
                    sum += shown(pal[m.image.at(x, y)]).r;
                    want += x;
                }
            worst = std::max(worst, std::abs(sum - want) / 64);
        }
        return worst;
    };
    const tools::Mapped none = tools::map_to_palette(png, pal, usable, tools::Dither::none);
    const tools::Mapped ordered = tools::map_to_palette(png, pal, usable, tools::Dither::ordered);
    EXPECT_GT(block_error(none), 30);
    EXPECT_LT(block_error(ordered), 8);
    for (int x = 0; x < 256; x++)  // rows 8 apart are the same
        EXPECT_EQ(ordered.image.at(x, 3), ordered.image.at(x, 11)) << x;

    // The commands take it: a picture reduced to its own colours, or drawn in a palette.
    TempDir dir;
    write_palette(dir / "G.PAL", pal);
    write_bmp(dir / "ramp.bmp", 320, 200, [](int x, int) {
        return Rgb8{uint8_t(x * 255 / 319), uint8_t(x * 255 / 319), uint8_t(x * 255 / 319)};
    });
    for (const char* mode : {"none", "diffusion", "ordered"}) {
        const testsupport::KitOutput o =
            kit({"fbk", "encode", dir / "ramp.bmp", dir / "R.FBK", "--palette", dir / "G.PAL",
                 "--entries", "0-3", "--dither", mode});
        EXPECT_EQ(o.status, 0) << mode << ": " << o.err;
        EXPECT_EQ(kit({"fbk", "encode", dir / "ramp.bmp", dir / "Q.FBK", "--palette-out",
                       dir / "Q.PAL", "--dither", mode})
                      .status,
                  0)
            << mode;
    }
}

TEST(PictureInput, EachSpriteIsDrawnInItsOwnPaletteAndAWarningSaysWhereItDiffers) {
    TempDir dir;
    // Two palettes that share entries 0-15 and differ above.
    formats::Palette credits{}, opening{};
    for (size_t i = 0; i < 256; i++) {
        credits[i] = {uint8_t(i % 64), uint8_t((i / 4) % 64), 10};
        opening[i] = i < 16 ? credits[i] : formats::Rgb{uint8_t(63 - i % 64), 5, uint8_t(i % 64)};
    }
    write_palette(dir / "END4.PAL", credits);
    write_palette(dir / "END3.PAL", opening);
    // Sprite 0 in colours of entry 100 of the credits' palette, sprite 1 in entry 7 (shared).
    const formats::Rgb c100 = credits[100], c7 = credits[7];
    write_bmp(dir / "a.bmp", 30, 10, [&](int, int) {
        const tools::Rgba s = shown(c100);
        return Rgb8{s.r, s.g, s.b};
    });
    write_bmp(dir / "b.bmp", 30, 10, [&](int, int) {
        const tools::Rgba s = shown(c7);
        return Rgb8{s.r, s.g, s.b};
    });
    const struct {
        std::vector<std::string> palettes;
        std::vector<int> want;  // the entry each sprite is drawn in
        bool warns;
    } rows[] = {
        // Both drawn in END4.PAL; both also shown under END3.PAL: sprite 0 differs there.
        {{"END4.PAL@0-1", "END3.PAL@0-1"}, {100, 7}, true},
        // Sprite 1 only under END3.PAL: no second palette for either, no warning.
        {{"END4.PAL:0@0", "END3.PAL:0@1"}, {100, 7}, false},
        // Sprite 0 drawn in END3.PAL (its colour's closest entry there), sprite 1 in END4.PAL.
        {{"END4.PAL@1", "END3.PAL@0"}, {-1, 7}, false},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"fx4", "pack", dir / "S.FX4"};
        for (const std::string& p : row.palettes) {
            args.push_back("--palette");
            args.push_back(dir / p);
        }
        args.push_back(dir / "a.bmp");
        args.push_back(dir / "b.bmp");
        const testsupport::KitOutput o = kit(args);
        ASSERT_EQ(o.status, 0) << o.err;
        const auto sprites = formats::decode_fx4(formats::read_file(dir / "S.FX4"));
        ASSERT_EQ(sprites.size(), 2u);
        for (size_t s = 0; s < 2; s++)
            if (row.want[s] >= 0) {
                EXPECT_EQ(sprites[s].pixels[0], row.want[s]) << row.palettes[0];
            }
        if (row.warns) {
            EXPECT_NE(o.err.find("sprite 0, drawn in " + (dir / "END4.PAL") +
                                 " palette 0, shows other colours under " + (dir / "END3.PAL") +
                                 " palette 0: 300 of its 300 pixels differ"),
                      std::string::npos)
                << o.err;
            EXPECT_EQ(o.err.find("sprite 1,"), std::string::npos) << o.err;
        } else {
            EXPECT_EQ(o.err.find("shows other colours"), std::string::npos) << o.err;
        }
    }
    EXPECT_EQ(
        kit({"fx4", "pack", dir / "S.FX4", "--palette", dir / "END4.PAL@40", dir / "a.bmp"}).status,
        2);
    // A sprite that no palette names must be a palette PNG.
    EXPECT_EQ(kit({"fx4", "pack", dir / "S.FX4", "--palette", dir / "END4.PAL@1", dir / "a.bmp",
                   dir / "b.bmp"})
                  .status,
              1);
}

}  // namespace
