// The demo game's media, made by our own code: the three ending pictures, their
// palettes, the staff sprite bank, and the song with its instrument bank
// (demo/song.h), so that the whole ending can be shown and heard without any game
// files.
//
//     demo::write_demo_game("/tmp/demo-drive");   // END06.FBK, END1.FBK, ... STAFF.FX4
//
// The output is deterministic: the same bytes on every run and every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct MediaFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Every file of the demo media, in memory.
std::vector<MediaFile> demo_game_media();

// Writes demo_game_media() into the folder (created when missing). Throws
// formats::FormatError when a file cannot be written.
void write_demo_game(const std::string& dir);

}  // namespace demo
