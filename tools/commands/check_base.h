// `veskakit check --base BASE`: the game folder against the folder it was made from.
//
// Both folders are played silently, as `veskakit scenes` plays them, and each scene's
// settled picture is taken apart into what the ending shows in it: its picture (an FBK
// file, or the screen cleared to colour 0), the sprites of STAFF.FX4 at their places, and
// the palette file it is shown with. Scenes are numbered as `veskakit scenes`, the
// contact sheet, `--start-at scene:N` and the window's timeline number them. Then:
//
//   - a picture or sprite the modder did not change (the same bytes, the same sprite as
//     in BASE) that looks different than in BASE (its palette changed) is named, with the
//     palette, the scenes it is seen in, the difference in dB and a command that fixes
//     it: a problem below 30 dB (colour noise), else a warning (and always a warning for
//     the closing card's colour 0, which may change by intent);
//   - a sprite the modder changed that is shown under another palette than the one it
//     was drawn in (fx4 pack records that in the bank, tools/drawn_in.h), and whose
//     colours differ between the two, is named (a bank packed with one --palette for
//     every sprite), with the fx4 pack command that draws each sprite in the palette it
//     is shown under; a problem below 30 dB, else a warning.
//
// BASE empty means the demo game, written for the purpose into a temporary folder.
//
//     tools::CheckReport r;
//     tools::compare_with_base("my-mod", "", r);
#pragma once

#include <string>

#include "tools/commands/check.h"

namespace tools {

void compare_with_base(const std::string& game, const std::string& base, CheckReport& report);

}  // namespace tools
