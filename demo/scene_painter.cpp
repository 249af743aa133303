/*
 * Paints a Scene into a 320 x 200 indexed picture, layer by layer: sky with the light's glow and
 * disc, then stars, then ridges from far to near, then water, each layer writing over what lies
 * under it. Each layer first takes a ramp from the PaletteBuilder, so entries are handed out in
 * painting order and the picture's indices only make sense with that builder's colours. Ramp
 * positions are fixed-point 0..kOne, turned into entries by pick's ordered dither. All randomness
 * comes from hash32, so the bytes depend only on the scene.
 */
#include "demo/scene_painter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/dac_colour.h"

namespace demo {

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kOne = 4096;  // fixed-point 1.0 for ramp positions

// 4 x 4 ordered dither thresholds, 0..15.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t channel(Colour c, int shift) {
    return uint8_t((c >> shift) & 0xFF);
}

// The colour at position num / den along the gradient's stops.
formats::Rgb gradient_colour(const Gradient& g, int num, int den) {
    // A one-stop gradient, or den 0 (a one-entry ramp, where add_ramp passes entries - 1), yields
    // the first stop.
    const int segments = int(g.stops.size()) - 1;
    if (segments <= 0 || den == 0) {
        const Colour c = g.stops.front();
        return {platform::dac_from_8bit(channel(c, 16)), platform::dac_from_8bit(channel(c, 8)),
                platform::dac_from_8bit(channel(c, 0))};
    }
    // Example: 3 stops (2 segments), den 4, num 3 gives pos 6, seg 1, frac 2, halfway between
    // stops 1 and 2. At num 4, pos 8 would give seg 2; the min keeps it at 1 with frac 4, which is
    // exactly the last stop.
    const int64_t pos = int64_t(num) * segments;  // in units of 1/den of a segment
    const int seg = int(std::min<int64_t>(pos / den, segments - 1));
    const int64_t frac = pos - int64_t(seg) * den;
    const Colour a = g.stops[size_t(seg)], b = g.stops[size_t(seg) + 1];
    const auto mix = [&](int shift) {
        const int64_t ca = channel(a, shift), cb = channel(b, shift);
        // Adding den / 2 rounds to nearest instead of down.
        const int64_t v = (ca * (den - frac) + cb * frac + den / 2) / den;
        return platform::dac_from_8bit(uint8_t(v));
    };
    return {mix(16), mix(8), mix(0)};
}

// A ramp entry for position t (0..kOne) at pixel (x, y), dithered between neighbours.
uint8_t pick(int first, int entries, int t, int x, int y) {
    t = std::clamp(t, 0, kOne);
    // The threshold is (b + 0.5) / 16 of kOne, 128 up to 3968. For 5 entries and t = 2560, idx is
    // 3 where the threshold is at least 2048 and 2 elsewhere, so that mix is split about evenly
    // between the two entries.
    const int threshold = (kBayer[y & 3][x & 3] * 2 + 1) * kOne / 32;
    const int idx = (t * (entries - 1) + threshold) / kOne;
    return uint8_t(first + std::clamp(idx, 0, entries - 1));
}

// Floor of the square root, built two bits of v at a time from the highest power of four not above
// v. For example, isqrt(10) is 3.
int isqrt(int64_t v) {
    int64_t r = 0;
    int64_t bit = int64_t(1) << 40;
    while (bit > v) bit >>= 2;
    while (bit) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return int(r);
}

// Smooth 1-D value noise in -1024..1024: hashed lattice values, smoothstep between.
int value_noise(int seed, int octave, int x, int wavelength) {
    // The octave halving in ridge_line can shrink the wavelength to 0. Clamping it to 1 avoids
    // dividing by zero.
    wavelength = std::max(wavelength, 1);
    const int i = x / wavelength;
    const int f = (x - i * wavelength) * kOne / wavelength;
    const auto lattice = [&](int k) {
        return int(hash32(uint32_t(seed), uint32_t(octave), uint32_t(k)) % 2049) - 1024;
    };
    // 3f² - 2f³ in kOne units. Example: wavelength 80, x 100 gives i 1, f 1024 (a quarter), s 640,
    // so the result lies about 16% of the way from lattice(1) to lattice(2).
    const int64_t s = int64_t(f) * f / kOne * (3 * kOne - 2 * f) / kOne;  // smoothstep
    const int a = lattice(i), b = lattice(i + 1);
    return a + int((b - a) * s / kOne);
}

// The ridge line's row at column x: three octaves, each half the one before.
int ridge_line(const Ridge& r, int x) {
    int y = r.base_y;
    for (int octave = 0; octave < 3; octave++) {
        // Each octave halves both the rise and the wavelength. Positive noise lifts the line,
        // because rows count downward.
        const int amp = r.amplitude >> octave;
        y -= amp * value_noise(r.seed, octave, x, r.wavelength >> octave) / 1024;
    }
    return y;
}

}  // namespace

uint32_t hash32(uint32_t a, uint32_t b, uint32_t c) {
    // Unsigned arithmetic wraps modulo 2^32, which keeps results the same on every machine.
    uint32_t h =
        a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

int PaletteBuilder::add_ramp(const Gradient& g) {
    // Both checks throw before anything is written, so a rejected ramp leaves next_ unchanged.
    if (g.entries < 1 || g.stops.empty())
        throw std::invalid_argument("a ramp needs at least one entry and one colour");
    if (next_ + g.entries > 256)
        throw std::invalid_argument("palette full: a ramp of " + std::to_string(g.entries) +
                                    " entries does not fit after entry " + std::to_string(next_));
    const int first = next_;
    for (int i = 0; i < g.entries; i++)
        palette_[size_t(first + i)] = gradient_colour(g, i, g.entries - 1);
    next_ += g.entries;
    return first;
}

void PaletteBuilder::set(int entry, Colour c) {
    // at throws for an entry outside the palette. next_ does not move, so set can also overwrite
    // entries a ramp already filled.
    palette_.at(size_t(entry)) = {platform::dac_from_8bit(channel(c, 16)), platform::dac_from_8bit(channel(c, 8)),
                                  platform::dac_from_8bit(channel(c, 0))};
}

formats::IndexedImage paint_scene(const Scene& scene, PaletteBuilder& palette) {
    formats::IndexedImage img(kWidth, kHeight);
    const int sky = palette.add_ramp(scene.sky);
    const Light& light = scene.light;
    const int disc = light.radius > 0 ? palette.add_ramp(light.disc) : 0;

    // Sky with the light's glow, then the light's disc.
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // t runs from 0 at the top to kOne at the horizon row and exceeds it below; pick
            // clamps the excess.
            int t = scene.horizon_y > 0 ? y * kOne / scene.horizon_y : kOne;
            const int64_t dx = x - light.x, dy = y - light.y;
            const int d = isqrt(dx * dx + dy * dy);
            if (light.glow_radius > 0 && d < light.glow_radius) {
                // Quadratic falloff. Example: glow_radius 60, d 30, glow_percent 50 gives near
                // 2048 and adds 512, an eighth of the ramp.
                const int64_t near = int64_t(light.glow_radius - d) * kOne / light.glow_radius;
                t += int(near * near / kOne * light.glow_percent / 100);
            }
            img.at(x, y) = pick(sky, scene.sky.entries, t, x, y);
            if (light.radius > 0 && d < light.radius)
                img.at(x, y) = pick(disc, light.disc.entries, d * kOne / light.radius, x, y);
        }

    // Stars: single points, every fourth a small cross; none inside the light's glow.
    if (scene.stars.count > 0) {
        const int first = palette.add_ramp(scene.stars.colours);
        const int n = scene.stars.colours.entries;
        for (int i = 0; i < scene.stars.count; i++) {
            const uint32_t h = hash32(uint32_t(scene.stars.seed), uint32_t(i));
            const int x = int(h % kWidth);
            // The column comes from the low bits and the row from bit 9 up. Rows are limited to
            // the sky.
            const int y = int((h >> 9) % uint32_t(std::max(scene.horizon_y, 1)));
            const int64_t dx = x - light.x, dy = y - light.y;
            // A glow_radius of 0 skips no star.
            if (dx * dx + dy * dy < int64_t(light.glow_radius) * light.glow_radius) continue;
            // Fewer bright stars than faint ones, and fewer low over the horizon.
            const int level = int((h >> 20) % uint32_t(n * n));
            const int bright = std::max(0, isqrt(level) - (y * 2 > scene.horizon_y ? 1 : 0));
            img.at(x, y) = uint8_t(first + bright);
            // The edge tests keep the left, right and upper arms inside the picture.
            if (i % 4 == 0 && bright == n - 1 && x > 0 && x < kWidth - 1 && y > 0) {
                for (auto [cx, cy] : {std::pair{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}})
                    img.at(cx, cy) = uint8_t(first + n / 2);
            }
        }
    }

    // Hills, far to near: each covers what lies behind it.
    for (const Ridge& r : scene.ridges) {
        const int first = palette.add_ramp(r.shade);
        for (int x = 0; x < kWidth; x++) {
            const int top = std::max(ridge_line(r, x), 0);
            for (int y = top; y < kHeight; y++) {
                int t = r.depth > 0 ? (y - top) * kOne / r.depth : kOne;
                if (r.grain_percent > 0) {
                    const int grain =
                        int(hash32(uint32_t(r.seed), uint32_t(x), uint32_t(y)) % 2049) - 1024;
                    // The grain is scaled before the division by 100. Example: grain 1024 at 10%
                    // shifts t by 408, about a tenth of the ramp.
                    t += grain * r.grain_percent / 100 * kOne / 1024;
                }
                img.at(x, y) = pick(first, r.shade.entries, t, x, y);
            }
        }
    }

    // Water: its own gradient, with the light's reflection as broken horizontal strokes
    // that widen toward the viewer.
    const Water& w = scene.water;
    if (w.y > 0 && w.y < kHeight) {
        const int first = palette.add_ramp(w.colour);
        // 0 marks "no glitter". It cannot be a real ramp start, because the water's ramp is added
        // first.
        const int glitter = w.glitter_half_width > 0 ? palette.add_ramp(w.glitter) : 0;
        for (int y = w.y; y < kHeight; y++) {
            const int depth = (y - w.y) * kOne / std::max(kHeight - 1 - w.y, 1);
            // The reflection widens from glitter_half_width at the shore to twice that on the
            // bottom row.
            const int half = w.glitter_half_width * (kOne + depth) / kOne;
            for (int x = 0; x < kWidth; x++) {
                img.at(x, y) = pick(first, w.colour.entries, depth, x, y);
                const int off = x - light.x;
                if (glitter == 0 || off <= -half || off >= half) continue;
                // Strokes: each row breaks up at hashed places; brighter toward the middle.
                const uint32_t h =
                    hash32(uint32_t(y), uint32_t((x + int(hash32(uint32_t(y)) % 7)) / 5));
                if (h % 3 == 0) continue;
                const int centre = (half - std::abs(off)) * kOne / half;
                img.at(x, y) = pick(glitter, w.glitter.entries, centre, x, y);
            }
        }
    }
    return img;
}

}  // namespace demo
