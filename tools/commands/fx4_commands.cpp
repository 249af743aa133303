// veskakit fx4 unpack | pack: sprite banks to and from PNG files.
#include <array>
#include <cstdio>
#include <filesystem>

#include "formats/fx4.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/palette_map.h"

namespace tools {

namespace {

struct Fx4UnpackArgs {
    std::string in, palette, out_dir;
};

struct Fx4PackArgs {
    std::string out, palette, entries;
    std::vector<std::string> in;
    bool dither = false;
};

// An indexed PNG marks transparency per palette entry, while a sprite's transparency
// lies in its positions and every index may be drawn. The highest index the sprite
// does not draw is given alpha 0 and fills the transparent positions.
std::vector<Rgba> sprite_png_palette(formats::IndexedImage& sprite, std::vector<Rgba> colours,
                                     size_t number) {
    if (sprite.opaque.empty()) return colours;
    std::array<bool, 256> used{};
    bool any_transparent = false;
    for (size_t i = 0; i < sprite.pixels.size(); i++) {
        if (sprite.opaque[i])
            used[sprite.pixels[i]] = true;
        else
            any_transparent = true;
    }
    if (!any_transparent) return colours;
    int free_index = 255;
    while (free_index >= 0 && used[size_t(free_index)]) free_index--;
    if (free_index < 0)
        throw formats::FormatError("sprite " + std::to_string(number) +
                                   " draws all 256 indices and has transparent positions: no "
                                   "index is left to mark them in a palette PNG");
    for (size_t i = 0; i < sprite.pixels.size(); i++)
        if (!sprite.opaque[i]) sprite.pixels[i] = uint8_t(free_index);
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
        const size_t declared = uint16_t((bytes[28] | (bytes[29] << 8)) + 1);
        if (declared > formats::kFx4MaxSprites)
            fail(a.in, "not a sprite bank the program loads",
                 "it declares " + std::to_string(declared) + " sprites, more than 40");
    }
    std::vector<formats::IndexedImage> sprites =
        about_file(a.in, [&] { return formats::decode_fx4(bytes); });
    const std::vector<Rgba> colours = png_palette_for(pal);
    std::error_code ec;
    std::filesystem::create_directories(a.out_dir, ec);
    if (ec) fail(a.out_dir, "cannot create the folder", ec.message());
    for (size_t i = 0; i < sprites.size(); i++) {
        char name[32];
        std::snprintf(name, sizeof name, "sprite%02zu.png", i);
        const std::vector<Rgba> png_colours =
            about_file(a.in, [&] { return sprite_png_palette(sprites[i], colours, i); });
        write_png_indexed((std::filesystem::path(a.out_dir) / name).string(), sprites[i],
                          png_colours);
    }
    std::printf("%s: %zu sprite(s) written to %s\n", a.in.c_str(), sprites.size(),
                a.out_dir.c_str());
}

void fx4_pack(const Fx4PackArgs& a) {
    if (a.in.size() > formats::kFx4MaxSprites)
        throw UsageError(std::to_string(a.in.size()) +
                         " pictures: a bank holds at most 40 sprites");
    std::vector<std::string> inputs = a.in;
    if (!a.palette.empty()) inputs.push_back(parse_palette_arg(a.palette).path);
    check_not_an_input(a.out, inputs);
    if (a.palette.empty() && (a.dither || !a.entries.empty()))
        throw UsageError("--dither and --entries need --palette");
    std::optional<PaletteArg> arg;
    formats::Palette pal{};
    const EntrySet usable = a.entries.empty() ? all_entries() : parse_entries(a.entries);
    if (!a.palette.empty()) {
        arg = parse_palette_arg(a.palette);
        pal = load_target_palette(*arg);
    }
    std::vector<formats::IndexedImage> sprites;
    for (const std::string& path : a.in) {
        const PngImage png = read_png(path);
        if (!png.indexed && !arg)
            throw formats::FormatError(path +
                                       ": not a palette PNG; sprite pixels are palette indices, "
                                       "so save it with the game's palette or give --palette");
        if (png.width < 1 || png.width > formats::kSpriteMaxSide || png.height < 1 ||
            png.height > formats::kSpriteMaxSide)
            throw formats::FormatError(path + ": " + std::to_string(png.width) + " x " +
                                       std::to_string(png.height) +
                                       "; a sprite is 1..255 pixels wide and high");
        if (arg) {
            const Mapped m =
                about_file(path, [&] { return map_to_palette(png, pal, usable, a.dither); });
            std::printf("%s: sprite %zu, %d entries used, error %.1f dB\n", path.c_str(),
                        sprites.size(), m.entries_used, psnr_db(m.mse));
            sprites.push_back(m.image);
        } else {
            sprites.push_back(png.to_indexed());
        }
        // Measure each sprite here, so that an error names its file.
        about_file(path, [&] {
            if (formats::encode_sprite_rows(sprites.back()).size() > 0xFFFF)
                throw formats::FormatError("its row data would take more than 65535 bytes");
        });
    }
    formats::write_file(a.out, formats::encode_fx4(sprites));
}

}  // namespace

void register_fx4(CLI::App& app, int& result) {
    auto* fx4 = app.add_subcommand("fx4", "Convert FX4 sprite banks");
    fx4->require_subcommand(1);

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
    auto* pack = fx4->add_subcommand("pack", "PNGs (1..40, in order) to a sprite bank");
    pack->add_option("OUT.FX4", pack_args->out, "the sprite bank to write")->required();
    pack->add_option("IN.png", pack_args->in,
                     "sprites 0, 1, ...: PNGs of 1..255 x 1..255 pixels; pixels whose alpha is "
                     "below 128 are transparent. Palette PNGs keep their indices; true-colour "
                     "PNGs need --palette")
        ->required();
    pack->add_option("--palette", pack_args->palette,
                     "FILE.PAL[:N]: draw every sprite in palette N (default 0) of this file, each "
                     "pixel on the closest colour; prints each sprite's error in dB");
    pack->add_flag("--dither", pack_args->dither,
                   "with --palette: spread each pixel's error to its neighbours");
    pack->add_option("--entries", pack_args->entries,
                     "with --palette: the entries the sprites may use, e.g. 0-15 (default all)");
    pack->footer(
        "Example: veskakit fx4 pack STAFF.FX4 staff/sprite00.png staff/sprite01.png\n"
        "Example: veskakit fx4 pack STAFF.FX4 --palette END4.PAL --entries 0-15 staff/*.png");
    pack->callback([pack_args, &result] { result = run_command([&] { fx4_pack(*pack_args); }); });
}

}  // namespace tools
