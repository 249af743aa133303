/*
 * Places the 320 x 200 picture in a host surface, and sizes the sharp-scaling pass, the default
 * window, the aspect-corrected screenshots and their file names. The functions share no state:
 * each one computes its result from its arguments alone.
 */
#include "host/view.h"

#include <algorithm>
#include <cstdio>

#include "outputs/png.h"

namespace platform::host {

ViewRect picture_rect(int out_w, int out_h, Aspect aspect) {
    // Aspect as a fraction: 4:3 for the CRT, 320:200 = 8:5 for square pixels.
    const int64_t ax = aspect == Aspect::crt ? 4 : 8;
    const int64_t ay = aspect == Aspect::crt ? 3 : 5;
    ViewRect r;
    if (out_w <= 0 || out_h <= 0) return r;
    // Width-limited when the surface is no wider than the aspect, otherwise height-limited. For
    // example, 1920 x 1080 in CRT aspect gives 5760 > 4320, so h = 1080, w = (4320 + 1) / 3 = 1440
    // and x = 240.
    if (int64_t(out_w) * ay <= int64_t(out_h) * ax) {
        r.w = out_w;
        r.h = int((int64_t(out_w) * ay + ax / 2) / ax);
    } else {
        r.h = out_h;
        r.w = int((int64_t(out_h) * ax + ay / 2) / ay);
    }
    r.w = std::clamp(r.w, 1, out_w);
    r.h = std::clamp(r.h, 1, out_h);
    r.x = (out_w - r.w) / 2;
    r.y = (out_h - r.h) / 2;
    return r;
}

Prescale sharp_prescale(int w, int h) {
    Prescale p;
    // Rounded-up division: a width of 1000 gives 4 (1280 >= 1000), and 960 x 720 gives factors 3
    // and 4, which is not exact.
    p.kx = std::max(1, (w + 319) / 320);
    p.ky = std::max(1, (h + 199) / 200);
    p.exact = w == 320 * p.kx && h == 200 * p.ky;
    return p;
}

void default_window_size(Aspect aspect, int& w, int& h) {
    w = 960;
    h = aspect == Aspect::crt ? 720 : 600;
}

std::vector<uint8_t> aspect_screenshot(const Frame& frame) {
    const std::vector<uint8_t> rgb = frame_to_rgb(frame);
    std::vector<uint8_t> out(size_t(kScreenshotWidth) * kScreenshotHeight * 3);
    for (int y = 0; y < kScreenshotHeight; y++) {
        // Source row y / 6 and column x / 5 stretch the 320 x 200 picture to 1600 x 1200.
        const uint8_t* src = rgb.data() + size_t(y / 6) * 320 * 3;
        uint8_t* dst = out.data() + size_t(y) * kScreenshotWidth * 3;
        for (int x = 0; x < kScreenshotWidth; x++) {
            const uint8_t* p = src + (x / 5) * 3;
            dst[x * 3] = p[0], dst[x * 3 + 1] = p[1], dst[x * 3 + 2] = p[2];
        }
    }
    return out;
}

std::string screenshot_path(const std::string& dir, std::time_t t,
                            const std::function<bool(const std::string&)>& exists) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = (dir.empty() ? std::string(".") : dir) + "/veska-" + stamp;
    std::string path = base + ".png";
    // Suffixes run from -2 to -9999; after that, the last name tried is returned whether or not it
    // exists.
    for (int n = 2; exists(path) && n < 10000; n++) path = base + "-" + std::to_string(n) + ".png";
    return path;
}

}  // namespace platform::host
