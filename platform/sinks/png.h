// Minimal PNG output for snapshots and contact sheets (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Writes an 8-bit RGB image (width x height x 3 bytes). False on failure.
bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb);

// 6-bit DAC component to 8 bits: v * 255 / 63, rounded.
inline uint8_t dac_to_8bit(uint8_t v) {
    return uint8_t((unsigned(v & 63) * 255 + 31) / 63);
}

// The frame as the adapter shows it: 320 x 200 RGB (text mode drawn from its characters).
struct Frame;
std::vector<uint8_t> frame_to_rgb(const Frame& frame);

}  // namespace platform
