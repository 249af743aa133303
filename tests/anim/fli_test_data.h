// Small animations for the FLI tests, built so that their encoding uses every chunk type.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "anim/fli_format.h"

namespace testsupport {

inline anim::Palette ramp_palette(int shift) {
    anim::Palette p{};
    for (int i = 0; i < 256; i++) {
        p[i * 3 + 0] = uint8_t((i + shift) & 63);
        p[i * 3 + 1] = uint8_t((i / 4 + shift) & 63);
        p[i * 3 + 2] = uint8_t((255 - i) & 63);
    }
    return p;
}

struct NamedAnimation {
    std::string name;
    anim::FliAnimation animation;
    anim::EncodeOptions options;
};

// A square moving over a gradient (deltas), a frame of noise (byte run or copy), a black
// frame, palette changes of a few entries and of all 256.
inline std::vector<NamedAnimation> test_animations() {
    std::vector<NamedAnimation> out;
    auto gradient = [] {
        std::vector<uint8_t> px(64000);
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) px[y * 320 + x] = uint8_t((x / 2 + y) & 0xFF);
        return px;
    };
    {
        NamedAnimation a{"moving square", {}, {}};
        for (int f = 0; f < 12; f++) {
            anim::FliPicture p{gradient(), ramp_palette(0)};
            for (int y = 40 + f * 9; y < 40 + f * 9 + 30; y++)
                for (int x = 10 + f * 20; x < 10 + f * 20 + 40; x++) p.pixels[y * 320 + x] = 200;
            if (f == 5) p.palette[200 * 3] = 63;  // one colour changes
            if (f == 6) p.palette = ramp_palette(9);
            if (f == 7) p.palette = ramp_palette(0);
            a.animation.frames.push_back(std::move(p));
        }
        out.push_back(std::move(a));
    }
    {
        NamedAnimation a{"noise, black, copy", {}, {}};
        std::mt19937 rng(7);
        anim::FliPicture noise{std::vector<uint8_t>(64000), ramp_palette(3)};
        for (auto& v : noise.pixels) v = uint8_t(rng());
        anim::FliPicture black{std::vector<uint8_t>(64000, 0), ramp_palette(3)};
        anim::FliPicture stripe = black;
        for (int x = 0; x < 320; x++) stripe.pixels[199 * 320 + x] = uint8_t(x);
        a.animation.frames = {noise, black, stripe, stripe, noise};
        out.push_back(std::move(a));
    }
    {
        NamedAnimation a{"one frame, copy first", {}, {}};
        a.animation.frames.push_back({gradient(), ramp_palette(1)});
        a.options.first_frame_copy = true;
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace testsupport
