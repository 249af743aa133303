/*
 * Writes the demo game's files, then the animation archive and FONT.FX4, into the folder and
 * returns the names of the regular files found there, sorted; a failed animation or font write
 * becomes a FormatError.
 */
#include "demo/complete_demo.h"

#include <algorithm>
#include <filesystem>

#include "demo/anim_media.h"
#include "demo/demo_game.h"
#include "formats/image.h"

namespace demo {

std::vector<std::string> write_complete_demo(const std::string& dir) {
    write_demo_game(dir);  // pictures, palettes, staff sprites, song and bank
    std::string error;
    if (!write_demo_animations(dir, error) || !write_font_bank(dir, "FONT.FX4", error))
        throw formats::FormatError(error);
    std::vector<std::string> names;
    // The listing also includes any regular files that were already in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace demo
