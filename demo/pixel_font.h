// A small built-in pixel font for the demo's credit sprites: capitals, digits and a
// few marks, 5 x 7 pixels, set proportionally, drawn at whole-number scales with a
// drop shadow. Text is drawn into sprites whose untouched pixels stay transparent, so
// the gaps between letters become skips in the sprite's row data.
//
//     formats::IndexedImage sprite = demo::blank_sprite(120, 20);
//     demo::draw_text(sprite, 0, 0, "THE END", {.scale = 2, .ink = {1}, .shadow = 2});
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/image.h"

namespace demo {

struct TextStyle {
    int scale = 1;
    // Ink by glyph row: glyph row r (0..6) gets ink[r * ink.size() / 7], so one entry
    // is a flat colour and several make a top-to-bottom gradient.
    std::vector<uint8_t> ink = {1};
    int shadow = -1;  // palette index of the shadow one pixel down and right; -1: none
};

constexpr int kGlyphHeight = 7;

// Width and height in pixels of the text as draw_text draws it (shadow included).
int text_width(std::string_view text, const TextStyle& style);
int text_height(const TextStyle& style);

// A sprite of the given size with every pixel transparent.
formats::IndexedImage blank_sprite(int width, int height);

// Draws the text with its top-left corner at (x, y). Throws for a character the font
// lacks or a pixel outside the sprite.
void draw_text(formats::IndexedImage& sprite, int x, int y, std::string_view text,
               const TextStyle& style);

// Whether the font draws the character (a blank counts).
bool has_glyph(char c);

// The text's ink at scale 1, without shadow: every (column, glyph row) drawn. Returns the
// width in columns. Throws for a character the font lacks.
int text_ink(std::string_view text, std::vector<std::pair<int, int>>& pixels);

// Sets one pixel drawn (for rules and ornaments). Throws outside the sprite.
void draw_pixel(formats::IndexedImage& sprite, int x, int y, uint8_t index);

}  // namespace demo
