// Palette PNG files for the FLI commands: frames are written and read with their palette
// indexes kept, so an exported animation packs back unchanged.
#pragma once

#include <string>
#include <vector>

#include "anim/fli_format.h"

namespace tools {

// Writes a 320 x 200 frame as an 8-bit palette PNG (6-bit DAC colours scaled to 8 bits).
// False with a message.
bool write_fli_png(const std::string& path, const anim::FliPicture& picture, std::string& error);

// Reads a 320 x 200 palette PNG (bit depths 1 to 8) into a frame; palette colours are
// brought to the DAC's 6 bits, entries the PNG lacks stay black. False with a message.
bool read_fli_png(const std::string& path, anim::FliPicture& picture, std::string& error);

}  // namespace tools
