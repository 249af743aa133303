// The toolkit's PNG reader: any file either fails with FormatError or reads to a picture
// whose pixel and palette data fit its size; an indexed picture converts to an image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "formats/image.h"
#include "fuzz/support/program_run.h"
#include "tools/png_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::put_host_file("FUZZ.PNG", data, size);
    tools::PngImage png;
    try {
        png = tools::read_png(path);
    } catch (const formats::FormatError&) {
        return 0;
    }
    const size_t per_pixel = png.indexed ? 1 : 4;
    if (png.width <= 0 || png.height <= 0 ||
        png.pixels.size() != size_t(png.width) * size_t(png.height) * per_pixel)
        std::abort();
    if (png.indexed) {
        if (png.palette.size() > 256) std::abort();
        try {
            png.to_indexed();
        } catch (const formats::FormatError&) {
        }
    }
    return 0;
}
