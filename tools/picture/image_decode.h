// Pictures of the common formats (JPEG, PNG, WebP, BMP, GIF) as 8-bit RGBA, and a good
// resampling filter, through FFmpeg's codec libraries (libavformat, libavcodec,
// libswscale). This library is the only part of the toolkit's picture commands that sees
// those libraries; it knows nothing of palettes, pictures or sprites of the ending.
//
//     picture::Rgba8Image img;
//     std::string error;
//     if (!picture::decode_image("photo.jpg", img, error)) fail(error);
//     picture::Rgba8Image small = picture::resize_rgba(img, 320, 180);
//
// An animated file gives its first frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picture {

struct Rgba8Image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};

// Decodes the first picture of the file. False with a reason (not a picture, damaged,
// too large) in `error`.
bool decode_image(const std::string& path, Rgba8Image& out, std::string& error);

// Resamples to width x height (both 1 or more) with a Lanczos filter.
Rgba8Image resize_rgba(const Rgba8Image& in, int width, int height);

}  // namespace picture
