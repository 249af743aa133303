// The frame as the adapter shows it, as RGB: apart from the PNG writer, so that what
// only looks at pictures (the scene finder) needs no image library.
#include <vector>

#include "outputs/png.h"
#include "outputs/text_font.h"
#include "platform/machine.h"

namespace platform {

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
