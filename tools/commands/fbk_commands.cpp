// veskakit fbk decode | encode: FBK pictures to and from PNG.
#include <algorithm>
#include <cstdio>

#include "formats/fbk.h"
#include "platform/dac_colour.h"
#include "tools/commands/commands.h"
#include "tools/commands/media_args.h"
#include "tools/palette_map.h"
#include "tools/picture_input.h"

namespace tools {

namespace {

// Converts between FBK pictures and PNG. decode reads the bytes, decodes them as the program does,
// warns where the data ran short, and writes an indexed PNG in a palette taken from a palette file
// or a grey ramp. encode reads a picture of any format it accepts, fits it to the screen, then
// takes one of three paths: map it onto an existing palette (--palette), keep a palette PNG's
// indices and palette, or flatten it over black and quantize it to 256 colours. It writes the FBK
// and, when asked, the palette as a palette file, with colours converted between 8-bit and the
// 6-bit DAC.
struct FbkDecodeArgs {
    std::string in, out, palette;
};

struct FbkEncodeArgs {
    std::string in, out, palette_out, palette, entries, fit = "contain", dither;
    bool dither_given = false;
};

// Decodes as the program does: a file that ends early gives colour 255 from where its data
// runs out, with a warning.
void fbk_decode(const FbkDecodeArgs& a) {
    std::optional<PaletteArg> pal;
    if (!a.palette.empty()) pal = parse_palette_arg(a.palette);
    // The output is checked against both the picture and the palette file before anything is read,
    // so the PNG cannot overwrite either input.
    check_png_output(a.out, pal ? std::vector{a.in, pal->path} : std::vector{a.in});
    const std::vector<uint8_t> bytes = read_input(a.in, "an FBK picture");
    const std::vector<Rgba> colours = png_palette_for(pal);
    const formats::LoadedFbk picture = formats::decode_fbk_as_loaded(bytes);
    // short_row is negative when the data filled the whole picture.
    if (picture.short_row >= 0)
        warn(a.in, "the picture data ends in row " + std::to_string(picture.short_row) +
                       " at column " + std::to_string(picture.short_column) +
                       "; the program fills the rest with colour 255, as shown");
    write_png_indexed(a.out, picture.image, colours);
}

// 8-bit PNG colours to the 6-bit DAC, padded with black to 256 entries.
formats::Palette dac_palette(const std::vector<Rgba>& colours) {
    formats::Palette pal{};
    // Colours past 256 are dropped. With fewer, the rest stay zero-initialised black: a 16-colour
    // PNG gives entries 16..255 black.
    for (size_t i = 0; i < colours.size() && i < pal.size(); i++)
        pal[i] = {platform::dac_from_8bit(colours[i].r), platform::dac_from_8bit(colours[i].g),
                  platform::dac_from_8bit(colours[i].b)};
    return pal;
}

// The picture over black (the screen has no transparency), mapped onto the given palette.
formats::IndexedImage map_onto_palette(const FbkEncodeArgs& a, const PngImage& png, Dither dither) {
    const PaletteArg arg = parse_palette_arg(a.palette);
    // An empty --entries lets every entry be used.
    const EntrySet usable = a.entries.empty() ? all_entries() : parse_entries(a.entries);
    const formats::Palette pal = load_target_palette(arg);
    PngImage flat = to_rgba(png);
    for (size_t i = 0; i < flat.pixels.size(); i += 4) {
        for (size_t c = 0; c < 3; c++)
            flat.pixels[i + c] = uint8_t((flat.pixels[i + c] * flat.pixels[i + 3] + 127) / 255);
        flat.pixels[i + 3] = 255;
    }
    // Only a palette PNG whose colours are all opaque is mapped as read. A true-colour PNG is
    // always flattened, even when every pixel is opaque.
    const bool was_opaque = png.indexed ? std::all_of(png.palette.begin(), png.palette.end(),
                                                      [](const Rgba& c) { return c.a == 255; })
                                        : false;
    Mapped m = map_to_palette(was_opaque ? png : flat, pal, usable, dither);
    // Clearing the opacity mask makes every pixel count as drawn, since the screen has no
    // transparency.
    m.image.opaque.clear();
    std::printf("%s: mapped onto %s palette %zu (entries %s%s%s): %d entries used, error %.1f dB\n",
                a.in.c_str(), arg.path.c_str(), arg.number, describe_entries(usable).c_str(),
                dither == Dither::none ? "" : ", dithered: ",
                dither == Dither::none ? "" : dither_name(dither), m.entries_used, psnr_db(m.mse));
    return m.image;
}

void fbk_encode(const FbkEncodeArgs& a) {
    // Only the file part of FILE.PAL[:N] is an input, so the output checks compare against the
    // path without :N.
    const std::string palette_in = a.palette.empty() ? "" : parse_palette_arg(a.palette).path;
    check_not_an_input(a.out, {a.in, palette_in});
    if (!a.palette_out.empty()) check_not_an_input(a.palette_out, {a.in, palette_in});
    // --out and --palette-out must name different files.
    check_distinct_outputs({a.out, a.palette_out});
    if (!a.palette.empty() && !a.palette_out.empty())
        throw UsageError(
            "--palette and --palette-out do not go together: with --palette the "
            "picture is drawn in a palette that exists already");
    if (a.palette.empty() && !a.entries.empty()) throw UsageError("--entries needs --palette");
    const Fit fit = parse_fit(a.fit);
    // Drawn in a given palette, a picture is not dithered unless asked; reduced to its own
    // 256 colours, it is (as the quantizer does best).
    const Dither dither = a.dither_given      ? parse_dither(a.dither)
                          : a.palette.empty() ? Dither::diffusion
                                              : Dither::none;
    const PngImage read = read_picture(a.in);
    const Fitted fitted = fit_to_screen(read, fit);
    // fit_to_screen applies --fit. A note, when it returns one, is printed with the input's name.
    if (!fitted.note.empty()) std::printf("%s: %s\n", a.in.c_str(), fitted.note.c_str());
    const PngImage& png = fitted.image;
    formats::IndexedImage picture;
    formats::Palette pal{};
    if (!a.palette.empty()) {
        picture = map_onto_palette(a, png, dither);
    } else if (png.indexed) {
        picture = png.to_indexed();
        picture.opaque.clear();  // a full-screen picture has no transparency
        pal = dac_palette(png.palette);
    } else {
        // No transparency on the screen: what is see-through is shown over black.
        PngImage flat = png;
        for (size_t i = 0; i < flat.pixels.size(); i += 4) {
            for (size_t c = 0; c < 3; c++)
                flat.pixels[i + c] = uint8_t((flat.pixels[i + c] * flat.pixels[i + 3] + 127) / 255);
            flat.pixels[i + 3] = 255;
        }
        // Diffusion strength is 1.0 only for diffusion dithering; otherwise the quantizer runs
        // without it. For ordered dithering, the flattened picture is then redrawn on the
        // quantized palette, already cut to 6 bits, with the fixed pattern.
        const Quantized q = quantize_256(flat, 2, dither == Dither::diffusion ? 1.0f : 0.0f);
        pal = dac_palette(q.palette);
        if (dither == Dither::ordered)
            picture = map_to_palette(flat, pal, all_entries(), Dither::ordered).image;
        else
            picture = q.image;
        // The error as the adapter shows it, after the palette's cut to 6 bits.
        const double mse = colour_mse(flat, picture, palette_to_png(pal));
        std::printf(
            "%s: true colour reduced to %zu colours (dither: %s); mean square error %.2f per "
            "component, %.1f dB\n",
            a.in.c_str(), q.palette.size(), dither_name(dither), mse, psnr_db(mse));
        // Without --palette-out, the colours chosen here are lost, because the FBK stores only
        // indices.
        if (a.palette_out.empty())
            warn(a.in,
                 "the picture's colours are only in its palette; give --palette-out to "
                 "keep them");
    }
    const std::vector<uint8_t> file = formats::encode_fbk(picture);
    formats::write_file(a.out, file);
    if (!a.palette_out.empty())
        formats::write_file(a.palette_out, formats::encode_palettes(std::span(&pal, 1)));
}

}  // namespace

void register_fbk(CLI::App& app, int& result) {
    auto* fbk = app.add_subcommand("fbk", "Convert FBK pictures (320 x 200, run-length coded)");
    // Exactly one of decode or encode must be given.
    fbk->require_subcommand(1);

    auto dec_args = std::make_shared<FbkDecodeArgs>();
    auto* dec = fbk->add_subcommand("decode", "FBK picture to an indexed PNG");
    dec->add_option("IN.FBK", dec_args->in, "the picture")->required();
    dec->add_option("OUT.png", dec_args->out, "the PNG to write")->required();
    dec->add_option("--palette", dec_args->palette,
                    "FILE.PAL[:N]: palette N (default 0) of a palette file; without it a grey "
                    "ramp (index i = grey i)");
    dec->footer("Example: veskakit fbk decode END1.FBK --palette END4.PAL:0 end1.png");
    dec->callback([dec_args, &result] { result = run_command([&] { fbk_decode(*dec_args); }); });

    auto enc_args = std::make_shared<FbkEncodeArgs>();
    auto* enc = fbk->add_subcommand(
        "encode", "A picture (PNG, JPEG, WebP, BMP, GIF; any size) to an FBK picture");
    enc->add_option("IN", enc_args->in,
                    "the picture: a palette PNG of 320 x 200 keeps its indices; anything else "
                    "is reduced to 256 colours (or drawn in --palette)")
        ->required();
    enc->add_option("OUT.FBK", enc_args->out, "the picture file to write")->required();
    enc->add_option("--palette-out", enc_args->palette_out,
                    "also write the picture's palette as a palette file (components v * 63 / "
                    "255, rounded)");
    enc->add_option("--palette", enc_args->palette,
                    "FILE.PAL[:N]: draw the picture in palette N (default 0) of an existing "
                    "palette file, each pixel on the closest colour; prints the error in dB");
    enc->add_option("--fit", enc_args->fit,
                    "a picture that is not 320 x 200, for the 4:3 screen (pixels 5:6): stretch "
                    "(fill, shape changes), contain (whole, on black bars; the default) or "
                    "cover (fill, edges cut); resampled with a Lanczos filter");
    auto* dither = enc->add_option("--dither", enc_args->dither,
                                   "none, diffusion (Floyd-Steinberg; --dither alone) or ordered "
                                   "(a fixed 8 x 8 pattern). Default: none with --palette, "
                                   "diffusion without")
                       ->expected(0, 1);
    enc->add_option(
        "--entries", enc_args->entries,
        "with --palette: the entries the picture may use, e.g. 16-255 or 16-127,200-255 "
        "(default all)");
    enc->footer(
        "The error is the peak signal-to-noise ratio in dB: above 30 is close, 99 exact.\n"
        "Example: veskakit fbk encode sunrise.png END2.FBK --palette-out END4.PAL\n"
        "Example: veskakit fbk encode photo.jpg END1.FBK --palette END4.PAL:0 --fit cover "
        "--dither ordered");
    enc->callback([enc_args, dither, &result] {
        // dither_given comes from the count, so --dither alone counts as given and its empty value
        // goes to parse_dither. The default chosen in fbk_encode applies only when the option is
        // absent.
        enc_args->dither_given = dither->count() > 0;
        result = run_command([&] { fbk_encode(*enc_args); });
    });
}

}  // namespace tools
