/*
 * Draws text into indexed sprites with a fixed bitmap font of capitals, digits and some
 * punctuation. Each glyph is a table of '#' and '.' rows. walk_text is the one layout routine: it
 * places glyphs left to right with a gap and reports each ink pixel. The measuring, ink-listing
 * and drawing functions all go through it, so sizes match what is drawn. Drawing scales each font
 * pixel to a square, can add a shadow and marks drawn pixels opaque. A pixel outside the sprite
 * throws instead of being clipped.
 */
#include "demo/pixel_font.h"

#include <stdexcept>
#include <string>

namespace demo {

namespace {

// A glyph's width is taken from its first row, so every row must have that length; '#' marks ink.
struct Glyph {
    char ch;
    const char* rows[kGlyphHeight];
};

// clang-format off
constexpr Glyph kGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'.', {".", ".", ".", ".", ".", ".", "#"}},
    {',', {"..", "..", "..", "..", "..", ".#", "#."}},
    {'\'', {"#", "#", ".", ".", ".", ".", "."}},
    {'-', {"....", "....", "....", "####", "....", "....", "...."}},
    {'!', {"#", "#", "#", "#", "#", ".", "#"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {':', {".", ".", "#", ".", ".", "#", "."}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
};
// clang-format on

constexpr int kSpaceWidth = 3;  // columns of a space, before scaling
constexpr int kLetterGap = 1;   // columns between letters, before scaling

// Linear search over the table that throws for any other character; has_glyph answers the same
// question without throwing. Space is not in the table and is handled by walk_text.
const Glyph& glyph_for(char c) {
    for (const Glyph& g : kGlyphs)
        if (g.ch == c) return g;
    throw std::invalid_argument(std::string("the pixel font has no '") + c + "'");
}

int glyph_width(const Glyph& g) {
    return int(std::string_view(g.rows[0]).size());
}

// Writes the pixel and also sets its opaque flag; the flag index needs `opaque` to have one entry
// per pixel, as blank_sprite makes it.
void set_pixel(formats::IndexedImage& s, int x, int y, uint8_t index) {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height)
        throw std::out_of_range("text drawn outside its sprite at " + std::to_string(x) + "," +
                                std::to_string(y));
    s.at(x, y) = index;
    s.opaque[size_t(y) * size_t(s.width) + size_t(x)] = 1;
}

// Calls fn(px, py, glyph_row) for every ink pixel of the text at scale 1 with the
// letter origin at (0, 0).
template <class Fn>
int walk_text(std::string_view text, Fn fn) {
    // Returns the advance in columns. Gaps go only between characters, spaces included, never
    // after the last. "A B" puts A at 0-4, the space at 6-8 and B at 10-14, giving 15; empty text
    // gives 0.
    int x = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (i > 0) x += kLetterGap;
        if (text[i] == ' ') {
            x += kSpaceWidth;
            continue;
        }
        const Glyph& g = glyph_for(text[i]);
        for (int r = 0; r < kGlyphHeight; r++)
            for (int c = 0; c < glyph_width(g); c++)
                if (g.rows[r][c] == '#') fn(x + c, r);
        x += glyph_width(g);
    }
    return x;
}

}  // namespace

// Accepts the same characters walk_text can lay out: the space plus those in the table, so no
// lower case.
bool has_glyph(char c) {
    if (c == ' ') return true;
    for (const Glyph& g : kGlyphs)
        if (g.ch == c) return true;
    return false;
}

// Appends to `pixels` without clearing it, in scale-1 coordinates, and returns the width in
// columns.
int text_ink(std::string_view text, std::vector<std::pair<int, int>>& pixels) {
    return walk_text(text, [&](int px, int py) { pixels.emplace_back(px, py); });
}

// Columns times the scale, plus one for the shadow's offset when style.shadow is an ink (a
// negative value means no shadow). "A B" at scale 2 with a shadow is 15 × 2 + 1 = 31.
int text_width(std::string_view text, const TextStyle& style) {
    const int columns = walk_text(text, [](int, int) {});
    return columns * style.scale + (style.shadow >= 0 ? 1 : 0);
}

// The same rule for rows: at scale 3 with a shadow, the height is kGlyphHeight × 3 + 1.
int text_height(const TextStyle& style) {
    return kGlyphHeight * style.scale + (style.shadow >= 0 ? 1 : 0);
}

// Every pixel starts transparent, and only pixels written by draw_text or draw_pixel become
// visible.
formats::IndexedImage blank_sprite(int width, int height) {
    formats::IndexedImage s(width, height);
    s.opaque.assign(s.pixels.size(), 0);
    return s;
}

// The sprite must have room for text_width × text_height from (x, y); otherwise set_pixel throws
// partway through, with some pixels already drawn.
void draw_text(formats::IndexedImage& sprite, int x, int y, std::string_view text,
               const TextStyle& style) {
    const int k = style.scale;
    // Fills the k × k square of one font pixel. The offset moves it by one sprite pixel at any
    // scale, which is why the measurements add only 1.
    const auto block = [&](int px, int py, uint8_t index, int offset) {
        for (int dy = 0; dy < k; dy++)
            for (int dx = 0; dx < k; dx++)
                set_pixel(sprite, x + px * k + dx + offset, y + py * k + dy + offset, index);
    };
    // The shadow is drawn first, so the ink drawn next covers it where the two overlap.
    if (style.shadow >= 0)
        walk_text(text, [&](int px, int py) { block(px, py, uint8_t(style.shadow), 1); });
    walk_text(text, [&](int px, int py) {
        // The ink is chosen by glyph row as py × inks / kGlyphHeight: with three inks over seven
        // rows, rows 0-2 take the first, rows 3-4 the second and rows 5-6 the third.
        block(px, py, style.ink[size_t(py) * style.ink.size() / kGlyphHeight], 0);
    });
}

// One pixel, with the same bounds check and opaque marking as text pixels.
void draw_pixel(formats::IndexedImage& sprite, int x, int y, uint8_t index) {
    set_pixel(sprite, x, y, index);
}

}  // namespace demo
