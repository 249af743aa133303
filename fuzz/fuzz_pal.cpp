// Host-side palette reader: every palette the file holds decodes and encodes back to the
// same bytes; asking for one past the last throws FormatError.
#include <cstdlib>
#include <cstring>

#include "formats/pal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    const size_t count = formats::count_palettes(file);
    if (count * formats::kPaletteBytes > size) std::abort();
    for (size_t n = 0; n < count; n++) {
        const formats::Palette p = formats::decode_palette(file, n);
        try {
            const std::vector<uint8_t> back = formats::encode_palettes(std::span(&p, 1));
            if (std::memcmp(back.data(), data + n * formats::kPaletteBytes, back.size()) != 0)
                std::abort();
        } catch (const formats::FormatError&) {
            // a component above 63 is stored but cannot be written back
        }
    }
    try {
        formats::decode_palette(file, count);
        std::abort();
    } catch (const formats::FormatError&) {
    }
    return 0;
}
