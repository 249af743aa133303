/*
 * Writes an 8-bit RGB image as a PNG through libpng into a files::OutputFile, which is committed
 * only after the last row has been written. A libpng error goes to on_png_error, which keeps the
 * first message in a PngMessages and long-jumps back to the setjmp in write_png_rgb; warnings are
 * dropped.
 */
#include "outputs/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/output_file.h"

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
    // Cleared so that the failure branch can tell a system error left by the failed write from a
    // failure that is libpng's own.
    errno = 0;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, &on_png_error, &on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp returns nonzero later, when a libpng call below fails and on_png_error jumps back
    // here; png and info must then still be destroyed.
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

}  // namespace platform
