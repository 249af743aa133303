// veskakit fx4 unpack | pack: sprite banks to and from PNG files.
#include <array>
#include <cstdio>
#include <filesystem>

#include "formats/fx4.h"
#include "platform/dac_colour.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/drawn_in.h"
#include "tools/palette_map.h"
#include "tools/picture_input.h"

namespace tools {

namespace {

struct Fx4UnpackArgs {
    std::string in, palette, out_dir;
};

struct Fx4PackArgs {
    std::string out, entries, dither;
    std::vector<std::string> palettes, in;
    // --dither takes zero or one value, so this flag tells "--dither" given alone apart from no
    // --dither at all.
    bool dither_given = false;
};

// An indexed PNG marks transparency per palette entry, while a sprite's transparency
// lies in its positions and every index may be drawn. The highest index the sprite
// does not draw is given alpha 0 and fills the transparent positions.
std::vector<Rgba> sprite_png_palette(formats::IndexedImage& sprite, std::vector<Rgba> colours,
                                     size_t number) {
    // An empty opaque mask means every position is drawn, so the palette is returned unchanged.
    if (sprite.opaque.empty()) return colours;
    std::array<bool, 256> used{};
    bool any_transparent = false;
    // Only indexes at opaque positions count as used. Whatever index a transparent position holds
    // is free to reuse.
    for (size_t i = 0; i < sprite.pixels.size(); i++) {
        if (sprite.opaque[i])
            used[sprite.pixels[i]] = true;
        else
            any_transparent = true;
    }
    if (!any_transparent) return colours;
    // Searches downward from 255: for a sprite that draws 250-255, the search stops at 249.
    int free_index = 255;
    while (free_index >= 0 && used[size_t(free_index)]) free_index--;
    if (free_index < 0)
        throw formats::FormatError("sprite " + std::to_string(number) +
                                   " draws all 256 indices and has transparent positions: no "
                                   "index is left to mark them in a palette PNG");
    // The sprite is changed in place, so the PNG written next carries the chosen index at every
    // transparent position.
    for (size_t i = 0; i < sprite.pixels.size(); i++)
        if (!sprite.opaque[i]) sprite.pixels[i] = uint8_t(free_index);
    // colours is taken by value, so only this sprite's copy gets the transparent entry and the
    // shared base palette stays unchanged.
    colours[size_t(free_index)].a = 0;
    return colours;
}

void fx4_unpack(const Fx4UnpackArgs& a) {
    std::optional<PaletteArg> pal;
    if (!a.palette.empty()) pal = parse_palette_arg(a.palette);
    const std::vector<uint8_t> bytes = read_input(a.in, "an FX4 sprite bank");
    // The program refuses a bank that declares more than 40 sprites (as it refuses a short
    // or malformed one), so nothing is unpacked from it either.
    if (bytes.size() >= formats::kFx4HeaderBytes) {
        // The sprite count is stored minus one as a little-endian 16-bit value at bytes 28-29:
        // bytes 0x27, 0x00 give 39 + 1 = 40.
        const size_t declared = uint16_t((bytes[28] | (bytes[29] << 8)) + 1);
        if (declared > formats::kFx4MaxSprites)
            fail(a.in, "not a sprite bank the program loads",
                 "it declares " + std::to_string(declared) + " sprites, more than 40");
    }
    // about_file puts the bank's name in front of any decode error.
    std::vector<formats::IndexedImage> sprites =
        about_file(a.in, [&] { return formats::decode_fx4(bytes); });
    const std::vector<Rgba> colours = png_palette_for(pal);
    std::error_code ec;
    // An existing folder is not an error; only a real failure sets ec.
    std::filesystem::create_directories(a.out_dir, ec);
    if (ec) fail(a.out_dir, "cannot create the folder", ec.message());
    for (size_t i = 0; i < sprites.size(); i++) {
        char name[32];
        // Sprite 7 is written as sprite07.png; with at most 40 sprites, two digits are enough.
        std::snprintf(name, sizeof name, "sprite%02zu.png", i);
        const std::vector<Rgba> png_colours =
            about_file(a.in, [&] { return sprite_png_palette(sprites[i], colours, i); });
        write_png_indexed((std::filesystem::path(a.out_dir) / name).string(), sprites[i],
                          png_colours);
    }
    std::printf("%s: %zu sprite(s) written to %s\n", a.in.c_str(), sprites.size(),
                a.out_dir.c_str());
}

// One --palette: FILE.PAL[:N], for every sprite or, after '@', for the sprites listed.
struct SpritePalette {
    // FILE.PAL[:N] with any @ list removed.
    PaletteArg arg;
    std::string text;        // as given, for messages
    EntrySet sprites{};      // the sprites it is for
    formats::Palette pal{};  // loaded
};

// The last '@' splits the file from the sprite list, and the list may hold only digits, commas and
// hyphens. Any listed entry from 40 to 255 is rejected. Without '@', every entry is set, which
// covers sprites 0-39.
SpritePalette parse_sprite_palette(const std::string& text) {
    SpritePalette p;
    p.text = text;
    std::string file = text;
    const size_t at = text.rfind('@');
    if (at != std::string::npos) {
        const std::string list = text.substr(at + 1);
        if (list.empty() || list.find_first_not_of("0123456789,-") != std::string::npos)
            throw UsageError("--palette " + text +
                             ": expected FILE.PAL[:N][@SPRITES], e.g. END4.PAL:0@0-9");
        p.sprites = parse_entries(list);
        for (size_t i = formats::kFx4MaxSprites; i < 256; i++)
            if (p.sprites[i]) throw UsageError("--palette " + text + ": sprites are numbered 0-39");
        file = text.substr(0, at);
    } else {
        p.sprites = all_entries();
    }
    p.arg = parse_palette_arg(file);
    return p;
}

// A palette PNG's colours as the 6-bit palette they were drawn in (black past its end).
formats::Palette dac_palette_of(const std::vector<Rgba>& colours) {
    // The palette starts zeroed, so entries past the end of colours stay black.
    formats::Palette pal{};
    for (size_t i = 0; i < colours.size() && i < pal.size(); i++)
        pal[i] = {platform::dac_from_8bit(colours[i].r), platform::dac_from_8bit(colours[i].g),
                  platform::dac_from_8bit(colours[i].b)};
    return pal;
}

// How differently a sprite's drawn pixels look under two palettes.
struct Difference {
    size_t pixels = 0, drawn = 0;
    // Always overwritten by sprite_difference.
    double db = 99;
};
Difference sprite_difference(const formats::IndexedImage& sprite, const formats::Palette& a,
                             const formats::Palette& b) {
    // The comparison is made on the 8-bit colours that each palette shows.
    const std::vector<Rgba> ca = palette_to_png(a), cb = palette_to_png(b);
    Difference d;
    double sum = 0;
    for (size_t i = 0; i < sprite.pixels.size(); i++) {
        // Transparent positions are skipped; an empty mask means every position is drawn.
        if (!sprite.opaque.empty() && !sprite.opaque[i]) continue;
        const Rgba x = ca[sprite.pixels[i]], y = cb[sprite.pixels[i]];
        d.drawn++;
        if (!(x == y)) d.pixels++;
        // Adds the squared difference of each component: (10,0,0) against (13,4,0) adds 9 + 16 + 0
        // = 25.
        for (const auto& [u, v] : {std::pair{x.r, y.r}, {x.g, y.g}, {x.b, y.b}})
            sum += double(int(u) - int(v)) * double(int(u) - int(v));
    }
    // The mean is taken over three components per drawn pixel; a sprite with no drawn pixels
    // passes 0.
    d.db = psnr_db(d.drawn ? sum / double(d.drawn * 3) : 0);
    return d;
}

void fx4_pack(const Fx4PackArgs& a) {
    // The count is checked before any picture is read.
    if (a.in.size() > formats::kFx4MaxSprites)
        throw UsageError(std::to_string(a.in.size()) +
                         " pictures: a bank holds at most 40 sprites");
    std::vector<SpritePalette> palettes;
    for (const std::string& text : a.palettes) palettes.push_back(parse_sprite_palette(text));
    std::vector<std::string> inputs = a.in;
    // The palette files join the inputs, so OUT.FX4 may not overwrite one of them either.
    for (const SpritePalette& p : palettes) inputs.push_back(p.arg.path);
    check_not_an_input(a.out, inputs);
    if (a.palettes.empty() && (a.dither_given || !a.entries.empty()))
        throw UsageError("--dither and --entries need --palette");
    const Dither dither = a.dither_given ? parse_dither(a.dither) : Dither::none;
    // Palette files are loaded only after every usage check has passed.
    for (SpritePalette& p : palettes) p.pal = load_target_palette(p.arg);
    const EntrySet usable = a.entries.empty() ? all_entries() : parse_entries(a.entries);
    std::vector<formats::IndexedImage> sprites;
    std::vector<std::optional<formats::Palette>> drawn_in;  // recorded for `check`
    for (const std::string& path : a.in) {
        // This sprite's number is the count of sprites packed so far.
        const size_t number = sprites.size();
        // Drawn in the first palette that names it; shown under every one that does.
        std::vector<const SpritePalette*> shown;
        // Palettes are listed in command-line order; the front one is the palette the sprite is
        // drawn in.
        for (const SpritePalette& p : palettes)
            if (p.sprites[number]) shown.push_back(&p);
        const PngImage png = read_picture(path);
        // A picture without palette indexes can only be packed by mapping it to a --palette that
        // names this sprite.
        if (!png.indexed && shown.empty())
            throw formats::FormatError(
                path + ": not a palette PNG; sprite pixels are palette indices, so save it " +
                "with the game's palette or give --palette" +
                (palettes.empty() ? "" : " for sprite " + std::to_string(number)));
        if (png.width < 1 || png.width > formats::kSpriteMaxSide || png.height < 1 ||
            png.height > formats::kSpriteMaxSide)
            throw formats::FormatError(path + ": " + std::to_string(png.width) + " x " +
                                       std::to_string(png.height) +
                                       "; a sprite is 1..255 pixels wide and high");
        if (!shown.empty()) {
            const SpritePalette& p = *shown.front();
            // Each pixel is mapped to the closest colour among the usable entries, with the chosen
            // dither.
            const Mapped m =
                about_file(path, [&] { return map_to_palette(png, p.pal, usable, dither); });
            std::printf("%s: sprite %zu in %s palette %zu, %d entries used, error %.1f dB\n",
                        path.c_str(), number, p.arg.path.c_str(), p.arg.number, m.entries_used,
                        psnr_db(m.mse));
            sprites.push_back(m.image);
            drawn_in.push_back(p.pal);
        } else {
            // A palette PNG keeps its indexes. Its own palette, if it has one, is recorded in
            // 6-bit form as the palette it was drawn in.
            sprites.push_back(png.to_indexed());
            drawn_in.push_back(png.palette.empty() ? std::nullopt
                                                   : std::optional(dac_palette_of(png.palette)));
        }
        // Each further palette that names the sprite is compared with the one it was drawn in; a
        // warning is given only when some drawn pixel changes colour.
        for (size_t k = 1; k < shown.size(); k++) {
            const Difference d =
                sprite_difference(sprites.back(), shown.front()->pal, shown[k]->pal);
            if (d.pixels == 0) continue;
            char text[400];
            std::snprintf(text, sizeof text,
                          "sprite %zu, drawn in %s palette %zu, shows other colours under %s "
                          "palette %zu: %zu of its %zu pixels differ (%.1f dB); draw it in the "
                          "entries both palettes share (--entries)",
                          number, shown.front()->arg.path.c_str(), shown.front()->arg.number,
                          shown[k]->arg.path.c_str(), shown[k]->arg.number, d.pixels, d.drawn,
                          d.db);
            warn(path, text);
        }
        // Measure each sprite here, so that an error names its file.
        about_file(path, [&] {
            // The rows are encoded here only to measure them, since a sprite's row data must fit
            // in 0xFFFF bytes.
            if (formats::encode_sprite_rows(sprites.back()).size() > 0xFFFF)
                throw formats::FormatError("its row data would take more than 65535 bytes");
        });
    }
    // The bank is built only after every sprite has passed its checks.
    std::vector<uint8_t> bank = formats::encode_fx4(sprites);
    record_drawn_in(bank, drawn_in);
    formats::write_file(a.out, bank);
}

}  // namespace

void register_fx4(CLI::App& app, int& result) {
    auto* fx4 = app.add_subcommand("fx4", "Convert FX4 sprite banks");
    fx4->require_subcommand(1);

    // Shared so the callback, which runs after parsing, still holds the parsed values.
    auto un_args = std::make_shared<Fx4UnpackArgs>();
    auto* unpack = fx4->add_subcommand(
        "unpack", "Sprite bank to one palette PNG per sprite (sprite00.png, sprite01.png, ...)");
    unpack->add_option("IN.FX4", un_args->in, "the sprite bank")->required();
    unpack->add_option("OUTDIR", un_args->out_dir, "folder for the PNGs (created if missing)")
        ->required();
    unpack->add_option("--palette", un_args->palette,
                       "FILE.PAL[:N]: palette N (default 0) of a palette file; without it a grey "
                       "ramp (index i = grey i)");
    unpack->footer(
        "Transparent positions get the highest index the sprite does not draw, with alpha 0.\n"
        "Example: veskakit fx4 unpack STAFF.FX4 --palette END4.PAL staff/");
    unpack->callback([un_args, &result] { result = run_command([&] { fx4_unpack(*un_args); }); });

    auto pack_args = std::make_shared<Fx4PackArgs>();
    auto* pack = fx4->add_subcommand(
        "pack", "Pictures (1..40, in order; PNG, JPEG, WebP, BMP, GIF) to a sprite bank");
    pack->add_option("OUT.FX4", pack_args->out, "the sprite bank to write")->required();
    pack->add_option("IN", pack_args->in,
                     "sprites 0, 1, ...: pictures of 1..255 x 1..255 pixels; pixels whose alpha "
                     "is below 128 are transparent. Palette PNGs keep their indices; other "
                     "pictures need a --palette")
        ->required();
    pack->add_option("--palette", pack_args->palettes,
                     "FILE.PAL[:N][@SPRITES]: draw the sprites (all, or those listed, e.g. "
                     "@0-9) in palette N (default 0) of this file, each pixel on the closest "
                     "colour; prints each sprite's error in dB. May be given more than once: a "
                     "sprite is drawn in the first palette that names it, and a warning says "
                     "when it looks different under another one that names it (a palette it "
                     "is also shown under)")
        ->allow_extra_args(false);
    // expected(0, 1) lets --dither appear without a value; the option pointer is captured so the
    // callback can count it.
    auto* dither = pack->add_option("--dither", pack_args->dither,
                                    "with --palette: none (the default), diffusion (--dither "
                                    "alone) or ordered")
                       ->expected(0, 1);
    pack->add_option("--entries", pack_args->entries,
                     "with --palette: the entries the sprites may use, e.g. 0-15 (default all)");
    pack->footer(
        "The ending shows sprites 0-9 under END4.PAL and sprite 10 under END3.PAL.\n"
        "Example: veskakit fx4 pack STAFF.FX4 staff/sprite00.png staff/sprite01.png\n"
        "Example: veskakit fx4 pack STAFF.FX4 --palette END4.PAL@0-9 --palette END3.PAL@10 "
        "staff/*.png");
    pack->callback([pack_args, dither, &result] {
        // count() is above zero even when --dither is given with no value.
        pack_args->dither_given = dither->count() > 0;
        result = run_command([&] { fx4_pack(*pack_args); });
    });
}

}  // namespace tools
