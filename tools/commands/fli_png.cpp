/*
 * Converts a FLI frame to and from an 8-bit palette PNG through libpng. A frame is 320 x 200
 * palette indexes plus a palette of 256 RGB triples in 6-bit DAC values. Both functions hold the
 * stream in a File handle, which closes it on every return. libpng errors go to on_png_error,
 * which stores the message in the caller's `message` string and longjmps back to the caller's
 * setjmp; the function then frees the libpng structs and returns false with "path: message". Pixel
 * indexes are copied byte for byte, while colours are scaled up with platform::dac_to_8bit when
 * writing and back down with to_dac when reading.
 */
#include "tools/commands/fli_png.h"

#include <png.h>

#include <cstdio>
#include <memory>

#include "platform/png.h"

namespace tools {

namespace {

// Deleter for File: the stream is closed when the handle leaves scope, so each early return and
// each longjmp landing below still closes the file.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors by longjmp; its message is kept for ours.
void on_png_error(png_structp png, png_const_charp message) {
    // The error pointer is the `message` string each caller passes to png_create_*_struct, so the
    // setjmp branch can put the text after the path.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text) *text = message;
    png_longjmp(png, 1);
}
// Warnings are dropped, so libpng prints nothing of its own.
void on_png_warning(png_structp, png_const_charp) {}

// 8-bit component to the DAC's 6 bits, the inverse of platform::dac_to_8bit.
uint8_t to_dac(uint8_t c) {
    // Rounds to the nearest 6-bit step: 255 gives (16065 + 127) / 255 = 63, 128 gives 8191 / 255 =
    // 32, and 0 gives 0.
    return uint8_t((unsigned(c) * 63 + 127) / 255);
}

}  // namespace

bool write_fli_png(const std::string& path, const anim::FliPicture& picture, std::string& error) {
    // Checked before fopen, so a frame of the wrong size never creates or truncates the output
    // file.
    if (picture.pixels.size() != anim::kFliFrameBytes) {
        error = "a frame holds 64,000 pixels";
        return false;
    }
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    std::string message;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory writing " + path;
        return false;
    }
    // From here on, any libpng error resumes at this point with a nonzero value. The file may
    // already hold part of the PNG.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = path + ": " + message;
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, anim::kFliWidth, anim::kFliHeight, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // All 256 entries are written, because palette entry i sits at palette[3i], [3i+1] and [3i+2].
    png_color colours[256];
    for (int i = 0; i < 256; i++) {
        colours[i].red = platform::dac_to_8bit(picture.palette[i * 3 + 0]);
        colours[i].green = platform::dac_to_8bit(picture.palette[i * 3 + 1]);
        colours[i].blue = platform::dac_to_8bit(picture.palette[i * 3 + 2]);
    }
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    // Row y starts y * kFliWidth bytes into the pixel buffer, and each row is kFliWidth bytes of
    // indexes.
    for (int y = 0; y < anim::kFliHeight; y++)
        png_write_row(png, picture.pixels.data() + y * anim::kFliWidth);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The File deleter ignores fclose's result, so buffered write errors are caught by this flush
    // instead.
    if (std::fflush(f.get()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool read_fli_png(const std::string& path, anim::FliPicture& picture, std::string& error) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot read " + path;
        return false;
    }
    std::string message;
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "out of memory reading " + path;
        return false;
    }
    // Everything with a destructor lives outside the setjmp's reach.
    std::vector<uint8_t> pixels(anim::kFliFrameBytes, 0);
    std::vector<png_bytep> rows(anim::kFliHeight);
    for (int y = 0; y < anim::kFliHeight; y++) rows[y] = pixels.data() + y * anim::kFliWidth;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + ": " + message;
        return false;
    }
    png_init_io(png, f.get());
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Only a palette PNG of exactly the frame size is accepted, and this is checked before any
    // transform is set.
    if (png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE || w != anim::kFliWidth ||
        h != anim::kFliHeight) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + ": an animation frame is a 320 x 200 palette PNG";
        return false;
    }
    // Depths 1, 2 and 4 pack several indexes into a byte; packing gives each index its own byte,
    // so a row is kFliWidth bytes.
    if (png_get_bit_depth(png, info) < 8) png_set_packing(png);
    png_colorp colours = nullptr;
    int count = 0;
    // count starts at 0, so if libpng returns no palette the loop below does not run and the
    // palette stays all black.
    png_get_PLTE(png, info, &colours, &count);
    picture.palette.fill(0);
    for (int i = 0; i < count && i < 256; i++) {
        picture.palette[i * 3 + 0] = to_dac(colours[i].red);
        picture.palette[i * 3 + 1] = to_dac(colours[i].green);
        picture.palette[i * 3 + 2] = to_dac(colours[i].blue);
    }
    // Applies the packing transform before the rows are read.
    png_read_update_info(png, info);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // The pixels are moved into the picture only after the whole image has been read.
    picture.pixels = std::move(pixels);
    return true;
}

}  // namespace tools
