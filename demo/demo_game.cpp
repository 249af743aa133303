// The demo game's ending media. The texts and scenes are data at the top of this file;
// the code below turns them into pictures, palettes and sprites.
//
// Where each file appears in the ending:
//   END06.FBK   opening picture, under palette 0 of END3.PAL (END1.PAL if that is
//               missing); sprite 10, the title card, is shown over it at (80, 90)
//   END1.FBK    first credits picture, under END4.PAL; sprites 0-4 at (100, 60)
//   END2.FBK    second credits picture, same palette; sprites 5-8 at (10, 60)
//   STAFF.FX4   sprites 0-8 credits, 9 the closing card at (50, 90) on black, 10 title
//   CREDITS.txt the texts of STAFF.FX4, for translators (the ending does not read it)
//
// Palette layout, the same in every palette so the sprites look alike everywhere:
//   0-15    inks of the sprites (0 black, the rest below)
//   16-     the ramps of the picture(s) shown under the palette
#include "demo/demo_game.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "demo/credits.h"
#include "demo/scene_painter.h"
#include "demo/song.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"

namespace demo {

namespace {

// ---- Credits and cards ---------------------------------------------------------------
// The credits as a translator edits them (CREDITS.txt), drawn with the built-in pixel
// font by the same code as `veskakit credits build`.

constexpr const char* kCreditsText =
    R"(# The ending's credits: one block per sprite of STAFF.FX4, blank lines between blocks.
# Blocks 1-9 (sprites 0-8) are credits: the first line is the role, the others names.
# Block 10 is the closing card, block 11 the title card: a large first line, a rule,
# then smaller lines. A block of the single line - draws nothing. Lines that start
# with # are comments. Any script, saved as UTF-8. Draw the sprites with
#   veskakit credits build CREDITS.txt STAFF.FX4                  (DejaVu Sans Bold)
#   veskakit credits build CREDITS.txt STAFF.FX4 --font builtin   (capitals only)

# Sprites 0-4 over the first credits picture, from (100, 60): at most 220 x 140 pixels
DIRECTED BY
ILSE MARROW

PROGRAMMING
TOMAS REIN
ODA VELKE

GRAPHICS
NINA HALLOR
PIET ASKE

ANIMATION
JUNO BRAKE

MUSIC AND SOUND
KAI SOLVIG

# Sprites 5-8 over the second credits picture, from (10, 60): at most 255 x 140 pixels
STORY
MIRA TALLEN

LEVEL DESIGN
BENNO KRAAL
SAGA LIND

TESTING
ALMA FROST
UDO PERLE

PRODUCED BY
HELKA DORN

# Sprite 9, the closing card, on black at (50, 90): at most 255 x 110 pixels
THE END
THANK YOU FOR PLAYING

# Sprite 10, the title card, over the opening picture at (80, 90): at most 220 x 110
# pixels (it slides out to x = -220)
FAREWELL
A DEMO ENDING
)";

// ---- Scenes ----------------------------------------------------------------------------
// Gradients are {colour stops, palette entries}; ridges run from far to near.

// clang-format off

// END06: an afternoon over green hills under a high sun, haze toward the horizon.
const Scene kAfternoonHills = {
    .sky = {{0x2A5CA8, 0x5E93D0, 0xA8C8E8, 0xF2DDB0}, 72},
    .horizon_y = 150,
    .light = {.x = 250, .y = 46, .radius = 11, .disc = {{0xFFFDF0, 0xFFE8A8}, 8},
              .glow_radius = 95, .glow_percent = 45},
    .stars = {},
    .ridges = {
        {.base_y = 118, .amplitude = 16, .wavelength = 120, .seed = 11,
         .shade = {{0x9AB0CC, 0x7F94B8}, 20}, .depth = 40, .grain_percent = 0},
        {.base_y = 136, .amplitude = 18, .wavelength = 85, .seed = 23,
         .shade = {{0x7AA47E, 0x4E7058}, 24}, .depth = 40, .grain_percent = 0},
        {.base_y = 158, .amplitude = 14, .wavelength = 60, .seed = 37,
         .shade = {{0x6A9A42, 0x2F5124}, 28}, .depth = 42, .grain_percent = 6},
        {.base_y = 184, .amplitude = 10, .wavelength = 44, .seed = 41,
         .shade = {{0x46782A, 0x2A4A18, 0x122408}, 32}, .depth = 24, .grain_percent = 10},
    },
    .water = {},
};

// END1.PAL: the same picture at dusk, its colours scaled per component (percent).
const int kDuskTint[3] = {92, 66, 70};

// END1: a night with a full moon over a still lake, stars above dark hills.
const Scene kMoonlitLake = {
    .sky = {{0x020310, 0x0B1238, 0x232C60}, 40},
    .horizon_y = 132,
    .light = {.x = 70, .y = 40, .radius = 13, .disc = {{0xF6F3E4, 0xC8C4B0}, 6},
              .glow_radius = 64, .glow_percent = 30},
    .stars = {.count = 170, .seed = 5, .colours = {{0x505878, 0xFFFFFF}, 4}},
    .ridges = {
        {.base_y = 114, .amplitude = 18, .wavelength = 90, .seed = 52,
         .shade = {{0x1C2446, 0x141A36}, 8}, .depth = 30, .grain_percent = 0},
        {.base_y = 130, .amplitude = 9, .wavelength = 55, .seed = 61,
         .shade = {{0x0E1228, 0x070914}, 8}, .depth = 16, .grain_percent = 0},
    },
    .water = {.y = 140, .colour = {{0x1A2250, 0x05070F}, 20},
              .glitter = {{0x6A74A0, 0xECEADC}, 6}, .glitter_half_width = 9},
};

// END2: dawn over a valley, the sun rising behind layered ridges.
const Scene kDawnValley = {
    .sky = {{0x1C2858, 0x5E4A8A, 0xD87A62, 0xFFC878}, 56},
    .horizon_y = 140,
    .light = {.x = 232, .y = 128, .radius = 20, .disc = {{0xFFFEF2, 0xFFD878}, 8},
              .glow_radius = 130, .glow_percent = 45},
    .stars = {},
    .ridges = {
        {.base_y = 122, .amplitude = 12, .wavelength = 100, .seed = 71,
         .shade = {{0xA06E8C, 0x7C5678}, 16}, .depth = 36, .grain_percent = 0},
        {.base_y = 144, .amplitude = 14, .wavelength = 70, .seed = 83,
         .shade = {{0x624266, 0x3E2A48}, 16}, .depth = 36, .grain_percent = 0},
        {.base_y = 170, .amplitude = 12, .wavelength = 50, .seed = 97,
         .shade = {{0x30243A, 0x140E1A}, 18}, .depth = 30, .grain_percent = 6},
    },
    .water = {},
};

// clang-format on

// ---- Building ----------------------------------------------------------------------------

constexpr int kFirstSceneEntry = 16;

PaletteBuilder palette_with_inks() {
    PaletteBuilder p(kFirstSceneEntry);
    for (const InkColour& ink : demo_ink_colours()) p.set(ink.entry, ink.rgb);
    return p;
}

// The credit sprites from the credits text; the demo's text always fits.
std::vector<formats::IndexedImage> credit_sprites() {
    BuiltinCreditFont font;
    const CreditsBuild b = build_credits(parse_credits(kCreditsText), font, demo_credit_inks());
    if (!b.errors.empty()) throw std::logic_error("the demo's credits: " + b.errors.front());
    return b.sprites;
}

formats::Palette tinted(formats::Palette p, const int percent[3]) {
    for (size_t i = kFirstSceneEntry; i < p.size(); i++) {
        p[i].r = uint8_t(p[i].r * percent[0] / 100);
        p[i].g = uint8_t(p[i].g * percent[1] / 100);
        p[i].b = uint8_t(p[i].b * percent[2] / 100);
    }
    return p;
}

std::vector<uint8_t> palette_file(const formats::Palette& p) {
    return formats::encode_palettes(std::span(&p, 1));
}

}  // namespace

std::vector<MediaFile> demo_game_media() {
    std::vector<MediaFile> files;

    PaletteBuilder opening = palette_with_inks();
    const formats::IndexedImage hills = paint_scene(kAfternoonHills, opening);
    files.push_back({"END06.FBK", formats::encode_fbk(hills)});

    // Both credits pictures are shown under one palette: their ramps share it.
    PaletteBuilder credits = palette_with_inks();
    files.push_back({"END1.FBK", formats::encode_fbk(paint_scene(kMoonlitLake, credits))});
    files.push_back({"END2.FBK", formats::encode_fbk(paint_scene(kDawnValley, credits))});

    files.push_back({"END1.PAL", palette_file(tinted(opening.colours(), kDuskTint))});
    files.push_back({"END3.PAL", palette_file(opening.colours())});
    files.push_back({"END4.PAL", palette_file(credits.colours())});

    files.push_back({"STAFF.FX4", formats::encode_fx4(credit_sprites())});
    const std::string_view text = kCreditsText;
    files.push_back({"CREDITS.txt", std::vector<uint8_t>(text.begin(), text.end())});

    for (MediaFile& f : demo_song_media()) files.push_back(std::move(f));
    return files;
}

void write_demo_game(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw formats::FormatError(dir + ": cannot create the folder: " + ec.message());
    for (const MediaFile& f : demo_game_media())
        formats::write_file((std::filesystem::path(dir) / f.name).string(), f.bytes);
}

}  // namespace demo
