// Turning a Standard MIDI File (format 0 or 1) into an IMS song, on the host.
//
//     music::MidiMapping map = music::MidiMapping::defaults();   // the demo bank's names
//     music::MidiImport result = music::import_midi(midi_bytes, map, bank_bytes);
//     for (auto& w : result.warnings) std::fprintf(stderr, "%s\n", w.c_str());
//     std::vector<uint8_t> ims = music::write_ims(result.song);
//
// Time: a quarter note is 240 sequencer ticks. The song's base tempo is the first MIDI
// tempo in beats a minute (a tempo of T gives about 4 x T ticks a second), and every MIDI
// tempo change becomes a tempo event whose multiplier and fraction come closest to the new
// beats a minute. Event times are placed from the real tick rate each tempo event sets,
// measured from the event itself, so rounding never accumulates into drift.
//
// Voices: MIDI channel 10 (index 9) plays the five drums of percussive mode (voices 6-10);
// the other channels share the melodic voices (6 in percussive mode, 9 when the file has
// no drums), each note on a free voice, or on the one sounding longest when none is free.
// Program changes pick the instrument by the mapping; a voice gets an instrument event
// whenever the note it takes needs another instrument than the voice holds. Note volume is
// the velocity scaled by the channel's volume controller (7). The bass drum plays at note
// 38; the tom-tom at the MIDI note itself, the snare drum, cymbal and hi-hat at 48 (the
// chip tunes them together with the tom-tom). Waits longer than a delay byte are carried
// by no-op events (0xB0). At the end every sounding note is silenced and every bend taken
// back before the loop marker, so each pass starts as the first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "music/ims_format.h"

namespace music {

// The five drum voices of percussive mode, in voice order (voices 6-10).
enum class Drum { bass, snare, tom, cymbal, hihat };
constexpr int kDrumCount = 5;
extern const std::array<const char*, kDrumCount> kDrumNames;  // "bass", "snare", ...

struct MidiMapping {
    std::map<int, std::string> programs;                   // program 0-127 -> bank name
    std::string fallback;                                  // for programs not listed
    std::array<std::string, kDrumCount> drum_instruments;  // bank name of each drum voice
    std::map<int, Drum> drum_notes;                        // channel-10 note -> drum
    // Every program family on the instruments of the demo bank, the General-MIDI drum
    // notes on the five drums.
    static MidiMapping defaults();
};

// A MIDI file that cannot be read: truncated or overlong chunks, bad lengths, an
// unsupported format. The message says where.
struct MidiError : formats::FormatError {
    using formats::FormatError::FormatError;
};

struct MidiImport {
    ImsSong song;
    std::vector<std::string> warnings;  // instruments the bank lacks, dropped drum notes
};

// `bank` (a BNK file's bytes) is only searched for the instrument names; empty skips the
// check.
MidiImport import_midi(const std::vector<uint8_t>& midi, const MidiMapping& mapping,
                       const std::vector<uint8_t>& bank);

// The sequencer tick rate (ticks a second) that a tempo of `ctemp` sets.
double sequencer_rate(int ctemp);

}  // namespace music
