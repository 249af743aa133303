/*
 * Reads a picture file of any common format into a PngImage and fits it to the 320 x 200 screen.
 * read_picture probes the file's head to refuse known kinds of non-picture by name. It then sends
 * files with the PNG signature to read_png, which keeps palette indices, and everything else to
 * picture::decode_image as RGBA. fit_to_screen passes a 320 x 200 picture through untouched; any
 * other size is flattened over black and then stretched, letterboxed or cropped. Sizes are worked
 * out in shown units (320 wide, 240 tall) so that the 1.2 pixel aspect is kept, and a note
 * describes what was done.
 */
#include "tools/picture_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "formats/fbk.h"
#include "tools/commands/cli.h"
#include "tools/palette_map.h"
#include "tools/picture/image_decode.h"

namespace tools {

namespace {

constexpr int kScreenW = formats::kFbkWidth, kScreenH = formats::kFbkHeight;
// The screen's height in units of a pixel's width: 200 rows of pixels 1.2 times taller
// than wide make the 4:3 picture 320 x 240.
constexpr double kShownH = kScreenH * 1.2;

// True only when 8 bytes could be read and they equal the PNG signature. A shorter or unreadable
// file gives false and goes to the FFmpeg path.
bool is_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char sig[8] = {};
    in.read(sig, 8);
    return in.gcount() == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// RGBA with every pixel over black and opaque.
picture::Rgba8Image over_black(const PngImage& png) {
    const PngImage rgba = to_rgba(png);
    picture::Rgba8Image out{rgba.width, rgba.height, rgba.pixels};
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; c++)
            out.rgba[i + c] = uint8_t((out.rgba[i + c] * out.rgba[i + 3] + 127) / 255);
        out.rgba[i + 3] = 255;
    }
    return out;
}

// Copies w * 4 bytes per row from column x0 of row y0 + y. The rectangle must lie inside `in`,
// which fit_to_screen's clamps and centring ensure.
picture::Rgba8Image crop(const picture::Rgba8Image& in, int x0, int y0, int w, int h) {
    picture::Rgba8Image out{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int y = 0; y < h; y++)
        std::memcpy(&out.rgba[size_t(y) * size_t(w) * 4],
                    &in.rgba[(size_t(y0 + y) * size_t(in.width) + size_t(x0)) * 4], size_t(w) * 4);
    return out;
}

}  // namespace

Fit parse_fit(const std::string& text) {
    if (text == "stretch") return Fit::stretch;
    if (text == "contain") return Fit::contain;
    if (text == "cover") return Fit::cover;
    throw UsageError("--fit " + text + ": expected stretch, contain or cover");
}

Dither parse_dither(const std::string& text) {
    // An empty value is the option given alone and means diffusion.
    if (text.empty() || text == "diffusion") return Dither::diffusion;
    if (text == "none") return Dither::none;
    if (text == "ordered") return Dither::ordered;
    throw UsageError("--dither " + text +
                     ": expected none, diffusion or ordered (--dither alone means diffusion; "
                     "before file names write --dither=diffusion)");
}

const char* dither_name(Dither d) {
    return d == Dither::none ? "none" : d == Dither::diffusion ? "diffusion" : "ordered";
}

PngImage read_picture(const std::string& path) {
    {
        std::ifstream probe(path, std::ios::binary);
        // errno still holds the reason the stream failed to open.
        if (!probe) throw formats::FormatError(path + ": cannot open: " + std::strerror(errno));
        // A known kind of file that is no picture is named as what it is.
        std::vector<uint8_t> head(64);
        probe.read(reinterpret_cast<char*>(head.data()), std::streamsize(head.size()));
        // The head is shrunk to the bytes actually read, so a short file is not padded with zeros
        // before foreign_kind sees it.
        head.resize(size_t(probe.gcount()));
        const std::string kind = foreign_kind(head);
        // A recognised kind is refused unless its name contains "picture"; those kinds are left to
        // the decoders.
        if (!kind.empty() && kind.find("picture") == std::string::npos)
            throw formats::FormatError(path + ": not a picture: it is " + kind);
    }
    // PNG goes through libpng so that a palette picture keeps its indices.
    if (is_png(path)) return read_png(path);
    picture::Rgba8Image img;
    std::string error;
    if (!picture::decode_image(path, img, error))
        throw formats::FormatError(path + ": cannot read: " + error);
    PngImage out;
    out.width = img.width;
    out.height = img.height;
    // The decoded RGBA is moved in; `indexed` stays false.
    out.pixels = std::move(img.rgba);
    return out;
}

Fitted fit_to_screen(const PngImage& png, Fit fit) {
    Fitted f;
    // Taken as screen pixels already: copied as read, indexed or not, with an empty note.
    if (png.width == kScreenW && png.height == kScreenH) {
        f.image = png;
        return f;
    }
    const picture::Rgba8Image src = over_black(png);
    const double w = src.width, h = src.height;
    char note[200];
    picture::Rgba8Image out;
    if (fit == Fit::stretch) {
        out = picture::resize_rgba(src, kScreenW, kScreenH);
        std::snprintf(note, sizeof note, "%d x %d stretched to 320 x 200 (its shape changes)",
                      png.width, png.height);
    } else if (fit == Fit::contain) {
        // The smaller scale makes the whole picture fit in 320 x 240 shown units; dividing by 1.2
        // turns shown height back into rows. For 1920 x 1080, s = min(0.1667, 0.2222) = 0.1667, so
        // pw = 320 and ph = lround(150) = 150.
        const double s = std::min(kScreenW / w, kShownH / h);
        const int pw = std::clamp(int(std::lround(w * s)), 1, kScreenW);
        const int ph = std::clamp(int(std::lround(h * s / 1.2)), 1, kScreenH);
        const picture::Rgba8Image scaled = picture::resize_rgba(src, pw, ph);
        out = {kScreenW, kScreenH, std::vector<uint8_t>(size_t(kScreenW) * kScreenH * 4, 0)};
        for (size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
        // Centres the scaled picture; for ph = 150, y0 = 25 and the note reports bars above and
        // below.
        const int x0 = (kScreenW - pw) / 2, y0 = (kScreenH - ph) / 2;
        for (int y = 0; y < ph; y++)
            std::memcpy(&out.rgba[(size_t(y0 + y) * kScreenW + size_t(x0)) * 4],
                        &scaled.rgba[size_t(y) * size_t(pw) * 4], size_t(pw) * 4);
        std::snprintf(note, sizeof note, "%d x %d fitted into 320 x 200 as %d x %d on black%s",
                      png.width, png.height, pw, ph,
                      pw < kScreenW   ? " (bars left and right)"
                      : ph < kScreenH ? " (bars above and below)"
                                      : "");
    } else {
        // The larger scale fills the screen; cw x ch is the source part that maps to 320 x 240
        // shown. For 1920 x 1080, s = 0.2222, giving cw = 1440 and ch = 1080, so the middle is cut
        // from x = 240 and resized to 320 x 200.
        const double s = std::max(kScreenW / w, kShownH / h);
        const int cw = std::clamp(int(std::lround(kScreenW / s)), 1, src.width);
        const int ch = std::clamp(int(std::lround(kShownH / s)), 1, src.height);
        out = picture::resize_rgba(crop(src, (src.width - cw) / 2, (src.height - ch) / 2, cw, ch),
                                   kScreenW, kScreenH);
        // Nothing was cut when the picture is already 4:3: for 640 x 480, s = 0.5 gives cw = 640
        // and ch = 480.
        if (cw == src.width && ch == src.height)
            std::snprintf(note, sizeof note, "%d x %d scaled to fill 320 x 200 (already 4:3)",
                          png.width, png.height);
        else
            std::snprintf(note, sizeof note, "%d x %d cut to its middle %d x %d to fill 320 x 200",
                          png.width, png.height, cw, ch);
    }
    f.image.width = kScreenW;
    f.image.height = kScreenH;
    f.image.pixels = std::move(out.rgba);
    f.note = note;
    return f;
}

}  // namespace tools
