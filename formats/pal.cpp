/*
 * Packs palettes into and out of files of back-to-back palettes, each entry stored as red, green,
 * blue bytes. decode_palette refuses a palette the file does not hold whole, while
 * decode_palette_as_loaded never throws, reading missing bytes as 255 and counting them.
 */
#include "formats/pal.h"

#include <string>

namespace formats {

std::vector<uint8_t> encode_palettes(std::span<const Palette> palettes) {
    std::vector<uint8_t> out;
    out.reserve(palettes.size() * kPaletteBytes);
    for (size_t p = 0; p < palettes.size(); p++) {
        for (size_t i = 0; i < 256; i++) {
            const Rgb& c = palettes[p][i];
            for (const uint8_t v : {c.r, c.g, c.b}) {
                if (v > 63)
                    throw FormatError("palette " + std::to_string(p) + ", entry " +
                                      std::to_string(i) + ": component " + std::to_string(v) +
                                      " is above 63");
                out.push_back(v);
            }
        }
    }
    return out;
}

size_t count_palettes(std::span<const uint8_t> file) {
    // A trailing partial palette is not counted: a 1,600-byte file holds 2 palettes of 768 bytes.
    return file.size() / kPaletteBytes;
}

Palette decode_palette(std::span<const uint8_t> file, size_t n) {
    // An empty file holds no palette, so even n = 0 throws.
    if (n >= count_palettes(file))
        throw FormatError("no palette " + std::to_string(n) + ": the file is " +
                          std::to_string(file.size()) + " bytes and holds " +
                          std::to_string(count_palettes(file)) + " whole palette(s) of 768 bytes");
    Palette pal;
    const uint8_t* p = file.data() + n * kPaletteBytes;
    for (auto& c : pal) {
        c = {p[0], p[1], p[2]};
        p += 3;
    }
    return pal;
}

Palette decode_palette_as_loaded(std::span<const uint8_t> file, size_t n, size_t& missing) {
    Palette pal;
    missing = 0;
    size_t pos = n * kPaletteBytes;
    const auto next = [&] {
        if (pos < file.size()) return file[pos++];
        // When n lies wholly past the end, every component is missing and reads as 255;
        // encode_palettes refuses such a palette, as 255 is above 63.
        missing++;
        return uint8_t(255);
    };
    for (auto& c : pal) {
        c.r = next();
        c.g = next();
        c.b = next();
    }
    return pal;
}

}  // namespace formats
