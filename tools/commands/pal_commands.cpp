// veskakit pal show: a palette as a grid of swatches.
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"

namespace tools {

namespace {

constexpr int kSwatch = 16;  // pixels per side of one entry's swatch

struct PalShowArgs {
    std::string palette, out;
};

// A palette PNG of 16 x 16 swatches, entry i at column i % 16, row i / 16; every pixel
// of a swatch is the entry's own index.
void pal_show(const PalShowArgs& a) {
    const PaletteArg arg = parse_palette_arg(a.palette);
    check_png_output(a.out, {arg.path});
    const std::vector<Rgba> colours = palette_to_png(load_palette(arg));
    formats::IndexedImage grid(16 * kSwatch, 16 * kSwatch);
    for (int y = 0; y < grid.height; y++)
        for (int x = 0; x < grid.width; x++)
            grid.at(x, y) = uint8_t((y / kSwatch) * 16 + x / kSwatch);
    write_png_indexed(a.out, grid, colours);
}

}  // namespace

void register_pal(CLI::App& app, int& result) {
    auto* pal = app.add_subcommand("pal", "Look at palette files (.PAL)");
    pal->require_subcommand(1);
    auto args = std::make_shared<PalShowArgs>();
    auto* show = pal->add_subcommand("show", "Palette as a 16 x 16 grid of swatches (PNG)");
    show->add_option("FILE.PAL[:N]", args->palette, "palette N (default 0) of a palette file")
        ->required();
    show->add_option("OUT.png", args->out, "the PNG to write (256 x 256, entry 0 at top left)")
        ->required();
    show->footer("Example: veskakit pal show END4.PAL:0 end4.png");
    show->callback([args, &result] { result = run_command([&] { pal_show(*args); }); });
}

}  // namespace tools
