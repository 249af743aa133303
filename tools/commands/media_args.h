// Shared pieces of the media converter commands (fbk, fx4, pal): palette arguments,
// file errors that name the file, and the mapping of failures to exit statuses.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/image.h"
#include "formats/pal.h"
#include "tools/commands/cli.h"
#include "tools/png_io.h"

namespace tools {

// "FILE.PAL" or "FILE.PAL:N" (palette N of the file, 0 when not given).
struct PaletteArg {
    std::string path;
    size_t number = 0;
};
PaletteArg parse_palette_arg(const std::string& text);

// Palette N of a palette file as the program reads it: bytes past the end read as 255,
// with a warning. Errors name the file.
formats::Palette load_palette(const PaletteArg& arg);

// Palette N of a palette file to draw new pictures in: the whole palette must be there.
formats::Palette load_target_palette(const PaletteArg& arg);

// The 6-bit palette as 256 opaque 8-bit PNG colours.
std::vector<Rgba> palette_to_png(const formats::Palette& palette);
// The palette a decoded picture is shown with: the file's, or a grey ramp
// (entry i = grey i) when none is given.
std::vector<Rgba> png_palette_for(const std::optional<PaletteArg>& arg);

// Runs f, rethrowing a FormatError with "path: " in front of its message.
template <class F>
auto about_file(const std::string& path, F f) -> decltype(f()) {
    try {
        return f();
    } catch (const formats::FormatError& e) {
        throw formats::FormatError(path + ": " + e.what());
    }
}

}  // namespace tools
