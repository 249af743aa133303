// Turning a Standard MIDI File into an IMS song, on the host.
//
//     music::MidiMapping map = music::MidiMapping::defaults();   // the demo bank's names
//     music::MidiOptions options;                                 // gain, drums, mutes...
//     music::MidiImport result = music::import_midi(midi_bytes, map, bank_bytes, options);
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
// the other channels share the melodic voices (6 in percussive mode, 9 in melodic mode),
// each note on a free voice, or on the one sounding longest when none is free (a note
// held only by the sustain pedal first). Percussive mode costs three melodic voices, so by
// default (DrumMode::automatic) it is chosen only when the melody never needs more than
// six voices at once or the drums play often; otherwise the drums are dropped with a
// warning. Program changes pick the instrument by the mapping; a voice gets an instrument
// event whenever the note it takes needs another instrument than the voice holds. The
// bass drum plays at note 38; the tom-tom at the MIDI note itself, the snare drum, cymbal
// and hi-hat at 48 (the chip tunes them together with the tom-tom). Waits longer than a
// delay byte are carried by no-op events (0xB0). At the end every sounding note is
// silenced and every bend taken back before the loop marker, so each pass starts as the
// first.
//
// Loudness: velocity, channel volume (7), expression (11) and the master volume of a
// universal system exclusive message (F0 7F dev 04 01 lsb msb F7, a song's fades) each scale
// the sound as players do, 40 log10(value / full) dB (velocity 64 is about 12 dB below 127),
// plus the song's gain; the voice volume that gives that level is computed from how the FM driver
// scales the instrument's output level (0.75 dB a step). Changes of volume or expression
// reach the notes that sound. The sustain pedal (64) holds released notes until it is let
// go. With `raw_velocities` the volume is the velocity scaled by the channel volume, as
// the file gives it.
//
// The reader accepts what tolerant players accept: running status across meta and system
// exclusive events, stray status bytes 0xF1-0xFE (skipped), format 0 with several tracks
// (merged), format 2 (its sequences one after another), chunks cut by the end of the file.
// Whatever it skipped is listed in the warnings, with counts by kind (channel pressure,
// pan, modulation, other system exclusive messages, tempo 0...).
//
// The pass: from tick 0 (leading silence kept unless `trim`) to the end of the longest
// track, where the song loops; `loop_at_last_note` loops where the last note ends instead.
//
// Limits: a MIDI file of more than kMaxMidiBytes is refused before it is read, and a song
// the ending cannot play is refused with what to change (SongLimitError): a pass shorter
// than one sequencer tick (the sequencer would repeat it within one clock interrupt,
// forever), or a stream larger than the program's song memory (kSongMemoryBytes).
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

// A channel-10 note with a sound of its own (a General MIDI bank).
struct DrumSound {
    std::string instrument;  // both operators: on a melodic voice or the bass drum voice
    std::string single;      // the carrier alone: on the snare, tom, cymbal or hi-hat voice
    int note = -1;           // the note it always plays; -1: the note itself
    int voice = -1;          // the rhythm voice (a Drum) that fits it; -1: a melodic voice
};

struct MidiMapping {
    std::map<int, std::string> programs;                   // program 0-127 -> bank name
    std::string fallback;                                  // for programs not listed
    std::array<std::string, kDrumCount> drum_instruments;  // bank name of each drum voice
    std::map<int, Drum> drum_notes;                        // channel-10 note -> drum
    std::map<int, int> note_offsets;                       // program -> semitones added
    // Channel-10 notes with their own sound; they take precedence over drum_notes. In
    // percussive mode a sound plays on its rhythm voice, which takes its instrument (the
    // bass drum both operators, the others the single one) and, on the bass drum and the
    // tom-tom, its note; a sound without a rhythm voice, and every sound in melodic mode,
    // plays on a melodic voice with both operators.
    std::map<int, DrumSound> drum_sounds;
    // Every program family on the instruments of the demo bank, the General-MIDI drum
    // notes on the five drums.
    static MidiMapping defaults();
};

// A MIDI file that cannot be read: truncated or overlong chunks, bad lengths, an
// unsupported format. The message says where.
struct MidiError : formats::FormatError {
    using formats::FormatError::FormatError;
};

// A MIDI file that converts, but into a song the ending cannot play; the message says what
// to change.
struct SongLimitError : formats::FormatError {
    using formats::FormatError::FormatError;
};

// The largest MIDI file taken: far more than any song that fits song memory needs, and
// small enough to read in bounded memory.
constexpr size_t kMaxMidiBytes = 4u << 20;

enum class DrumMode {
    automatic,   // percussive mode unless it would cost the melody voices it needs
    percussive,  // channel 10 on the five drum voices whenever it plays a mapped drum
    drop,        // melodic mode, channel 10 left out
    melodic,     // melodic mode, channel 10's drums on melodic voices with the drum sounds
};

struct MidiOptions {
    double gain_db = 0;           // added to every note's level (clamped at full volume)
    bool raw_velocities = false;  // volume = velocity x channel volume / 127, no curve, no gain
    DrumMode drums = DrumMode::automatic;
    std::array<bool, 16> mute{};      // channels (0-15) left out
    std::array<int, 16> transpose{};  // semitones per channel
    // Where a pass ends and the song loops, in seconds; below 0: at the end of the
    // longest track (or of the last note, with `loop_at_last_note`).
    double loop_at_seconds = -1;
    bool loop_at_last_note = false;
    bool trim = false;  // the silence before the first note left out
};

// What a MIDI program (or drum) became.
struct ProgramUse {
    int channel = 0;  // 0-15
    int program = 0;  // 0-127, or the drum note on channel 10
    bool drum = false;
    std::string instrument;
    uint32_t notes = 0;
    bool in_bank = true;  // false when a bank was given and lacks the instrument
};

struct MidiImport {
    ImsSong song;
    std::vector<std::string> warnings;  // skipped data, missing instruments, dropped notes
    std::vector<ProgramUse> programs;   // in channel, then program order
    double seconds = 0;                 // length of a pass
    double leading_silence = 0;         // seconds before the first note (0 when trimmed)
    bool clamped = false;               // some notes wanted more than full volume
};

// `bank` (a BNK file's bytes) is searched for the instrument names and their output
// levels; empty skips the check and takes every instrument at full level.
MidiImport import_midi(const std::vector<uint8_t>& midi, const MidiMapping& mapping,
                       const std::vector<uint8_t>& bank, const MidiOptions& options = {});

// The sequencer tick rate (ticks a second) that a tempo of `ctemp` sets.
double sequencer_rate(int ctemp);

}  // namespace music
