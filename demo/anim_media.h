// Demo media of our own for the library's showcases: animations for the FLI player, two
// pictures for the screen transitions, and a sprite font for the text routine.
//
//     demo::write_demo_animations("/tmp/drive");      // VESKADAC.DAT + VESKADAC.IND
//     demo::write_font_bank("/tmp/drive", "FONT.FX4"); // A-Z at 0..25, '.' 26, ',' 27
//
// Everything is computed, deterministically, from code: no file is read.
#pragma once

#include <string>
#include <vector>

#include "anim/fli_format.h"

namespace demo {

// The demo animations, in archive order: 0 a plasma whose colours cycle (40 frames),
// 1 a ball bouncing over a floor (48 frames), 2 a starfield flying outward (40 frames).
std::vector<anim::FliAnimation> demo_animations();
// Writes them as VESKADAC.DAT and VESKADAC.IND into `dir`. False with a message.
bool write_demo_animations(const std::string& dir, std::string& error);

// Two full-screen pictures in one palette, for showing the transitions between them.
struct TransitionPictures {
    std::vector<uint8_t> first, second;  // 64,000 palette indexes each
    anim::Palette palette{};
};
TransitionPictures transition_pictures();

// The font's glyph entries.
constexpr int kFontPeriod = 26;
constexpr int kFontComma = 27;
constexpr int kFontGlyphs = 28;
constexpr int kFontHeight = 8;

// The sprite bank file of the font: glyphs 6 pixels wide and 8 rows high, drawn in the
// grey ramp 31 (top row) down to 24 of the adapter's standard palette.
std::vector<uint8_t> font_bank();
// Writes it into `dir` under `name`. False with a message.
bool write_font_bank(const std::string& dir, const std::string& name, std::string& error);

// The glyph of a font entry as rows of '#' (drawn) and '.' (transparent).
const std::vector<std::string>& font_glyph(int entry);

}  // namespace demo
