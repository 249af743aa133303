// veskakit pal show | build: a palette as a grid of swatches; one palette for several
// pictures and sprites.
#include <cstdio>

#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/palette_map.h"
#include "tools/picture_input.h"

namespace tools {

namespace {

// Side of one entry's swatch in pixels; with 16 swatches per row and per column the picture is 256
// x 256.
constexpr int kSwatch = 16;  // pixels per side of one entry's swatch

// Raw command-line values: the palette as FILE.PAL[:N] text, parsed only inside pal_show, and the
// path of the PNG to write.
struct PalShowArgs {
    std::string palette, out;
};

// A palette PNG of 16 x 16 swatches, entry i at column i % 16, row i / 16; every pixel
// of a swatch is the entry's own index.
void pal_show(const PalShowArgs& a) {
    const PaletteArg arg = parse_palette_arg(a.palette);
    // The output is checked, with the palette file's path passed along, before the palette is
    // loaded or anything is written.
    check_png_output(a.out, {arg.path});
    const std::vector<Rgba> colours = palette_to_png(load_palette(arg));
    formats::IndexedImage grid(16 * kSwatch, 16 * kSwatch);
    // Each pixel takes the index of the swatch it falls in: pixel (40, 20) lies in row 20 / 16 = 1
    // and column 40 / 16 = 2, so it gets 1 * 16 + 2 = 18; the last pixel (255, 255) gets 255,
    // which still fits the uint8_t.
    for (int y = 0; y < grid.height; y++)
        for (int x = 0; x < grid.width; x++)
            grid.at(x, y) = uint8_t((y / kSwatch) * 16 + x / kSwatch);
    // Written as an indexed PNG with the loaded colours as its table, so each swatch shows its own
    // entry's colour.
    write_png_indexed(a.out, grid, colours);
}

struct PalBuildArgs {
    std::string out, base;
    std::vector<std::string> keep, pictures;
};

void pal_build(const PalBuildArgs& a) {
    if (!a.keep.empty() && a.base.empty())
        throw UsageError("--keep needs --base: the kept entries come from that palette");
    EntrySet keep{};
    // Each --keep value adds to one set of 256 flags: --keep 0-15 --keep 200 marks entries 0 to 15
    // and entry 200.
    for (const std::string& k : a.keep) {
        const EntrySet more = parse_entries(k);
        for (size_t i = 0; i < 256; i++) keep[i] = keep[i] || more[i];
    }
    formats::Palette base{};
    std::optional<PaletteArg> base_arg;
    if (!a.base.empty()) base_arg = parse_palette_arg(a.base);
    // The base palette file joins the pictures as an input, so the output path is checked against
    // every file that will be read, before any is loaded.
    std::vector<std::string> inputs = a.pictures;
    if (base_arg) inputs.push_back(base_arg->path);
    check_not_an_input(a.out, inputs);
    if (base_arg) {
        base = load_target_palette(*base_arg);
    }
    std::vector<PngImage> pictures;
    // All pictures are decoded before the shared palette is built from their colours together.
    for (const std::string& path : a.pictures) pictures.push_back(read_picture(path));
    const SharedPalette shared = build_shared_palette(pictures, base, keep);
    // The file holds exactly one palette: a span over the single built palette.
    formats::write_file(a.out, formats::encode_palettes(std::span(&shared.palette, 1)));
    std::printf("%s: ", a.out.c_str());
    if (base_arg)
        std::printf("entries %s kept from %s palette %zu; ", describe_entries(keep).c_str(),
                    base_arg->path.c_str(), base_arg->number);
    std::printf("%zu entries chosen for the %zu colours of %zu picture%s\n", shared.entries_filled,
                shared.colours_seen, pictures.size(), pictures.size() == 1 ? "" : "s");
    for (size_t i = 0; i < pictures.size(); i++) {
        // Every entry is usable here, kept ones included, so the printed error shows how well the
        // whole new palette serves each picture.
        EntrySet usable = all_entries();
        const Mapped m = map_to_palette(pictures[i], shared.palette, usable, false);
        std::printf("  %s: error %.1f dB without dithering\n", a.pictures[i].c_str(),
                    psnr_db(m.mse));
    }
}

}  // namespace

void register_pal(CLI::App& app, int& result) {
    auto* pal = app.add_subcommand("pal", "Look at and build palette files (.PAL)");
    pal->require_subcommand(1);
    // Shared pointers keep the parsed values alive inside the callbacks, which run after
    // register_pal has returned.
    auto args = std::make_shared<PalShowArgs>();
    auto* show = pal->add_subcommand("show", "Palette as a 16 x 16 grid of swatches (PNG)");
    show->add_option("FILE.PAL[:N]", args->palette, "palette N (default 0) of a palette file")
        ->required();
    show->add_option("OUT.png", args->out, "the PNG to write (256 x 256, entry 0 at top left)")
        ->required();
    show->footer("Example: veskakit pal show END4.PAL:0 end4.png");
    show->callback([args, &result] { result = run_command([&] { pal_show(*args); }); });

    auto b = std::make_shared<PalBuildArgs>();
    auto* build = pal->add_subcommand(
        "build", "One palette for several pictures and sprites, keeping chosen entries");
    build->add_option("OUT.PAL", b->out, "the palette file to write (one palette)")->required();
    build
        ->add_option("PICTURES", b->pictures,
                     "pictures and sprites (PNG, JPEG, WebP, BMP, GIF; any size) whose colours "
                     "the palette must hold; transparent pixels do not count")
        ->required();
    build->add_option("--base", b->base, "FILE.PAL[:N]: the palette whose kept entries are taken");
    // One value per --keep, so a picture path that follows is not taken as a second entry list;
    // repeated --keep options collect into the vector.
    build
        ->add_option("--keep", b->keep,
                     "entries taken unchanged from --base, e.g. 0-15 (the sprites' inks); may "
                     "be given more than once")
        ->allow_extra_args(false);
    build->footer(
        "The other entries are chosen for the pictures' colours. Then draw every picture and\n"
        "sprite in the new palette with fbk encode --palette and fx4 pack --palette.\n"
        "Example: veskakit pal build NEW4.PAL photo.png end2.png --base END4.PAL --keep 0-15");
    build->callback([b, &result] { result = run_command([&] { pal_build(*b); }); });
}

}  // namespace tools
