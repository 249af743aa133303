/*
 * Builds all of the demo's media in code: three FLI animations (a colour-cycling plasma, a
 * bouncing ball and a starfield), two transition pictures that share one palette, and a 6 by 8
 * sprite font. Each animation generator returns frames of 320x200 palette indexes, and each frame
 * carries its own palette whose components are clamped to 0..63. write_demo_animations encodes the
 * animations in the order demo_animations gives them, packs them into one archive, and writes its
 * data part before its index part. Both writers go through write_bytes. The glyph table feeds both
 * font_glyph and font_bank, so an entry number is also that glyph's sprite number in the bank.
 */
#include "demo/anim_media.h"

#include <cmath>
#include <cstdint>
#include <random>

#include "files/output_file.h"
#include "formats/fx4.h"

namespace demo {

namespace {

constexpr int kW = 320, kH = 200;
constexpr double kPi = 3.14159265358979323846;

// Palette components are six-bit, so values are clamped to 0..63 and then rounded half away from
// zero. For example, 63.6 gives 63, -2 gives 0 and 31.5 gives 32.
uint8_t clamp63(double v) {
    return uint8_t(std::lround(std::fmin(63.0, std::fmax(0.0, v))));
}

// The palette is a flat array of 256 RGB triples, and entry i occupies bytes 3i to 3i+2.
void set_rgb(anim::Palette& p, int i, double r, double g, double b) {
    p[i * 3 + 0] = clamp63(r);
    p[i * 3 + 1] = clamp63(g);
    p[i * 3 + 2] = clamp63(b);
}

// ---- Plasma: fixed pixels, the palette turns one step a frame ------------------------
anim::FliAnimation plasma() {
    std::vector<uint8_t> px(kW * kH);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            // The sum of four sines lies in -4..4. Adding 4 and dividing by 8 maps it to 0..1
            // before scaling to 0..255, so v = 0 gives 127.
            const double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
                             std::sin(std::hypot(x - 160, y - 100) / 13.0);
            px[y * kW + x] = uint8_t(int((v + 4.0) / 8.0 * 255.0) & 0xFF);
        }
    }
    anim::Palette base{};
    for (int i = 0; i < 256; i++) {
        // The three channels are sines a third of a turn apart, each 32 ± 31, which keeps them
        // within 1..63 before clamping.
        const double t = i / 256.0 * 2 * kPi;
        set_rgb(base, i, 32 + 31 * std::sin(t), 32 + 31 * std::sin(t + 2 * kPi / 3),
                32 + 31 * std::sin(t + 4 * kPi / 3));
    }
    anim::FliAnimation a;
    for (int f = 0; f < 40; f++) {
        anim::Palette p{};
        // Frame 20 shifts by 128. Entry i takes the base colour at (i + shift) & 0xFF, so the
        // indexes wrap around at 256.
        const int shift = f * 256 / 40;  // one full turn over the animation
        for (int i = 0; i < 256; i++)
            for (int c = 0; c < 3; c++) p[i * 3 + c] = base[((i + shift) & 0xFF) * 3 + c];
        // Every frame holds the same pixels; only the palette differs from frame to frame.
        a.frames.push_back({px, p});
    }
    return a;
}

// ---- Bouncing ball over a floor ------------------------------------------------------
anim::FliAnimation bouncing_ball() {
    anim::Palette pal{};
    // The pixel code below depends on this palette layout: 0..63 for the sky, 64..95 for the
    // floor, 96..127 for the ball shading and 128 for the shadow.
    for (int i = 0; i < 64; i++) set_rgb(pal, i, i * 0.3, i * 0.5, 20 + i * 0.7);     // sky
    for (int i = 0; i < 32; i++) set_rgb(pal, 64 + i, 10 + i, 20 + i, 8);             // floor
    for (int i = 0; i < 32; i++) set_rgb(pal, 96 + i, 30 + i, 8 + i / 2, 4 + i / 3);  // ball
    set_rgb(pal, 128, 4, 6, 10);                                                      // shadow

    std::vector<uint8_t> back(kW * kH);
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            uint8_t c;
            if (y < 150) {
                // Sky rows 0..149 map onto 0..63; row 149 gives 63.
                c = uint8_t(y * 63 / 149);
            } else {
                // The tile columns lean away from x = 160 as the rows go down, and their parity
                // picks the lighter half of the floor ramp.
                const int tile = ((x + (y - 150) * (x - 160) / 60) / 32 + (y - 150) / 10) & 1;
                // Row 150 gives 64 and row 199 gives 79. The tile's +16 raises this to at most 95,
                // which stays inside the floor range.
                c = uint8_t(64 + (y - 150) * 15 / 49 + tile * 16);
            }
            back[y * kW + x] = c;
        }
    }
    anim::FliAnimation a;
    constexpr int kFrames = 48, kR = 18;
    for (int f = 0; f < kFrames; f++) {
        std::vector<uint8_t> px = back;
        // Across the screen and back, two bounces on the way.
        const double t = double(f) / kFrames;
        // Over t in 0..1 the ball's centre goes from x = 40 to 280 and back. Because |sin| is zero
        // at t = 0 and t = 0.5, the ball's bottom touches the floor (cy = 132) twice, and at t =
        // 0.25 it is 100 rows higher (cy = 32).
        const int cx = int(40 + 240 * (0.5 - 0.5 * std::cos(2 * kPi * t)));
        const int cy = int(150 - kR - 100 * std::fabs(std::sin(2 * kPi * t)));
        // The inequality, multiplied through by 16 to stay in integers, is an ellipse centred on
        // row 156. It is kR wide either side and about 5.7 rows tall either side, and it stays on
        // the floor under the ball whatever the ball's height.
        for (int y = 152; y < 160; y++)  // the shadow on the floor
            for (int x = cx - kR; x <= cx + kR; x++)
                if (x >= 0 && x < kW &&
                    (x - cx) * (x - cx) * 16 + (y - 156) * (y - 156) * kR * kR / 2 < kR * kR * 16)
                    px[y * kW + x] = 128;
        for (int y = cy - kR; y <= cy + kR; y++) {
            for (int x = cx - kR; x <= cx + kR; x++) {
                const int dx = x - cx, dy = y - cy;
                // Pixels that fall off the screen or outside the disc of radius 18 are skipped.
                if (x < 0 || x >= kW || y < 0 || y >= kH || dx * dx + dy * dy > kR * kR) continue;
                // Lit from the upper left.
                const double light = 1.0 - std::hypot(dx + 6, dy + 6) / (kR * 1.6);
                px[y * kW + x] = uint8_t(96 + int(std::fmax(0.0, light) * 31));
            }
        }
        a.frames.push_back({std::move(px), pal});
    }
    return a;
}

// ---- Starfield -----------------------------------------------------------------------
anim::FliAnimation starfield() {
    // Only entries 240..255 are set, as a dim-to-bright ramp. The other entries stay black, and
    // the background uses index 0.
    anim::Palette pal{};
    for (int i = 0; i < 16; i++) set_rgb(pal, 240 + i, 20 + i * 2.9, 20 + i * 2.9, 28 + i * 2.3);
    // The fixed seed and the standard-specified mt19937 sequence make every run draw the same
    // stars.
    std::mt19937 rng(1996);
    struct Star {
        double x, y, z;
    };
    std::vector<Star> stars(260);
    for (Star& s : stars) {
        // Stars span x -1000..1000, y -625..625 and depth 40..999.
        s.x = double(int(rng() % 2001) - 1000);
        s.y = double(int(rng() % 1251) - 625);
        s.z = double(40 + rng() % 960);
    }
    anim::FliAnimation a;
    for (int f = 0; f < 40; f++) {
        std::vector<uint8_t> px(kW * kH, 0);
        for (Star& s : stars) {
            // Depth falls by 24 per frame. Adding 2000 keeps fmod's argument positive (f * 24 is
            // at most 936), and the +1 keeps z at 1 or more so the divisions are never by zero.
            // For example, z = 40 at frame 2 gives 1992 mod 1000 + 1 = 993, so the star wraps to
            // the far distance.
            const double z = std::fmod(s.z - f * 24.0 + 2000.0, 1000.0) + 1.0;
            const int sx = int(160 + s.x * 80 / z), sy = int(100 + s.y * 80 / z);
            // The bounds stop one short of the right and bottom edges to leave room for a near
            // star's 2x2 block.
            if (sx < 0 || sx >= kW - 1 || sy < 0 || sy >= kH - 1) continue;
            // Nearer stars take higher entries: z = 1 gives 254 and z = 1000 gives 240.
            const uint8_t c = uint8_t(240 + std::min(15, int(15 - z / 66)));
            px[sy * kW + sx] = c;
            if (z < 300) {  // near stars are bigger
                px[sy * kW + sx + 1] = c;
                px[(sy + 1) * kW + sx] = c;
                px[(sy + 1) * kW + sx + 1] = c;
            }
        }
        a.frames.push_back({std::move(px), pal});
    }
    return a;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    files::OutputFile out;
    // If open or write fails, the later steps are skipped, and the message is taken from the
    // OutputFile.
    if (out.open(path) && out.write(bytes) && out.commit()) return true;
    error = out.error();
    return false;
}

// ---- Font ----------------------------------------------------------------------------
using Glyph = std::vector<std::string>;

const std::vector<Glyph>& glyphs() {
    // The order of the glyphs fixes the entry numbers: A..Z are 0..25, '.' is 26 and ',' is 27,
    // matching kFontPeriod and kFontComma. Every glyph is 6 columns by 8 rows.
    static const std::vector<Glyph> g = {
        {"..##..", ".#..#.", "#....#", "#....#", "######", "#....#", "#....#", "#....#"},  // A
        {"#####.", "#....#", "#....#", "#####.", "#....#", "#....#", "#....#", "#####."},  // B
        {".####.", "#....#", "#.....", "#.....", "#.....", "#.....", "#....#", ".####."},  // C
        {"####..", "#...#.", "#....#", "#....#", "#....#", "#....#", "#...#.", "####.."},  // D
        {"######", "#.....", "#.....", "#####.", "#.....", "#.....", "#.....", "######"},  // E
        {"######", "#.....", "#.....", "#####.", "#.....", "#.....", "#.....", "#....."},  // F
        {".####.", "#....#", "#.....", "#.....", "#..###", "#....#", "#....#", ".####."},  // G
        {"#....#", "#....#", "#....#", "######", "#....#", "#....#", "#....#", "#....#"},  // H
        {".####.", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", ".####."},  // I
        {"..####", "....#.", "....#.", "....#.", "....#.", "#...#.", "#...#.", ".###.."},  // J
        {"#....#", "#...#.", "#..#..", "###...", "#..#..", "#...#.", "#....#", "#....#"},  // K
        {"#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "#.....", "######"},  // L
        {"#....#", "##..##", "#.##.#", "#.##.#", "#....#", "#....#", "#....#", "#....#"},  // M
        {"#....#", "##...#", "#.#..#", "#.#..#", "#..#.#", "#..#.#", "#...##", "#....#"},  // N
        {".####.", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", ".####."},  // O
        {"#####.", "#....#", "#....#", "#####.", "#.....", "#.....", "#.....", "#....."},  // P
        {".####.", "#....#", "#....#", "#....#", "#....#", "#..#.#", "#...#.", ".###.#"},  // Q
        {"#####.", "#....#", "#....#", "#####.", "#..#..", "#...#.", "#....#", "#....#"},  // R
        {".####.", "#....#", "#.....", ".####.", ".....#", ".....#", "#....#", ".####."},  // S
        {"######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."},  // T
        {"#....#", "#....#", "#....#", "#....#", "#....#", "#....#", "#....#", ".####."},  // U
        {"#....#", "#....#", "#....#", "#....#", ".#..#.", ".#..#.", "..##..", "..##.."},  // V
        {"#....#", "#....#", "#....#", "#....#", "#.##.#", "#.##.#", "##..##", "#....#"},  // W
        {"#....#", "#....#", ".#..#.", "..##..", "..##..", ".#..#.", "#....#", "#....#"},  // X
        {"#....#", "#....#", ".#..#.", "..##..", "..##..", "..##..", "..##..", "..##.."},  // Y
        {"######", ".....#", "....#.", "...#..", "..#...", ".#....", "#.....", "######"},  // Z
        {"......", "......", "......", "......", "......", "......", "..##..", "..##.."},  // .
        {"......", "......", "......", "......", "......", "..##..", "..##..", ".##..."},  // ,
    };
    return g;
}

}  // namespace

std::vector<anim::FliAnimation> demo_animations() {
    return {plasma(), bouncing_ball(), starfield()};
}

bool write_demo_animations(const std::string& dir, std::string& error) {
    std::vector<std::vector<uint8_t>> flis;
    // Animation i becomes entry i of the archive.
    for (const anim::FliAnimation& a : demo_animations()) flis.push_back(anim::encode_fli(a));
    const anim::Archive archive = anim::build_archive(flis);
    // The && stops at the first failure, so the index is not written when writing the data fails;
    // `error` then holds that write's message.
    return write_bytes(dir + "/" + anim::kArchiveName, archive.dat, error) &&
           write_bytes(dir + "/" + anim::kIndexName, archive.ind, error);
}

TransitionPictures transition_pictures() {
    TransitionPictures t;
    t.first.resize(kW * kH);
    t.second.resize(kW * kH);
    // Colours 0..127: a warm ramp; 128..255: a cool ramp.
    for (int i = 0; i < 128; i++) {
        // At i = 127 the warm red reaches about 62.6, so both ramps stay within 63 without
        // clamping.
        set_rgb(t.palette, i, 8 + i * 0.43, 4 + i * 0.25, 10 + i * 0.1);
        set_rgb(t.palette, 128 + i, 4 + i * 0.1, 10 + i * 0.3, 16 + i * 0.37);
    }
    for (int y = 0; y < kH; y++) {
        for (int x = 0; x < kW; x++) {
            // First: rings round the centre over a vertical shade.
            const double d = std::hypot(x - 160, (y - 100) * 1.2);
            const int ring = int(d / 12) & 1;
            // y * 100 / 199 runs from 0 to 100, and alternate rings 12 pixels wide add 27. The
            // ring distance is stretched 1.2 times vertically. min caps the value at 127 so it
            // stays in the warm half.
            t.first[y * kW + x] = uint8_t(std::min(127, y * 100 / 199 + ring * 27));
            // Second: diagonal bands with a bright diamond in the middle.
            const int band = ((x + y) / 20) & 1;
            const int diamond = std::abs(x - 160) + std::abs(y - 100) < 70 ? 40 : 0;
            // The sum can reach 80 + 7 + 40 = 127 before the cap. The +128 moves the value into
            // the cool half of the palette.
            t.second[y * kW + x] = uint8_t(128 + std::min(127, x * 80 / 319 + band * 7 + diamond));
        }
    }
    return t;
}

const std::vector<std::string>& font_glyph(int entry) {
    // at() throws std::out_of_range for entries outside 0..27.
    return glyphs().at(size_t(entry));
}

std::vector<uint8_t> font_bank() {
    std::vector<formats::IndexedImage> sprites;
    for (const Glyph& g : glyphs()) {
        formats::IndexedImage sprite(int(g[0].size()), int(g.size()));
        sprite.opaque.assign(sprite.pixels.size(), 0);
        for (int y = 0; y < sprite.height; y++) {
            for (int x = 0; x < sprite.width; x++) {
                if (g[size_t(y)][size_t(x)] != '#') continue;
                // Row 0 gets palette index 31 and row 7 gets 24.
                sprite.at(x, y) = uint8_t(31 - y);  // grey ramp, brightest on top
                sprite.opaque[size_t(y * sprite.width + x)] = 1;
            }
        }
        sprites.push_back(std::move(sprite));
    }
    // Sprite i of the bank is glyph i.
    return formats::encode_fx4(sprites);
}

bool write_font_bank(const std::string& dir, const std::string& name, std::string& error) {
    return write_bytes(dir + "/" + name, font_bank(), error);
}

}  // namespace demo
