// Minimal PNG output for snapshots and contact sheets (libpng).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dac_colour.h"  // dac_to_8bit

namespace platform {

// Writes an 8-bit RGB image (width x height x 3 bytes). False on failure, with the reason in
// `error` when given.
// Written whole or not at all (files::OutputFile); libpng prints nothing.
bool write_png_rgb(const std::string& path, int width, int height, const uint8_t* rgb,
                   std::string* error = nullptr);

// The frame as the adapter shows it: 320 x 200 RGB (text mode drawn from its characters).
struct Frame;
std::vector<uint8_t> frame_to_rgb(const Frame& frame);

}  // namespace platform
