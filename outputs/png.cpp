#include "outputs/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output_file.h"
#include "platform/machine.h"
#include "outputs/text_font.h"

namespace platform {

namespace {

// libpng's messages are kept, never printed: the caller says what failed, in one line.
struct PngMessages {
    std::string error;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* m = static_cast<PngMessages*>(png_get_error_ptr(png));
    if (m && m->error.empty()) m->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb,
                   std::string* error) {
    files::OutputFile out;
    if (!out.open(path)) {
        if (error) *error = out.reason();
        return false;
    }
    PngMessages messages;
    errno = 0;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, &on_png_error, &on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // A failed write leaves errno (no space, too large); else libpng's own reason.
        out.fail(errno                     ? std::strerror(errno)
                 : messages.error.empty() ? "the PNG writer failed"
                                          : messages.error);
        if (error) *error = out.reason();
        return false;
    }
    png_init_io(png, out.stream());
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; y++)
        png_write_row(png, const_cast<png_bytep>(rgb + size_t(y) * size_t(width) * 3));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (out.commit()) return true;
    if (error) *error = out.reason();
    return false;
}

std::vector<uint8_t> frame_to_rgb(const Frame& f) {
    std::vector<uint8_t> rgb(320 * 200 * 3, 0);
    if (f.mode == 0x13) {
        for (int i = 0; i < 64000; i++) {
            const uint8_t* c = f.dac + f.pixels[i] * 3;
            rgb[i * 3] = dac_to_8bit(c[0]);
            rgb[i * 3 + 1] = dac_to_8bit(c[1]);
            rgb[i * 3 + 2] = dac_to_8bit(c[2]);
        }
        return rgb;
    }
    // Text mode: 80 x 25 cells of 4 x 8 pixels, light grey on black.
    for (int row = 0; row < 25; row++) {
        for (int col = 0; col < 80; col++) {
            const unsigned char ch = static_cast<unsigned char>(f.text[row * 80 + col]);
            for (int y = 0; y < 8; y++) {
                const uint8_t bits = text_glyph_4x8(ch, y);
                for (int x = 0; x < 4; x++) {
                    if (!(bits & (0x8 >> x))) continue;
                    const size_t o = (size_t(row * 8 + y) * 320 + size_t(col * 4 + x)) * 3;
                    rgb[o] = rgb[o + 1] = rgb[o + 2] = 170;
                }
            }
        }
    }
    return rgb;
}

}  // namespace platform
