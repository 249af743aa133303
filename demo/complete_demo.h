// The whole demo game drive: the ending's pictures, palettes and staff sprites, its song
// and instrument bank, the animation archive and the font bank.
//
//     demo::write_complete_demo("demo-game");
#pragma once

#include <string>
#include <vector>

namespace demo {

// Writes every file of the demo game into the folder (created when missing) and returns
// their names. Throws formats::FormatError when a file cannot be written.
std::vector<std::string> write_complete_demo(const std::string& dir);

}  // namespace demo
