/*
 * Turns FILE.PAL or FILE.PAL:N arguments into a path and a palette number, and loads that palette.
 * load_target_palette decodes strictly and adds the path to errors. load_palette decodes as the
 * program does and warns about bytes missing past the end and components above 63. The loaded
 * palettes become RGBA PNG entries, and a grey ramp is used when no palette is given.
 */
#include "tools/commands/media_args.h"

#include <cstdio>

#include "platform/dac_colour.h"
#include "tools/commands/commands.h"

namespace tools {

PaletteArg parse_palette_arg(const std::string& text) {
    PaletteArg arg{text, 0};
    // Only the last colon splits, so "a.pal:3" gives path a.pal and number 3, and text without a
    // colon is all path, with number 0.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return arg;
    const std::string number = text.substr(colon + 1);
    // A limit of five digits keeps stoul well within range.
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("palette '" + text + "': expected FILE.PAL or FILE.PAL:N");
    arg.path = text.substr(0, colon);
    arg.number = std::stoul(number);
    if (arg.path.empty()) throw UsageError("palette '" + text + "': no file name");
    return arg;
}

formats::Palette load_target_palette(const PaletteArg& arg) {
    const std::vector<uint8_t> bytes = read_input(arg.path, "a palette file");
    // about_file ties decode failures to the file's path.
    return about_file(arg.path, [&] { return formats::decode_palette(bytes, arg.number); });
}

formats::Palette load_palette(const PaletteArg& arg) {
    const std::vector<uint8_t> bytes = read_input(arg.path, "a palette file");
    size_t missing = 0;
    const formats::Palette pal = formats::decode_palette_as_loaded(bytes, arg.number, missing);
    const std::string which = "palette " + std::to_string(arg.number);
    // Every byte missing means the palette lies wholly past the end of the file.
    if (missing == formats::kPaletteBytes) {
        warn(arg.path, which + " lies past the end of the file (" +
                           std::to_string(formats::count_palettes(bytes)) +
                           " whole palette(s)); the program reads 255 there: every entry white");
    } else if (missing) {
        // The bytes present divided by 3 give the first entry that is not whole: with 10 bytes
        // present, entries 0 to 2 are whole and white starts at entry 3.
        const size_t first = (formats::kPaletteBytes - missing) / 3;
        warn(arg.path, which + " is " + std::to_string(missing) +
                           " bytes short; the program reads 255 there: entries from " +
                           std::to_string(first) + " on are white");
    }
    int above = 0;
    for (const formats::Rgb& c : pal)
        for (const uint8_t v : {c.r, c.g, c.b}) above += v > 63;
    // The missing bytes, read as 255, are each above 63 and are subtracted, so the warning counts
    // only components the file really holds.
    if (above > int(missing))
        warn(arg.path, which + ": " + std::to_string(above - int(missing)) +
                           " component(s) above 63; the adapter keeps their low 6 bits");
    return pal;
}

std::vector<Rgba> palette_to_png(const formats::Palette& palette) {
    std::vector<Rgba> out;
    for (const formats::Rgb& c : palette)
        out.push_back({platform::dac_to_8bit(c.r), platform::dac_to_8bit(c.g),
                       platform::dac_to_8bit(c.b), 255});
    return out;
}

std::vector<Rgba> png_palette_for(const std::optional<PaletteArg>& arg) {
    if (arg) return palette_to_png(load_palette(*arg));
    std::vector<Rgba> grey;
    // Without a palette, entry i is grey level i, from 0 to 255.
    for (int i = 0; i < 256; i++) grey.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 255});
    return grey;
}

}  // namespace tools
