/*
 * Tests reading an OPL instrument bank, either alone or inside a WAD, turning it into bank
 * instruments and a MIDI mapping, and importing MIDI with that mapping. lump() builds a bank in
 * memory with a few marked instruments, and wad() wraps it as the second lump of a WAD. played()
 * decodes the import's event stream into readable voice, note and instrument lines. The last test
 * converts an installed WAD with the kit tool and compares the output to the files in the source
 * tree; it is skipped when the WAD is absent.
 */
#include "music/genmidi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "formats/image.h"
#include "tests/tools/run_kit.h"
#include "tests/tools/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A lump of 175 instruments: program 0 a piano-like voice an octave down, percussion note
// 36 fixed at note 21, note 56 silent; every other one a plain voice.
Bytes lump() {
    // The 8-byte magic comes first, then 175 records of 36 bytes, then 175 names of 32 bytes; the
    // cut-lump case below depends on this exact length.
    Bytes out = {'#', 'O', 'P', 'L', '_', 'I', 'I', '#'};
    // Records 0 to 127 are programs and 128 to 174 are drums; drum index i stands for note 35 + i,
    // so index 1 is note 36 and index 21 is note 56.
    for (int k = 0; k < 175; k++) {
        Bytes rec(36, 0);
        rec[2] = 0x80;  // no fine tuning
        // Voice 1: modulator flags 0xE1 (tremolo, vibrato, sustaining, multiple 1), attack
        // 0xF2, sustain 0x53, wave 1, key scale level bits 0x80, level 0x1C; feedback 0x0B
        // (feedback 5, additive); carrier 0x12, 0xA4, 0x76, wave 2, 0x40, level 0x05.
        const uint8_t voice[16] = {0xE1, 0xF2, 0x53, 0x01, 0x80, 0x1C, 0x0B, 0x12,
                                   0xA4, 0x76, 0x02, 0x40, 0x05, 0x00, 0x00, 0x00};
        std::memcpy(rec.data() + 4, voice, 16);
        // Voice 2 starts at byte 20, so bytes 25 and 32 are its modulator and carrier levels; 0x3F
        // is the OPL's strongest attenuation.
        rec[25] = rec[32] = 0x3F;  // voice 2 silent
        // Bytes 18 and 19 are voice 1's little-endian offset: 0xFFF4 read as a signed 16-bit value
        // is -12.
        if (k == 0) rec[18] = 0xF4, rec[19] = 0xFF;  // note offset -12
        if (k == 128 + 1) rec[0] = 1, rec[3] = 21;   // note 36: fixed at 21
        if (k == 128 + 21) {                          // note 56: no attack, no level
            // The fill stops before byte 20, clearing voice 1 and its note offset; levels of 0x3F
            // at bytes 9 and 16 then mute both of its operators.
            std::fill(rec.begin() + 4, rec.begin() + 20, 0);
            rec[9] = rec[16] = 0x3F;
        }
        out.insert(out.end(), rec.begin(), rec.end());
    }
    for (int k = 0; k < 175; k++) {
        // Names are zero-padded to 32 bytes, so record 0 reads back as "Instrument 0".
        Bytes name(32, 0);
        const std::string n = "Instrument " + std::to_string(k);
        std::memcpy(name.data(), n.data(), n.size());
        out.insert(out.end(), name.begin(), name.end());
    }
    return out;
}

// A WAD of two lumps, the second the bank.
Bytes wad(const Bytes& bank) {
    // Magic and a lump count of 2, then four bytes for the directory offset, which are patched
    // once the lumps are in place.
    Bytes out = {'P', 'W', 'A', 'D', 2, 0, 0, 0, 0, 0, 0, 0};
    const Bytes other = {1, 2, 3, 4};
    // The first lump starts right after the 12-byte header and holds 4 bytes, so the bank starts
    // at 16 and the directory follows the bank.
    const uint32_t first = 12, second = first + 4, directory = second + uint32_t(bank.size());
    out.insert(out.end(), other.begin(), other.end());
    out.insert(out.end(), bank.begin(), bank.end());
    // The directory offset is stored little-endian in bytes 8 to 11.
    for (int k = 0; k < 4; k++) out[8 + k] = uint8_t(directory >> (8 * k));
    // Each directory entry is an offset, a size and an 8-byte zero-padded name; the GENMIDI entry
    // is written last, so its name starts 8 bytes before the end of the file.
    auto entry = [&](uint32_t at, uint32_t size, const char* name) {
        for (uint32_t v : {at, size})
            for (int k = 0; k < 4; k++) out.push_back(uint8_t(v >> (8 * k)));
        char field[8] = {};
        std::strncpy(field, name, 8);
        out.insert(out.end(), field, field + 8);
    };
    entry(first, 4, "PLAYPAL");
    entry(second, uint32_t(bank.size()), "GENMIDI");
    return out;
}

TEST(Genmidi, ReadsTheLumpAloneOrInAWad) {
    // The bare lump and the WAD must give the same bank.
    for (const Bytes& file : {lump(), wad(lump())}) {
        const music::Genmidi g = music::read_genmidi(file);
        ASSERT_EQ(g.programs.size(), 128u);
        ASSERT_EQ(g.drums.size(), 47u);
        EXPECT_EQ(g.programs[0].name, "Instrument 0");
        EXPECT_EQ(g.programs[0].note_offset, -12);
        // The fixture bytes traced: modulator 0xF2 gives attack 15 and decay 2, 0x53 gives sustain
        // 5 and release 3, the key scale bits 0x80 give 2, and feedback 0x0B gives 5; the
        // carrier's 0xA4 likewise gives 10 and 4.
        const music::Timbre expected = {
            2, 1, 5, 15, 5, 1, 2, 3, 0x1C, 1, 1, 0, 0,  // modulator
            1, 2, 5, 10, 7, 0, 4, 6, 0x05, 0, 0, 1, 0,  // carrier
            1, 2};                                       // waves
        // Program 5 is one of the plain records, so it shows the decoding without the offset of
        // program 0.
        EXPECT_EQ(g.programs[5].timbre, expected);
        EXPECT_TRUE(g.drums[1].fixed);
        EXPECT_EQ(g.drums[1].fixed_note, 21);
        EXPECT_TRUE(g.drums[21].silent);
        EXPECT_FALSE(g.drums[20].silent);
    }
    // single_operator moves the carrier's fields into the modulator's places, so index 3 (attack)
    // becomes the carrier's 10 and the wave becomes the carrier's 2.
    const music::Timbre one = music::single_operator(music::read_genmidi(lump()).programs[5].timbre);
    EXPECT_EQ(one[3], 10) << "the carrier's attack in the single operator's place";
    EXPECT_EQ(one[music::kModulatorWave], 2);

    Bytes cut = lump();
    cut.resize(cut.size() - 1);
    Bytes wrong_magic = lump();
    wrong_magic[1] = 'X';
    Bytes no_lump = wad(lump());
    no_lump[no_lump.size() - 8] = 'X';  // the directory names XENMIDI
    Bytes outside = wad(lump());
    // Byte 11 is the top byte of the directory offset, so 0x7F pushes the offset past 0x7F000000.
    outside[11] = 0x7F;  // the directory lies past the end
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } rows[] = {
        {"a PNG", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0}, "neither"},
        {"a cut lump", cut, "holds"},
        {"another lump format", wrong_magic, "neither"},
        {"a WAD without the lump", no_lump, "no GENMIDI lump"},
        {"a WAD whose directory is outside", outside, "outside the file"},
    };
    // Each bad file must throw a FormatError whose message contains the row's text; a read that
    // returns normally is a failure.
    for (const auto& row : rows) {
        try {
            music::read_genmidi(row.file);
            ADD_FAILURE() << row.name;
        } catch (const formats::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
}

TEST(Genmidi, EveryProgramAndDrumNoteHasItsOwnInstrument) {
    const music::Genmidi g = music::read_genmidi(lump());
    const std::vector<music::Instrument> bank = music::gm_instruments(g);
    // Each non-silent drum note gives two instruments, with the gp and gr names below, so the 46
    // notes add 92.
    EXPECT_EQ(bank.size(), 128u + 2 * 46u) << "note 56 is silent and left out";
    const music::MidiMapping m = music::gm_mapping(g);
    EXPECT_EQ(m.programs.at(0), "gm000");
    EXPECT_EQ(m.programs.at(127), "gm127");
    EXPECT_EQ(m.note_offsets.at(0), -12);
    // Only nonzero note offsets are stored, so program 1 has no entry.
    EXPECT_EQ(m.note_offsets.count(1), 0u);
    const music::DrumSound& bass = m.drum_sounds.at(36);
    EXPECT_EQ(bass.instrument, "gp36");
    EXPECT_EQ(bass.single, "gr36");
    EXPECT_EQ(bass.note, 21);
    EXPECT_EQ(bass.voice, int(music::Drum::bass));
    EXPECT_EQ(m.drum_sounds.at(42).voice, int(music::Drum::hihat));
    EXPECT_EQ(m.drum_sounds.at(70).voice, -1) << "maracas: a melodic voice";
    EXPECT_EQ(m.drum_sounds.count(56), 0u);
    // drum_instruments is indexed by Drum kind and names the instrument of the kind's first note:
    // bass starts at note 35 in its gp form, snare at note 37 in its gr form.
    EXPECT_EQ(m.drum_instruments[size_t(music::Drum::bass)], "gp35");
    EXPECT_EQ(m.drum_instruments[size_t(music::Drum::snare)], "gr37");
}

// The voice, note and instrument of each note-on of a stream, and the instrument events.
std::vector<std::string> played(const music::MidiImport& r) {
    std::vector<std::string> out;
    const Bytes& ev = r.song.events;
    uint8_t status = 0;
    size_t p = 0;
    // The stream ends at 0xFC; a byte of 0x80 or more starts a new status, and any other byte
    // reuses the previous status.
    while (p < ev.size() && ev[p] != 0xFC) {
        if (ev[p] >= 0x80) status = ev[p++];
        const int high = status & 0xF0, voice = status & 0x0F;
        // Data bytes after the status: 5 for 0xF0, 1 for 0xA0 and 0xC0, none for 0xB0 and 2 for
        // every other kind.
        const size_t n = high == 0xF0 ? 5 : high == 0xA0 || high == 0xC0 ? 1 : high == 0xB0 ? 0 : 2;
        // The data byte of a 0xC0 event indexes the song's instrument table.
        if (high == 0xC0) out.push_back("v" + std::to_string(voice) + " " + r.song.instruments[ev[p]]);
        // A note-on with velocity 0 ends a note, so it is not listed.
        if (high == 0x90 && ev[p + 1] != 0)
            out.push_back("v" + std::to_string(voice) + " note " + std::to_string(ev[p]));
        p += n;
        while (ev[p] == 0xF8) p++;
        p++;
    }
    return out;
}

TEST(Genmidi, TheImportPlaysEachDrumNoteOnAVoiceThatFitsIt) {
    const music::MidiMapping m = music::gm_mapping(music::read_genmidi(lump()));
    // Program 0 middle C; then bass drum 36, closed hi-hat 42 and maracas 70 together.
    Bytes track = {0x00, 0xC0, 0, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0,
                   0x00, 0x99, 36, 100, 0x00, 0x99, 42, 100, 0x00, 0x99, 70, 100,
                   0x60, 0x89, 36, 0, 0x00, 0x89, 42, 0, 0x00, 0x89, 70, 0,
                   0x00, 0xFF, 0x2F, 0x00};
    // Format 0, one track, 96 ticks per quarter note; the 39-byte track length fits in the last
    // byte of the chunk header.
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    music::MidiOptions o;
    o.raw_velocities = true;
    o.drums = music::DrumMode::percussive;
    const music::MidiImport r = music::import_midi(file, m, {}, o);
    EXPECT_EQ(r.song.mode, 1);
    const std::vector<std::string> expected = {
        "v6 gp35",  "v7 gr37",   "v8 gr41",  "v9 gr49", "v10 gr42",  // the kinds' first notes
        "v0 gm000", "v0 note 48",                                    // an octave down
        "v6 gp36",  "v6 note 21",                                    // its own sound, fixed
        "v10 note 48",                                               // gr42 is there already
        "v1 gp70",  "v1 note 70"};                                   // a melodic voice
    EXPECT_EQ(played(r), expected);
    ASSERT_EQ(r.programs.size(), 4u);
    EXPECT_EQ(r.programs[3].instrument, "gp70");

    o.drums = music::DrumMode::melodic;  // every drum on a melodic voice, both operators
    const std::vector<std::string> melodic = played(music::import_midi(file, m, {}, o));
    // Entries 0 and 1 are program 0 on voice 0; the bass drum then loads gp36 on voice 1 and keeps
    // its fixed note 21.
    EXPECT_EQ(melodic[2], "v1 gp36");
    EXPECT_EQ(melodic[3], "v1 note 21");
    EXPECT_EQ(melodic[4], "v2 gp42");
}

// The shipped bank and map are what converting the package's WAD gives.
TEST(Genmidi, TheShippedBankIsTheConvertedPackage) {
    const std::string wad_path = "/usr/share/games/doom/freedoom2.wad";
    if (!std::filesystem::exists(wad_path))
        GTEST_SKIP() << wad_path << " is not installed (Debian package freedoom)";
    testsupport::TempDir dir;
    const std::string out = (dir.path() / "GM.BNK").string(), map = (dir.path() / "GM.json").string();
    // Runs the kit's bnk from-genmidi command, writing the bank and the JSON map into the
    // temporary directory.
    const testsupport::KitOutput o =
        testsupport::kit({"bnk", "from-genmidi", wad_path, out, "--map", map});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string shipped = std::string(VESKA_SOURCE_DIR) + "/music/gm/";
    // Both outputs must match the shipped files byte for byte.
    EXPECT_TRUE(formats::read_file(out) == formats::read_file(shipped + "GENMIDI.BNK"));
    EXPECT_TRUE(formats::read_file(map) == formats::read_file(shipped + "genmidi-map.json"));
}

}  // namespace
