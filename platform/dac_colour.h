// The DAC's colour components: 6 bits (0..63) as the adapter takes them, and their 8-bit
// equivalents in pictures on the host, both rounded: v * 255 / 63 and v * 63 / 255. Every
// 6-bit value survives the trip to 8 bits and back. The window, the recorder, the PNG
// snapshots and the toolkit's converters all convert through these two.
#pragma once

#include <cstdint>

namespace platform {

// A 6-bit DAC component (bits above the sixth ignored) to 8 bits.
constexpr uint8_t dac_to_8bit(uint8_t v) {
    return uint8_t((unsigned(v & 63) * 255 + 31) / 63);
}

// An 8-bit colour component to the DAC's 6 bits.
constexpr uint8_t dac_from_8bit(uint8_t v) {
    return uint8_t((unsigned(v) * 63 + 127) / 255);
}

}  // namespace platform
