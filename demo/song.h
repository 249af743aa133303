// The demo game's ending song: "Lanterns on the Water", an original piece for the FM
// card in percussive mode (six melodic voices and the five drums), about 68 seconds
// before it loops. The score is data at the top of demo/song.cpp; the code below it
// turns the score into an IMS event stream and its instruments into a BNK bank.
//
//     demo::write_demo_song("/tmp/demo-drive");   // S-END2.FX4 (the song), SIGNAL.BNK
//
// The output is deterministic: the same bytes on every run and every machine.
#pragma once

#include <string>
#include <vector>

#include "demo/demo_game.h"
#include "music/ims_format.h"

namespace demo {

// The song and the bank as the ending names them.
constexpr const char* kSongFile = "S-END2.FX4";
constexpr const char* kBankFile = "SIGNAL.BNK";

music::ImsSong demo_song();
std::vector<music::Instrument> demo_instruments();

// S-END2.FX4 and SIGNAL.BNK, in memory.
std::vector<MediaFile> demo_song_media();

// Writes demo_song_media() into the folder (created when missing). Throws
// formats::FormatError when a file cannot be written.
void write_demo_song(const std::string& dir);

}  // namespace demo
