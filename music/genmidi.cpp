/*
 * Reads a GENMIDI lump, given either as the whole file or found through a WAD's directory, into
 * program and percussion instruments, and turns these into bank instruments and a MIDI mapping.
 * read_genmidi finds the lump with find_lump, checks its magic and size, and converts each 36-byte
 * record and its 32-byte name through instrument, which splits both operators into timbre
 * parameters with put_operator. gm_instruments and gm_mapping both build bank names from a
 * record's index with numbered, and both skip the same silent drums, so each name the mapping uses
 * exists in the bank.
 */
#include "music/genmidi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace music {

namespace {

constexpr size_t kRecords = kGmPrograms + kGmDrums;  // 175
constexpr size_t kRecordBytes = 36;
constexpr size_t kNameBytes = 32;
// The magic takes 8 bytes, then 175 * (36 + 32) = 11900, so 11908 in all; a longer lump is
// accepted and its tail is ignored.
constexpr size_t kLumpBytes = 8 + kRecords * (kRecordBytes + kNameBytes);
constexpr char kLumpMagic[] = "#OPL_II#";

// Little-endian; the caller must already have checked that four bytes exist at `at`.
uint32_t le32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

// The lump's bytes within `file`: the file itself, or the GENMIDI lump of a WAD.
std::pair<size_t, size_t> find_lump(const std::vector<uint8_t>& file) {
    // A file that starts with the magic is taken whole as the lump, with no WAD lookup.
    if (file.size() >= 8 && std::memcmp(file.data(), kLumpMagic, 8) == 0) return {0, file.size()};
    if (file.size() < 12 ||
        (std::memcmp(file.data(), "IWAD", 4) != 0 && std::memcmp(file.data(), "PWAD", 4) != 0))
        throw FormatError("neither a GENMIDI lump (it starts with #OPL_II#) nor a WAD file");
    // Held in 64 bits so that directory + count * 16 cannot wrap before the bounds check; a count
    // of 0xFFFFFFFF gives about 68.7 billion bytes and is rejected.
    const uint64_t count = le32(file, 4), directory = le32(file, 8);
    if (directory + count * 16 > file.size())
        throw FormatError("the WAD's directory of " + std::to_string(count) +
                          " lumps lies outside the file");
    // The last lump of a name wins, as a later patch replaces an earlier one.
    bool found = false;
    std::pair<size_t, size_t> lump;
    for (uint64_t k = 0; k < count; k++) {
        const size_t at = size_t(directory + k * 16);
        // Nine zeroed bytes give strcmp a terminator even for an 8-character name, so "GENMIDIX"
        // fails the match rather than running past the field.
        char name[9] = {};
        std::memcpy(name, file.data() + at + 8, 8);
        if (std::strcmp(name, "GENMIDI") != 0) continue;
        const uint64_t offset = le32(file, at), size = le32(file, at + 4);
        // The sum is 64-bit, so an offset and a size near 2^32 cannot wrap past the check.
        if (offset + size > file.size())
            throw FormatError("the WAD's GENMIDI lump lies outside the file");
        lump = {size_t(offset), size_t(size)};
        found = true;
    }
    if (!found) throw FormatError("the WAD holds no GENMIDI lump");
    return lump;
}

// One operator's six register bytes and the voice's feedback byte, as timbre parameters in
// kOperatorParams order; the wave select apart.
void put_operator(const uint8_t* op, uint8_t feedback, uint8_t* out, uint8_t* wave) {
    const uint8_t flags = op[0], attack = op[1], sustain = op[2];
    // Register 0x40 is split over two record bytes: op[4] carries the key scale level in its top
    // two bits, and op[5] carries the output level in its low six.
    out[0] = uint8_t(op[4] >> 6);         // key scale level
    out[1] = uint8_t(flags & 0x0F);       // multiple
    // The one 0xC0 byte of the voice holds feedback in bits 1-3 and the connection in bit 0, and
    // both operators are given it.
    out[2] = uint8_t(feedback >> 1 & 7);  // feedback
    out[3] = uint8_t(attack >> 4);        // attack
    out[4] = uint8_t(sustain >> 4);       // sustain level
    out[5] = uint8_t(flags >> 5 & 1);     // sustaining
    out[6] = uint8_t(attack & 0x0F);      // decay
    out[7] = uint8_t(sustain & 0x0F);     // release
    out[8] = uint8_t(op[5] & 0x3F);       // output level
    out[9] = uint8_t(flags >> 7 & 1);     // tremolo
    out[10] = uint8_t(flags >> 6 & 1);    // vibrato
    out[11] = uint8_t(flags >> 4 & 1);    // key scale rate
    // A set connection bit gives 0 and a clear one gives 1; for example 0x0E yields feedback 7 and
    // frequency modulation 1.
    out[12] = uint8_t(feedback & 1 ? 0 : 1);  // frequency modulation (connection bit 0)
    *wave = uint8_t(op[3] & 3);
}

GenmidiInstrument instrument(const uint8_t* rec, const uint8_t* name) {
    GenmidiInstrument g;
    size_t n = 0;
    while (n < kNameBytes && name[n] != 0) n++;
    g.name.assign(reinterpret_cast<const char*>(name), n);
    // Only bit 0 of the flags is used; rec[2], the fine tuning byte, is not read.
    const uint16_t flags = uint16_t(rec[0] | rec[1] << 8);
    g.fixed = flags & 1;
    g.fixed_note = rec[3];
    const uint8_t* voice = rec + 4;
    // Read as signed, so 0xFFF4 gives -12.
    g.note_offset = int16_t(uint16_t(voice[14] | voice[15] << 8));
    put_operator(voice, voice[6], g.timbre.data(), &g.timbre[kModulatorWave]);
    // The carrier's bytes start at voice[7] and land at timbre index 13 onward; voice[13], the
    // unused byte, is never read.
    put_operator(voice + 7, voice[6], g.timbre.data() + 13, &g.timbre[kCarrierWave]);
    // Silent: the carrier never starts, or neither operator that is heard has any level.
    const bool fm = g.timbre[12] != 0;
    const bool carrier_mute = g.timbre[13 + 3] == 0 || g.timbre[13 + 8] == 63;
    const bool modulator_mute = fm || g.timbre[3] == 0 || g.timbre[8] == 63;
    g.silent = carrier_mute && modulator_mute;
    return g;
}

std::string numbered(const char* prefix, int n, int digits) {
    char buf[16];
    // Pads n with zeros to `digits` digits: prefix "gm", n 5 and digits 3 give "gm005".
    std::snprintf(buf, sizeof buf, "%s%0*d", prefix, digits, n);
    return buf;
}

}  // namespace

Genmidi read_genmidi(const std::vector<uint8_t>& file) {
    const auto [at, size] = find_lump(file);
    // A lump found in a WAD reaches this check unexamined, because find_lump looks only at its
    // position.
    if (size < 8 || std::memcmp(file.data() + at, kLumpMagic, 8) != 0)
        throw FormatError("the GENMIDI lump does not start with #OPL_II#");
    if (size < kLumpBytes)
        throw FormatError("the GENMIDI lump holds " + std::to_string(size) + " bytes; " +
                          std::to_string(kRecords) + " instruments and their names need " +
                          std::to_string(kLumpBytes));
    const uint8_t* records = file.data() + at + 8;
    // Names follow all 175 records, at 8 + 175 * 36 = 6308 bytes into the lump.
    const uint8_t* names = records + kRecords * kRecordBytes;
    Genmidi g;
    // Records 0-127 become programs and the remaining 47 become drums for notes 35-81.
    for (size_t k = 0; k < kRecords; k++) {
        GenmidiInstrument ins = instrument(records + k * kRecordBytes, names + k * kNameBytes);
        (k < size_t(kGmPrograms) ? g.programs : g.drums).push_back(std::move(ins));
    }
    return g;
}

// The carrier's 13 parameters (13-25) and its wave select overwrite the modulator's. The carrier
// half stays as it was, so the first half now describes the carrier.
Timbre single_operator(const Timbre& two) {
    Timbre one = two;
    std::copy_n(two.begin() + 13, 13, one.begin());
    one[kModulatorWave] = two[kCarrierWave];
    return one;
}

std::vector<Instrument> gm_instruments(const Genmidi& g) {
    std::vector<Instrument> out;
    // Every program gets an entry, including a silent one.
    for (size_t p = 0; p < g.programs.size(); p++)
        out.push_back({numbered("gm", int(p), 3), g.programs[p].timbre});
    for (size_t d = 0; d < g.drums.size(); d++) {
        // A silent drum gets neither name, and gm_mapping skips the same drums.
        if (g.drums[d].silent) continue;
        const int note = kGmFirstDrum + int(d);
        out.push_back({numbered("gp", note, 2), g.drums[d].timbre});
        out.push_back({numbered("gr", note, 2), single_operator(g.drums[d].timbre)});
    }
    return out;
}

MidiMapping gm_mapping(const Genmidi& g) {
    // The defaults supply drum_notes (note to drum kind). These are copied into kinds before
    // drum_notes is cleared, so only notes that still have a sound keep their kind.
    MidiMapping m = MidiMapping::defaults();  // the drum kinds of the percussion notes
    for (size_t p = 0; p < g.programs.size(); p++) {
        m.programs[int(p)] = numbered("gm", int(p), 3);
        // Only non-zero offsets are stored.
        if (g.programs[p].note_offset != 0) m.note_offsets[int(p)] = g.programs[p].note_offset;
    }
    // Programs with no mapping fall back to program 0's instrument.
    m.fallback = "gm000";
    const std::map<int, Drum> kinds = m.drum_notes;
    m.drum_notes.clear();
    for (size_t d = 0; d < g.drums.size(); d++) {
        const int note = kGmFirstDrum + int(d);
        if (g.drums[d].silent) continue;
        DrumSound s;
        s.instrument = numbered("gp", note, 2);
        s.single = numbered("gr", note, 2);
        // A fixed note has its offset added and is clamped to 0-127: fixed note 60 with offset -12
        // plays 48. A non-fixed drum leaves s.note at its default.
        if (g.drums[d].fixed) s.note = std::clamp(g.drums[d].fixed_note + g.drums[d].note_offset, 0, 127);
        const auto kind = kinds.find(note);
        // -1 means the note has no rhythm-voice kind.
        s.voice = kind == kinds.end() ? -1 : int(kind->second);
        m.drum_sounds[note] = s;
        if (kind != kinds.end()) m.drum_notes[note] = kind->second;
    }
    // The rhythm voices' instruments before their first hit: the first note of each kind.
    for (int k = 0; k < kDrumCount; k++) {
        // drum_sounds is ordered by note, so the lowest note of each kind wins. The bass drum
        // takes the two-operator timbre and the other kinds take the carrier-only one.
        for (const auto& [note, s] : m.drum_sounds) {
            if (s.voice != k) continue;
            m.drum_instruments[size_t(k)] = k == int(Drum::bass) ? s.instrument : s.single;
            break;
        }
    }
    return m;
}

}  // namespace music
