// Paints the demo's landscape pictures from short descriptions: a sky gradient, a sun
// or moon with its glow, stars, ranges of hills from far to near, and still water.
//
// Every layer owns a colour ramp in the picture's palette, so a fade or a morph of the
// palette carries the whole picture smoothly. Ramps are blended with an ordered dither
// across neighbouring entries. All arithmetic is integer: a scene paints to the same
// bytes on every machine.
//
//     demo::PaletteBuilder palette(16);          // the scene's colours start at entry 16
//     formats::IndexedImage picture = demo::paint_scene(kNightLake, palette);
//     formats::Palette colours = palette.colours();
#pragma once

#include <cstdint>
#include <vector>

#include "formats/image.h"
#include "formats/pal.h"

namespace demo {

// Colours are written 0xRRGGBB (8 bits each) and reduced to the DAC's 6 bits.
using Colour = uint32_t;

// Evenly spaced colour stops spread over `entries` palette entries.
struct Gradient {
    std::vector<Colour> stops;
    int entries = 0;
};

struct Light {  // the sun or the moon
    int x = 0, y = 0, radius = 0;
    Gradient disc;         // centre to rim
    int glow_radius = 0;   // the sky lightens toward the horizon colour within this
    int glow_percent = 0;  // how far, at the centre, in percent of the sky gradient
};

struct Stars {
    int count = 0;
    int seed = 0;
    Gradient colours;  // faint to bright
};

struct Ridge {           // a range of hills; the list runs from far to near
    int base_y = 0;      // mean height of the ridge line
    int amplitude = 0;   // rise and fall of the coarsest wave, in rows
    int wavelength = 0;  // pixels between hilltops of the coarsest wave
    int seed = 0;
    Gradient shade;         // ridge line (lit) to foot (shadow)
    int depth = 0;          // rows over which the shade runs
    int grain_percent = 0;  // texture: random shift of the shade, in percent
};

struct Water {
    int y = 0;         // the shore line: water below it (0: no water)
    Gradient colour;   // shore to bottom of the picture
    Gradient glitter;  // the light's reflection, faint to bright
    int glitter_half_width = 0;
};

struct Scene {
    Gradient sky;       // zenith to horizon
    int horizon_y = 0;  // row where the sky gradient ends
    Light light;
    Stars stars;
    std::vector<Ridge> ridges;
    Water water;
};

// Hands out consecutive palette entries to ramps and fills them.
class PaletteBuilder {
  public:
    explicit PaletteBuilder(int first_entry) : next_(first_entry) {}

    // The first entry of a new ramp; throws when the palette is full.
    int add_ramp(const Gradient& gradient);
    void set(int entry, Colour colour);
    int next_entry() const { return next_; }
    const formats::Palette& colours() const { return palette_; }

  private:
    int next_;
    formats::Palette palette_{};
};

// Paints the scene as a 320 x 200 picture, adding its ramps to the palette.
formats::IndexedImage paint_scene(const Scene& scene, PaletteBuilder& palette);

// A stable 32-bit hash, for the scenes' randomness.
uint32_t hash32(uint32_t a, uint32_t b = 0, uint32_t c = 0);

}  // namespace demo
