// The map of a General MIDI bank, and reading maps (veskakit bnk from-genmidi and
// ims from-midi share them).
#pragma once

#include <string>
#include <vector>

#include "music/genmidi.h"
#include "music/midi_import.h"
#include "tools/commands/cli.h"

namespace CLI {
class App;
}

namespace tools {

// The map of the bank's programs and percussion notes as JSON text (the format of
// `ims from-midi --map`, with the lump's instrument names under "names").
std::string gm_map_text(const music::Genmidi& g);

// Applies a map file's entries (JSON bytes, named `where` in messages) onto `map`.
void apply_mapping(music::MidiMapping& map, const std::vector<uint8_t>& bytes,
                   const std::string& where);

void register_genmidi(CLI::App& bnk, int& result);

}  // namespace tools
