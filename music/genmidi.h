// A General MIDI instrument bank of two-operator FM voices (a GENMIDI lump), read on the
// host and turned into a BNK bank and a mapping for the MIDI import.
//
//     const music::Genmidi g = music::read_genmidi(bytes);    // the lump, or a WAD holding it
//     std::vector<uint8_t> bnk = music::write_bnk(music::gm_instruments(g));
//     music::MidiMapping map = music::gm_mapping(g);          // programs and drum notes
//
// The lump: "#OPL_II#", then 175 records of 36 bytes (128 melodic programs, then the
// percussion notes 35-81), then 175 names of 32 bytes. A record: flags (16 bits; bit 0:
// the note is fixed), a fine tuning byte, the fixed note, then two voices of 16 bytes, of
// which the first is taken (the second, used by a few instruments for a detuned double,
// would need a second chip voice for every note). A voice: the modulator's six register
// bytes (0x20 flags and multiple, 0x60 attack and decay, 0x80 sustain and release, 0xE0
// wave, 0x40's key scale level bits, 0x40's output level), the 0xC0 feedback and
// connection byte, the carrier's six bytes, one unused byte and a signed 16-bit note
// offset in semitones.
//
// A WAD: "IWAD" or "PWAD", the lump count and the directory's offset (32 bits each), and
// a directory of 16-byte entries (offset, size, 8-byte name).
//
// The bank's names: "gm000"-"gm127" the programs; "gp35"-"gp81" the percussion notes with
// both operators (on a melodic voice or the bass drum voice), "gr35"-"gr81" the same with
// the carrier alone (on the one-operator snare, tom, cymbal and hi-hat voices). A
// percussion note whose voice is silent (no attack, or no level) has no entry and is
// mapped to nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "music/ims_format.h"
#include "music/midi_import.h"

namespace music {

constexpr int kGmPrograms = 128;
constexpr int kGmFirstDrum = 35;
constexpr int kGmDrums = 47;  // notes 35-81

struct GenmidiInstrument {
    std::string name;     // as the lump names it ("Acoustic Grand Piano")
    bool fixed = false;   // the instrument always plays `fixed_note`
    int fixed_note = 0;
    int note_offset = 0;  // semitones added to the note played
    Timbre timbre{};      // both operators, as the bank stores a timbre
    bool silent = false;  // the voice makes no sound
};

struct Genmidi {
    std::vector<GenmidiInstrument> programs;  // 128
    std::vector<GenmidiInstrument> drums;     // 47, notes 35-81
};

// The lump's bytes, or a WAD's: its lump named GENMIDI. Throws FormatError saying what is
// wrong (not a WAD nor a lump, no GENMIDI lump, a lump cut short).
Genmidi read_genmidi(const std::vector<uint8_t>& file);

// The timbre with the carrier in the place of the single operator of a percussion voice.
Timbre single_operator(const Timbre& two);

// Every instrument of the bank, named as above, in program then note order.
std::vector<Instrument> gm_instruments(const Genmidi& g);

// Each program its own instrument (with its note offset), each percussion note its own
// sound at its fixed note, on the rhythm voice of its kind (bass drums, snares, toms,
// cymbals, hi-hats) or, for the others, on a melodic voice.
MidiMapping gm_mapping(const Genmidi& g);

}  // namespace music
