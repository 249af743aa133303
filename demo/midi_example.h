// "Harbour Lights": a short original tune as a Standard MIDI File (format 1: a tempo
// track, a melody with chords, a bass line and drums), for trying the MIDI import:
//
//     veskakit ims example-midi tune.mid
//     veskakit ims from-midi tune.mid S-END2.FX4 --bank SIGNAL.BNK
//
// The output is deterministic.
#pragma once

#include <cstdint>
#include <vector>

namespace demo {

std::vector<uint8_t> example_midi();

}  // namespace demo
