// How the 320 x 200 picture is laid out on a host surface, and the window's screenshots.
//
// A CRT showed mode 0x13 on a 4:3 tube, so its pixels were 1.2 times taller than wide;
// Aspect::crt keeps that shape, Aspect::square shows the pixels square (8:5). The picture
// is the largest rectangle of that shape centred in the surface, with black bars.
//
// Sharp scaling: the picture is first enlarged by whole factors with nearest-neighbour
// sampling to at least the target size, then reduced to the target with bilinear
// filtering. Pixel edges blend over at most one target pixel, and an exact multiple is
// copied without filtering at all.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform::host {

enum class Aspect { crt, square };

struct ViewRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const ViewRect&) const = default;
};

// The picture's place in a surface of out_w x out_h pixels.
ViewRect picture_rect(int out_w, int out_h, Aspect aspect);

// Whole enlargement factors (each >= 1) for the nearest-neighbour pass into a target of
// w x h pixels.
struct Prescale {
    int kx = 1, ky = 1;
    bool exact = false;  // the target is exactly 320 kx x 200 ky: no filtering needed
};
Prescale sharp_prescale(int w, int h);

// The window's default client size: three times the picture, in the chosen aspect.
void default_window_size(Aspect aspect, int& w, int& h);

// A 1600 x 1200 RGB screenshot in the CRT's aspect: each pixel 5 wide and 6 tall.
constexpr int kScreenshotWidth = 1600, kScreenshotHeight = 1200;
std::vector<uint8_t> aspect_screenshot(const Frame& frame);

// "veska-YYYYMMDD-HHMMSS.png" in dir for local time t, or "...-2.png", "...-3.png" ...
// when a file of that name exists already (exists() says so).
std::string screenshot_path(const std::string& dir, std::time_t t,
                            const std::function<bool(const std::string&)>& exists);

}  // namespace platform::host
