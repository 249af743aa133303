/*
 * Reads and writes PNG files with libpng and reduces RGBA pictures to 256 colours with
 * libimagequant. read_png checks the signature and leaves the libpng work to read_png_rows. A
 * palette file keeps one index byte per pixel plus its palette with tRNS alpha; any other file is
 * expanded to 8-bit RGBA. libpng reports errors by longjmp, so each libpng helper sets its jump
 * point only after every C++ object it uses exists. The reason is written into a PngErrorSink,
 * which the calling C++ code turns into a FormatError. write_png_indexed checks the image and
 * palette, builds PLTE, tRNS and row pointers, and writes through files::OutputFile. quantize_256
 * remaps through libimagequant and scores the result with colour_mse.
 */
#include "tools/png_io.h"

#include <libimagequant.h>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "files/output_file.h"
#include "tools/commands/cli.h"

namespace tools {

namespace {

using formats::FormatError;

// libpng reports errors through longjmp; the message is kept here for the exception
// thrown once control is back in C++ code.
struct PngErrorSink {
    // Starts empty; on_png_error copies at most 255 characters of libpng's message, truncating
    // longer ones.
    char message[256] = "";
};

// libpng's error callback must not return: png_longjmp jumps back to the setjmp in read_png_rows
// or write_png_rows. The sink is the error pointer given when the struct was created.
void on_png_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped; they neither print nor stop the read or write.
void on_png_warning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The libpng part of read_png. Every C++ object it touches exists before setjmp, so
// the longjmp of an error skips no destructor.
bool read_png_rows(std::FILE* fp, PngImage& out, std::vector<png_bytep>& rows, PngErrorSink& sink) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Either allocation failing is reported through the sink, just like a libpng error, so the
    // caller builds one kind of message.
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    // A nonzero return means on_png_error jumped back. The structs are destroyed here, while `out`
    // and `rows` belong to the caller and are freed by their own destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    const int color_type = png_get_color_type(png, info);
    out.width = int(png_get_image_width(png, info));
    out.height = int(png_get_image_height(png, info));
    out.indexed = color_type == PNG_COLOR_TYPE_PALETTE;
    if (out.indexed) {
        png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
        png_colorp plte = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &plte, &count);
        png_bytep trans = nullptr;
        int trans_count = 0;
        // Without tRNS, trans_count stays 0, so every entry gets alpha 255; entries past
        // trans_count are also opaque.
        if (png_get_valid(png, info, PNG_INFO_tRNS))
            png_get_tRNS(png, info, &trans, &trans_count, nullptr);
        out.palette.resize(size_t(count));
        for (int i = 0; i < count; i++)
            out.palette[size_t(i)] = {plte[i].red, plte[i].green, plte[i].blue,
                                      uint8_t(i < trans_count ? trans[i] : 255)};
    } else {
        png_set_expand(png);  // low bit depths and tRNS to full channels
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        // Adds an opaque alpha byte where the file has none, so every pixel ends up as exactly 4
        // bytes.
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    // Lets png_read_image merge interlaced passes into full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const size_t expected = size_t(out.width) * (out.indexed ? 1 : 4);
    // After the transforms a row must be width bytes (indexed) or width * 4 bytes (RGBA), e.g. 400
    // for a 100-wide RGBA picture. Any other layout would not fit out.pixels, so png_error aborts
    // through the longjmp path.
    if (stride != expected) png_error(png, "unexpected row layout after conversion");
    out.pixels.resize(stride * size_t(out.height));
    rows.resize(size_t(out.height));
    // Row pointers point straight into out.pixels, top to bottom, so png_read_image fills the
    // buffer in place.
    for (size_t y = 0; y < rows.size(); y++) rows[y] = out.pixels.data() + y * stride;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool write_png_rows(std::FILE* fp, int width, int height, const std::vector<png_color>& plte,
                    const std::vector<png_byte>& trans, const std::vector<png_bytep>& rows,
                    PngErrorSink& sink) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        std::snprintf(sink.message, sizeof sink.message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, plte.data(), int(plte.size()));
    if (!trans.empty()) png_set_tRNS(png, info, trans.data(), int(trans.size()), nullptr);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

formats::IndexedImage PngImage::to_indexed() const {
    if (!indexed) throw FormatError("not a palette PNG");
    formats::IndexedImage image(width, height);
    image.pixels = pixels;
    bool any_transparent = false;
    // A mask of 1 (opaque) per pixel; it is attached only when some pixel's palette alpha is below
    // 128. Indices beyond the palette stay opaque.
    std::vector<uint8_t> opaque(pixels.size(), 1);
    for (size_t i = 0; i < pixels.size(); i++) {
        if (pixels[i] < palette.size() && palette[pixels[i]].a < 128) {
            opaque[i] = 0;
            any_transparent = true;
        }
    }
    if (any_transparent) image.opaque = std::move(opaque);
    return image;
}

PngImage read_png(const std::string& path) {
    FilePtr fp(std::fopen(path.c_str(), "rb"));
    if (!fp) throw FormatError(path + ": cannot open: " + std::strerror(errno));
    png_byte signature[8] = {};
    // png_sig_cmp returns 0 when the 8 bytes match the PNG signature.
    if (std::fread(signature, 1, 8, fp.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        // Say what it is when it is a kind a person may give by mistake.
        std::vector<uint8_t> head(4096);
        // Rereads up to 4096 bytes from the start so that foreign_kind can name what the file is.
        std::rewind(fp.get());
        head.resize(std::fread(head.data(), 1, head.size(), fp.get()));
        const std::string kind = foreign_kind(head);
        throw FormatError(path + ": not a PNG picture" + (kind.empty() ? "" : ": it is " + kind));
    }
    // Rewinds so that libpng reads the signature itself, as no bytes are marked as already read.
    std::rewind(fp.get());
    PngImage out;
    // Declared here, before read_png_rows calls setjmp, so a longjmp skips no destructor of these
    // objects.
    std::vector<png_bytep> rows;
    PngErrorSink sink;
    if (!read_png_rows(fp.get(), out, rows, sink))
        throw FormatError(path + ": cannot read: damaged PNG: " + sink.message);
    return out;
}

void write_png_indexed(const std::string& path, const formats::IndexedImage& image,
                       std::span<const Rgba> palette) {
    formats::check_shape(image);
    if (image.width < 1 || image.height < 1)
        throw FormatError(path + ": an image of " + std::to_string(image.width) + " x " +
                          std::to_string(image.height) + " pixels cannot be written");
    // A PLTE chunk holds 1 to 256 entries.
    if (palette.empty() || palette.size() > 256)
        throw FormatError(path + ": a palette of " + std::to_string(palette.size()) +
                          " entries (1..256 are possible)");
    // Every index must name a palette entry, so the written file never refers to a missing colour.
    for (const uint8_t p : image.pixels)
        if (p >= palette.size())
            throw FormatError(path + ": pixel index " + std::to_string(p) +
                              " is beyond the palette of " + std::to_string(palette.size()));
    std::vector<png_color> plte;
    std::vector<png_byte> trans;
    for (size_t i = 0; i < palette.size(); i++) {
        plte.push_back({palette[i].r, palette[i].g, palette[i].b});
        // tRNS covers a prefix of the palette, so it grows up to the last entry that is not fully
        // opaque. For alphas [255, 128, 255], trans becomes [255, 128] and the third entry stays
        // opaque.
        if (palette[i].a != 255) trans.resize(i + 1, 255);
    }
    for (size_t i = 0; i < trans.size(); i++) trans[i] = palette[i].a;
    std::vector<png_bytep> rows(size_t(image.height));
    for (size_t y = 0; y < rows.size(); y++)
        rows[y] = const_cast<png_bytep>(image.pixels.data() + y * size_t(image.width));

    files::OutputFile out;
    if (!out.open(path)) throw FormatError(out.error());
    PngErrorSink sink;
    // Cleared so that a nonzero errno after the write comes from this write.
    errno = 0;
    if (!write_png_rows(out.stream(), image.width, image.height, plte, trans, rows, sink)) {
        // A failed write leaves errno (no space, too large); else libpng's reason.
        out.fail(errno ? std::strerror(errno) : sink.message);
        throw FormatError(out.error());
    }
    // The file is committed only after libpng has finished writing without error.
    if (!out.commit()) throw FormatError(out.error());
}

Quantized quantize_256(const PngImage& rgba, int ignored_low_bits, float dithering) {
    if (rgba.indexed) throw FormatError("quantize_256 takes an RGBA picture");
    struct LiqDeleter {
        void operator()(liq_attr* p) const { liq_attr_destroy(p); }
        void operator()(liq_image* p) const { liq_image_destroy(p); }
        void operator()(liq_result* p) const { liq_result_destroy(p); }
    };
    std::unique_ptr<liq_attr, LiqDeleter> attr(liq_attr_create());
    // Caps the palette at 256 entries and makes the colours ignore ignored_low_bits of each
    // component.
    if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK ||
        liq_set_min_posterization(attr.get(), ignored_low_bits) != LIQ_OK)
        throw FormatError("cannot set up colour quantization");
    std::unique_ptr<liq_image, LiqDeleter> img(
        liq_image_create_rgba(attr.get(), rgba.pixels.data(), rgba.width, rgba.height, 0));
    if (!img) throw FormatError("cannot quantize a picture of this size");
    liq_result* raw = nullptr;
    if (liq_image_quantize(img.get(), attr.get(), &raw) != LIQ_OK)
        throw FormatError("colour quantization failed");
    std::unique_ptr<liq_result, LiqDeleter> result(raw);
    // Set on the result before remapping, which is where dithering is applied.
    liq_set_dithering_level(result.get(), dithering);

    Quantized q;
    q.image = formats::IndexedImage(rgba.width, rgba.height);
    // The remapped indices are written straight into the image's pixel buffer.
    if (liq_write_remapped_image(result.get(), img.get(), q.image.pixels.data(),
                                 q.image.pixels.size()) != LIQ_OK)
        throw FormatError("colour remapping failed");
    const liq_palette* pal = liq_get_palette(result.get());
    // Copies every palette entry, alpha included.
    for (unsigned i = 0; i < pal->count; i++)
        q.palette.push_back(
            {pal->entries[i].r, pal->entries[i].g, pal->entries[i].b, pal->entries[i].a});
    q.mse = colour_mse(rgba, q.image, q.palette);
    return q;
}

// Averages the squared difference over R, G and B of every pixel, ignoring alpha. An index beyond
// the palette is compared as black. For a pixel (10, 20, 30) shown as (12, 20, 27), the error is
// (4 + 0 + 9) / 3 ≈ 4.33.
double colour_mse(const PngImage& rgba, const formats::IndexedImage& indexed,
                  std::span<const Rgba> palette) {
    const size_t n = indexed.pixels.size();
    // The RGBA picture must hold exactly 4 bytes for each indexed pixel.
    if (rgba.indexed || rgba.pixels.size() != n * 4) throw FormatError("pictures differ in size");
    // An empty picture gives 0 rather than dividing by zero.
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        const uint8_t idx = indexed.pixels[i];
        const Rgba c = idx < palette.size() ? palette[idx] : Rgba{};
        const uint8_t* s = &rgba.pixels[i * 4];
        for (const auto& [a, b] : {std::pair{s[0], c.r}, {s[1], c.g}, {s[2], c.b}}) {
            const double d = double(a) - double(b);
            sum += d * d;
        }
    }
    return sum / double(n * 3);
}

}  // namespace tools
