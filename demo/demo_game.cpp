// The demo game's ending media. The texts and scenes are data at the top of this file;
// the code below turns them into pictures, palettes and sprites.
//
// Where each file appears in the ending:
//   END06.FBK   opening picture, under palette 0 of END3.PAL (END1.PAL if that is
//               missing); sprite 10, the title card, is shown over it at (80, 90)
//   END1.FBK    first credits picture, under END4.PAL; sprites 0-4 at (100, 60)
//   END2.FBK    second credits picture, same palette; sprites 5-8 at (10, 60)
//   STAFF.FX4   sprites 0-8 credits, 9 the closing card at (50, 90) on black, 10 title
//
// Palette layout, the same in every palette so the sprites look alike everywhere:
//   0-15    inks of the sprites (0 black, the rest below)
//   16-     the ramps of the picture(s) shown under the palette
#include "demo/demo_game.h"

#include <filesystem>

#include "demo/pixel_font.h"
#include "demo/scene_painter.h"
#include "demo/song.h"
#include "formats/fbk.h"
#include "formats/fx4.h"
#include "formats/pal.h"

namespace demo {

namespace {

// ---- Credits and cards ---------------------------------------------------------------

struct Credit {
    const char* role;
    std::vector<const char*> names;
};

// Sprites 0-8, in the order the ending shows them.
const Credit kCredits[] = {
    {"DIRECTED BY", {"ILSE MARROW"}},
    {"PROGRAMMING", {"TOMAS REIN", "ODA VELKE"}},
    {"GRAPHICS", {"NINA HALLOR", "PIET ASKE"}},
    {"ANIMATION", {"JUNO BRAKE"}},
    {"MUSIC AND SOUND", {"KAI SOLVIG"}},
    {"STORY", {"MIRA TALLEN"}},
    {"LEVEL DESIGN", {"BENNO KRAAL", "SAGA LIND"}},
    {"TESTING", {"ALMA FROST", "UDO PERLE"}},
    {"PRODUCED BY", {"HELKA DORN"}},
};

// A card: lines centred in a box of the given width; an empty line is a dashed rule.
struct Card {
    int width;
    std::vector<const char*> lines;
};

const Card kClosingCard = {220, {"THE END", "", "THANK YOU FOR PLAYING"}};  // sprite 9
const Card kTitleCard = {160, {"FAREWELL", "", "A DEMO ENDING"}};           // sprite 10

// ---- Inks (palette entries 0-15) -------------------------------------------------------

enum Ink : uint8_t {
    kBlack = 0,
    kWhite = 1,
    kShadow = 2,
    kGoldLight = 3,
    kGold = 4,
    kGoldDark = 5,
    kPaleBlue = 6,
    kSilver = 7,
};

const Colour kInkColours[] = {0x000000, 0xFFFFFF, 0x080810, 0xFFE9A0,
                              0xF0C050, 0xB07818, 0xB8D0F8, 0xC8CCD8};

const TextStyle kRoleStyle = {.scale = 1, .ink = {kPaleBlue}, .shadow = kShadow};
const TextStyle kNameStyle = {.scale = 2, .ink = {kGoldLight, kGold, kGoldDark}, .shadow = kShadow};
const TextStyle kCardTitleStyle = {.scale = 3, .ink = {kWhite, kSilver}, .shadow = kShadow};
const TextStyle kCardLineStyle = {.scale = 1, .ink = {kGold}, .shadow = kShadow};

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
    for (int i = 0; i < int(std::size(kInkColours)); i++) p.set(i, kInkColours[i]);
    return p;
}

formats::IndexedImage credit_sprite(const Credit& c) {
    int width = text_width(c.role, kRoleStyle);
    for (const char* name : c.names) width = std::max(width, text_width(name, kNameStyle));
    const int gap = 3;
    const int height =
        text_height(kRoleStyle) + int(c.names.size()) * (gap + text_height(kNameStyle));
    formats::IndexedImage s = blank_sprite(width, height);
    draw_text(s, 0, 0, c.role, kRoleStyle);
    int y = text_height(kRoleStyle);
    for (const char* name : c.names) {
        y += gap;
        draw_text(s, 0, y, name, kNameStyle);
        y += text_height(kNameStyle);
    }
    return s;
}

// Title line, dashed rule, smaller line, each centred.
formats::IndexedImage card_sprite(const Card& card) {
    const int gap = 4;
    int height = 0;
    for (size_t i = 0; i < card.lines.size(); i++) {
        const TextStyle& style = i == 0 ? kCardTitleStyle : kCardLineStyle;
        height += (i > 0 ? gap : 0) + (*card.lines[i] ? text_height(style) : 2);
    }
    formats::IndexedImage s = blank_sprite(card.width, height);
    int y = 0;
    for (size_t i = 0; i < card.lines.size(); i++) {
        const TextStyle& style = i == 0 ? kCardTitleStyle : kCardLineStyle;
        if (i > 0) y += gap;
        if (*card.lines[i]) {
            draw_text(s, (card.width - text_width(card.lines[i], style)) / 2, y, card.lines[i],
                      style);
            y += text_height(style);
            continue;
        }
        // Dashes of 6 pixels with gaps of 3 across the middle three quarters.
        for (int x = card.width / 8; x < card.width * 7 / 8; x++)
            if (x % 9 < 6) {
                draw_pixel(s, x, y, kGold);
                draw_pixel(s, x + 1, y + 1, kShadow);
            }
        y += 2;
    }
    return s;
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

    std::vector<formats::IndexedImage> sprites;
    for (const Credit& c : kCredits) sprites.push_back(credit_sprite(c));
    sprites.push_back(card_sprite(kClosingCard));
    sprites.push_back(card_sprite(kTitleCard));
    files.push_back({"STAFF.FX4", formats::encode_fx4(sprites)});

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
