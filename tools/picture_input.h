// Pictures in for the converters (fbk encode, fx4 pack, pal build): any common format at
// any size, brought to the screen when it is a full-screen picture.
//
// PNG files are read by libpng (a palette PNG keeps its indices, so a picture drawn in
// the game's palette converts without a colour changing); JPEG, WebP, BMP, GIF and the
// rest by FFmpeg's codec libraries, as RGBA. The screen is 320 x 200 pixels shown at 4:3,
// each pixel 5:6 (1.2 times taller than wide); a picture of another size is resized for
// that screen, as --fit says:
//
//   stretch  the whole picture fills the screen, whatever its shape
//   contain  the whole picture, its shape kept, on black bars (the default)
//   cover    the screen filled, the shape kept, the picture's overflowing edges cut
//
//     tools::PngImage in = tools::read_picture("photo.jpg");
//     tools::Fitted f = tools::fit_to_screen(in, tools::Fit::cover);
//     std::printf("%s\n", f.note.c_str());   // "1920 x 1080 to 320 x 200 (cover: ...)"
#pragma once

#include <string>

#include "tools/palette_map.h"
#include "tools/png_io.h"

namespace tools {

enum class Fit { stretch, contain, cover };

// "stretch", "contain", "cover"; throws UsageError naming the option otherwise.
Fit parse_fit(const std::string& text);
// "none", "diffusion", "ordered" ("" means diffusion: the option given alone).
Dither parse_dither(const std::string& text);
const char* dither_name(Dither d);

// The picture, whatever its format. Throws FormatError naming the file.
PngImage read_picture(const std::string& path);

struct Fitted {
    PngImage image;    // 320 x 200; RGBA over black unless the picture was 320 x 200 already
    std::string note;  // what was done, empty when nothing was
};
// A full-screen picture: one of 320 x 200 is taken as it is (screen pixels already);
// any other size is shown over black (the screen has no transparency) and resampled
// with a Lanczos filter as `fit` says.
Fitted fit_to_screen(const PngImage& picture, Fit fit);

}  // namespace tools
