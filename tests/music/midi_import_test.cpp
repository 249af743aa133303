#include "music/midi_import.h"

#include <gtest/gtest.h>

#include "demo/midi_example.h"
#include "demo/song.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes chunk(const char* id, const Bytes& data) {
    Bytes out(id, id + 4);
    const Bytes len = be32(uint32_t(data.size()));
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A file of `format` with the given track bodies (end-of-track added), 96 ticks a quarter.
Bytes midi(int format, const std::vector<Bytes>& tracks) {
    Bytes out = chunk("MThd", {0, uint8_t(format), 0, uint8_t(tracks.size()), 0, 96});
    for (Bytes t : tracks) {
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        const Bytes c = chunk("MTrk", t);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// One event of a stream at its tick: status and operands (no-op events left out).
struct Step {
    uint32_t tick;
    Bytes bytes;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    os << "@" << s.tick << ":";
    for (uint8_t b : s.bytes) os << " " << std::hex << int(b) << std::dec;
    return os;
}

// Reads a stream as the sequencer does, up to its loop marker.
std::vector<Step> decode(const Bytes& ev) {
    std::vector<Step> out;
    uint32_t tick = 0;
    uint8_t status = 0;
    size_t p = 0;
    while (p < ev.size() && ev[p] != 0xFC) {
        if (ev[p] >= 0x80) status = ev[p++];
        const int high = status & 0xF0;
        const size_t n = high == 0xF0 ? 5 : high == 0xA0 || high == 0xC0 ? 1 : high == 0xB0 ? 0 : 2;
        if (high != 0xB0) {
            Step s{tick, {status}};
            s.bytes.insert(s.bytes.end(), ev.begin() + long(p), ev.begin() + long(p + n));
            out.push_back(s);
        }
        p += n;
        while (ev.at(p) == 0xF8) p++;
        tick += ev.at(p++);
    }
    EXPECT_EQ(ev.back(), 0xFC) << "a loop marker closes the stream";
    return out;
}

// The file's own velocities (so streams can be checked byte by byte), drums as the
// automatic choice makes them.
music::MidiImport import(const Bytes& file, const Bytes& bank = {},
                         music::MidiOptions options = {}) {
    options.raw_velocities = true;
    return music::import_midi(file, music::MidiMapping::defaults(), bank, options);
}

TEST(MidiImport, OneNoteGivesTheExactStream) {
    // Program 73 (flute), middle C for a quarter note at the default 120 beats a minute.
    const Bytes file = midi(0, {{0x00, 0xC0, 73, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C, 0x00}});
    const music::MidiImport r = import(file);
    EXPECT_EQ(r.song.mode, 0);
    EXPECT_EQ(r.song.basic_tempo, 120);
    EXPECT_EQ(r.song.instruments, std::vector<std::string>{"flute"});
    const Bytes expected = {0xF0, 0x7F, 0x00, 0x01, 0x00, 0x00, 0x00,  // tempo x1, delay 0
                            0xC0, 0x00, 0x00,                          // voice 0 takes flute
                            0x90, 0x3C, 0x64, 0xF0,                    // 240 ticks: a quarter
                            0x3C, 0x00, 0x00,                          // running status: off
                            0xFC};
    EXPECT_EQ(r.song.events, expected);
}

TEST(MidiImport, TempoChangesBecomeTempoEventsAndLongWaitsAreSplit) {
    // 60 beats a minute, then 120 after one beat; a note of two beats there.
    const Bytes file = midi(0, {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  //
                                 0x60, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  //
                                 0x00, 0x90, 0x3C, 0x64, 0x81, 0x40, 0x3C, 0x00}});
    const music::MidiImport r = import(file);
    EXPECT_EQ(r.song.basic_tempo, 60);
    const Bytes expected = {0xF0, 0x7F, 0x00, 0x01, 0x00, 0x00, 0xF0,  // 240 ticks at 60
                            0xF0, 0x7F, 0x00, 0x02, 0x00, 0x00, 0x00,  // x2: 120
                            0xC0, 0x00, 0x00,                          // program 0: harp
                            0x90, 0x3C, 0x64, 0xFF,                    // 480 ticks at 120...
                            0xB0, 0xE1,                                // ...the rest on a no-op
                            0x90, 0x3C, 0x00, 0x00, 0xFC};
    EXPECT_EQ(r.song.events, expected);
}

TEST(MidiImport, TempoEventsComeClosestToTheMidiTempo) {
    const struct {
        uint32_t us_per_quarter;
        int multiplier, fraction;
    } rows[] = {{750000, 0, 86}, {400000, 1, 32}, {250000, 2, 0}};  // 80, 150, 240 on 120
    for (const auto& row : rows) {
        const uint32_t t = row.us_per_quarter;
        const Bytes file =
            midi(0, {{0x60, 0xFF, 0x51, 0x03, uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)}});
        const auto steps = decode(import(file).song.events);
        ASSERT_EQ(steps.size(), 2u) << t;
        EXPECT_EQ(
            steps[1],
            (Step{240, {0xF0, 0x7F, 0x00, uint8_t(row.multiplier), uint8_t(row.fraction), 0x00}}))
            << t;
    }
}

TEST(MidiImport, TimeCodeDivisionCountsSeconds) {
    // 25 frames a second, 40 ticks a frame: 500 ticks are half a second, whatever the tempo.
    Bytes file = midi(0, {{0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  //
                           0x00, 0x90, 0x3C, 0x64, 0x83, 0x74, 0x3C, 0x00}});
    file[12] = 0xE7;
    file[13] = 40;
    const music::MidiImport r = import(file);
    EXPECT_EQ(r.song.basic_tempo, 120);
    const std::vector<Step> steps = decode(r.song.events);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[3], (Step{240, {0x90, 0x3C, 0x00}}));
}

TEST(MidiImport, MergesFormat1TracksWithRunningStatus) {
    // Track 0: two notes on channel 0, the second and both offs by running status.
    // Track 1: program 33 (bass) and a note on channel 1, half a beat in.
    const Bytes file = midi(1, {{0x00, 0x90, 0x3C, 0x64, 0x00, 0x40, 0x50,  //
                                 0x60, 0x3C, 0x00, 0x00, 0x40, 0x00},
                                {0x00, 0xC1, 33, 0x30, 0x91, 0x30, 0x46, 0x30, 0x81, 0x30, 0x00}});
    const music::MidiImport r = import(file);
    EXPECT_EQ(r.song.instruments, (std::vector<std::string>{"harp", "bass"}));
    const std::vector<Step> expected = {
        {0, {0xF0, 0x7F, 0x00, 0x01, 0x00, 0x00}},
        {0, {0xC0, 0}},
        {0, {0x90, 0x3C, 0x64}},
        {0, {0xC1, 0}},
        {0, {0x91, 0x40, 0x50}},
        {120, {0xC2, 1}},
        {120, {0x92, 0x30, 0x46}},
        {240, {0x90, 0x3C, 0x00}},
        {240, {0x91, 0x40, 0x00}},
        {240, {0x92, 0x30, 0x00}},
    };
    EXPECT_EQ(decode(r.song.events), expected);
}

TEST(MidiImport, DrumsTakeThePercussionVoices) {
    // Bass drum 36, closed hi-hat 42, tom 45 and an unmapped 60 on channel 10.
    const Bytes file = midi(0, {{0x00, 0x99, 36,   100, 0x00, 42,   80, 0x00, 45,   90, 0x00,
                                 60,   90,   0x30, 36,  0,    0x00, 42, 0,    0x00, 45, 0}});
    const music::MidiImport r = import(file);
    EXPECT_EQ(r.song.mode, 1);
    EXPECT_EQ(r.song.instruments,
              (std::vector<std::string>{"bdrum", "snare", "tom", "cymbal", "hihat"}));
    const std::vector<Step> steps = decode(r.song.events);
    const std::vector<Step> expected = {
        {0, {0xF0, 0x7F, 0x00, 0x01, 0x00, 0x00}},
        {0, {0xC6, 0}},
        {0, {0xC7, 1}},
        {0, {0xC8, 2}},
        {0, {0xC9, 3}},
        {0, {0xCA, 4}},
        {0, {0x96, 38, 100}},  // the bass drum at its own pitch
        {0, {0x9A, 48, 80}},   // hi-hat at the shared tuning
        {0, {0x98, 45, 90}},   // the tom at the note's pitch
        {120, {0x96, 38, 0}},
        {120, {0x9A, 48, 0}},
        {120, {0x98, 45, 0}},
    };
    EXPECT_EQ(steps, expected);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("drum note 60"), std::string::npos) << r.warnings[0];
}

TEST(MidiImport, StealsTheOldestVoiceAndTakesBendsBackAtTheEnd) {
    // Ten notes one tick apart on channel 0 (melodic mode, nine voices), then a bend.
    Bytes track = {0x00, 0x90, 50, 100};
    for (int k = 1; k < 10; k++) track.insert(track.end(), {0x01, uint8_t(50 + k), 100});
    track.insert(track.end(), {0x01, 0xE0, 0x00, 0x50});
    const music::MidiImport r = import(midi(0, {track}));
    const std::vector<Step> steps = decode(r.song.events);
    std::vector<Step> notes;
    for (const Step& s : steps)
        if ((s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] != 0) notes.push_back(s);
    ASSERT_EQ(notes.size(), 10u);
    EXPECT_EQ(notes[9].bytes, (Bytes{0x90, 59, 100})) << "the tenth note on voice 0";
    // The bend reaches all nine sounding voices; at the end every voice is silenced and
    // its bend taken back so the next pass starts alike.
    int bends = 0, resets = 0, offs = 0;
    for (const Step& s : steps) {
        if ((s.bytes[0] & 0xF0) == 0xE0) (s.bytes[2] == 0x50 ? bends : resets)++;
        if ((s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] == 0) offs++;
    }
    EXPECT_EQ(bends, 9);
    EXPECT_EQ(resets, 9);
    EXPECT_EQ(offs, 9);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("1 note cut short"), std::string::npos) << r.warnings[0];
}

TEST(MidiImport, WarnsOfInstrumentsTheBankLacks) {
    const Bytes bank = music::write_bnk({{"flute", {}}});
    const Bytes file =
        midi(0, {{0x00, 0xC0, 73, 0x00, 0x90, 60, 90, 0x00, 0xC1, 0, 0x00, 0x91, 64, 90, 0x60,
                  0xB0, 7, 100}});
    const music::MidiImport r = import(file, bank);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_NE(r.warnings[0].find("\"harp\" is not in the bank"), std::string::npos)
        << r.warnings[0];
}

TEST(MidiImport, MalformedFilesGiveErrors) {
    const Bytes good = midi(0, {{0x00, 0x90, 60, 90}});
    auto with = [&](size_t at, Bytes bytes) {
        Bytes f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
        return f;
    };
    Bytes unclosed = chunk("MThd", {0, 0, 0, 1, 0, 96});
    const Bytes track = chunk("MTrk", {0x00, 0x90, 60, 90, 0x81});
    unclosed.insert(unclosed.end(), track.begin(), track.end());
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } rows[] = {
        {"empty", {}, "no MThd"},
        {"header length below 6", with(4, be32(5)), "below 6"},
        {"header longer than the file", with(4, be32(1000)), "holds no track"},
        {"format 3", with(8, {0, 3}), "format 3"},
        {"note-on without its velocity", midi(0, {{0x00, 0x90, 60}}), "runs past the end"},
        {"delta time of five bytes", midi(0, {{0x80, 0x80, 0x80, 0x80, 0x00}}),
         "longer than 4 bytes"},
        {"meta event longer than its chunk", midi(0, {{0x00, 0xFF, 0x01, 0x40, 'a'}}),
         "runs past the end"},
        {"data byte with no status", midi(0, {{0x00, 0x3C, 0x40}}), "has no status"},
        {"status in place of a data byte", midi(0, {{0x00, 0x90, 0x3C, 0x90}}), "0x80 or above"},
        {"delta time cut at the chunk's end", unclosed, "runs past the end"},
    };
    for (const auto& row : rows) {
        try {
            import(row.file);
            ADD_FAILURE() << row.name << ": no error";
        } catch (const music::MidiError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
}

TEST(MidiImport, TolerantReaderPlaysWhatPlayersPlayAndSaysWhatItSkipped) {
    const Bytes good = midi(0, {{0x00, 0x90, 60, 90, 0x60, 60, 0}});
    auto with = [&](size_t at, Bytes bytes) {
        Bytes f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
        return f;
    };
    auto cut = [&](size_t n) { return Bytes(good.begin(), good.end() - long(n)); };
    const struct {
        const char* name;
        Bytes file;
        size_t notes;         // notes sounded
        const char* warning;  // "" for none
    } rows[] = {
        {"running status after a meta event",
         midi(0, {{0x00, 0x90, 60, 90, 0x00, 0xFF, 0x01, 0x01, 'a', 0x60, 60, 0}}), 1, ""},
        {"running status after system exclusive",
         midi(0, {{0x00, 0x90, 60, 90, 0x00, 0xF0, 0x01, 0xF7, 0x60, 62, 90, 0x60, 62, 0}}), 2,
         "1 system exclusive"},
        {"stray real-time and song-position bytes",
         midi(0, {{0x00, 0xF8, 0x00, 0xF2, 0x10, 0x20, 0x00, 0x90, 60, 90, 0x60, 60, 0}}), 1,
         "4 stray system bytes"},
        {"format 0 with two tracks",
         with(8, {0, 0, 0, 2}) +
             chunk("MTrk", {0x00, 0x91, 64, 90, 0x60, 64, 0, 0x00, 0xFF, 0x2F, 0}),
         2, "format 0 with 2 tracks"},
        {"two tracks declared, one held", with(8, {0, 1, 0, 2}), 1, "holds 1"},
        {"track chunk longer than the file", with(18, be32(1000)), 1, "the file ends inside it"},
        {"file cut inside the track", cut(3), 1, "the file ends inside it"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        music::MidiImport r;
        ASSERT_NO_THROW(r = import(row.file));
        size_t notes = 0;
        for (const Step& s : decode(r.song.events))
            notes += (s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] != 0;
        EXPECT_EQ(notes, row.notes);
        std::string all;
        for (const std::string& w : r.warnings) all += w + "\n";
        if (*row.warning)
            EXPECT_NE(all.find(row.warning), std::string::npos) << all;
        else
            EXPECT_EQ(all, "");
    }
    // Format 2: the second sequence starts where the first ends.
    const Bytes two =
        midi(2, {{0x00, 0x90, 60, 90, 0x60, 60, 0}, {0x00, 0x90, 67, 90, 0x60, 67, 0}});
    const std::vector<Step> steps = decode(import(two).song.events);
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[4], (Step{240, {0x90, 67, 90}}));
}

// The note-on events of a stream (status 0x9n with a volume), as (voice, note, volume).
std::vector<std::array<int, 3>> notes_on(const Bytes& events) {
    std::vector<std::array<int, 3>> out;
    for (const Step& s : decode(events))
        if ((s.bytes[0] & 0xF0) == 0x90 && s.bytes[2] != 0)
            out.push_back({s.bytes[0] & 0x0F, s.bytes[1], s.bytes[2]});
    return out;
}

TEST(MidiImport, VelocityCurveFollowsPlayersAndTheInstrumentsLevel) {
    // A bank whose harp is stored 20 steps below full level: the driver scales only the
    // 43 steps left, so the same level needs a lower volume there.
    music::Instrument quiet{"harp", {}};
    quiet.timbre[21] = 20;
    const Bytes bank = music::write_bnk({quiet, {"flute", {}}});
    const struct {
        int program, velocity, gain_db, volume;
    } rows[] = {
        {73, 127, 0, 127},   // full level
        {73, 64, 0, 96},     // 40 log10(64 / 127) = -11.9 dB: 15.9 of 63 steps
        {73, 32, 0, 63},     // -23.9 dB
        {0, 64, 0, 81},      // the same -11.9 dB on the harp's 43 steps
        {73, 64, 6, 112},    // 6 dB louder
        {73, 100, 12, 127},  // beyond full level: full level
    };
    for (const auto& row : rows) {
        const Bytes file = midi(0, {{0x00, 0xC0, uint8_t(row.program), 0x00, 0x90, 60,
                                     uint8_t(row.velocity), 0x60, 60, 0}});
        music::MidiOptions o;
        o.gain_db = row.gain_db;
        const music::MidiImport r =
            music::import_midi(file, music::MidiMapping::defaults(), bank, o);
        const auto on = notes_on(r.song.events);
        ASSERT_EQ(on.size(), 1u);
        EXPECT_EQ(on[0][2], row.volume)
            << "program " << row.program << " velocity " << row.velocity << " gain " << row.gain_db;
    }
}

TEST(MidiImport, SustainPedalHoldsNotesAndExpressionReachesThemAsTheySound) {
    // Note on; pedal down; note off (held); expression to 64 (a volume event); pedal up
    // half a beat later: the note ends there.
    const Bytes file = midi(0, {{0x00, 0x90, 60,   127,  0x00, 0xB0, 64,   127,  0x30, 0x80,
                                 60,   0,    0x10, 0xB0, 11,   64,   0x20, 0xB0, 64,   0}});
    music::MidiOptions o;
    const music::MidiImport r = music::import_midi(file, music::MidiMapping::defaults(), {}, o);
    const std::vector<Step> steps = decode(r.song.events);
    const std::vector<Step> expected = {
        {0, {0xF0, 0x7F, 0x00, 0x01, 0x00, 0x00}},
        {0, {0xC0, 0}},
        {0, {0x90, 60, 127}},
        {160, {0xA0, 96}},     // expression 64: -11.9 dB
        {240, {0x90, 60, 0}},  // the pedal lets go
    };
    EXPECT_EQ(steps, expected);
}

TEST(MidiImport, DrumsChannelsAndTheLoopPointAreTheModdersChoice) {
    // A seven-note chord on channel 1, one bass drum hit on channel 10, a note on channel
    // 2, then two beats of silence before the track ends.
    Bytes track;
    for (int k = 0; k < 7; k++) track.insert(track.end(), {0x00, 0x90, uint8_t(60 + k), 90});
    track.insert(track.end(), {0x00, 0x99, 36, 90, 0x00, 0x91, 48, 90, 0x60, 0x89, 36, 0});
    for (int k = 0; k < 7; k++) track.insert(track.end(), {0x00, 0x80, uint8_t(60 + k), 0});
    track.insert(track.end(), {0x00, 0x81, 48, 0, 0x81, 0x40, 0xB0, 7, 100});
    const Bytes file = midi(0, {track});
    auto run = [&](auto set) {
        music::MidiOptions o;
        o.raw_velocities = true;
        set(o);
        return music::import_midi(file, music::MidiMapping::defaults(), {}, o);
    };
    auto has = [](const music::MidiImport& r, const char* text) {
        for (const std::string& w : r.warnings)
            if (w.find(text) != std::string::npos) return true;
        return false;
    };

    // Automatic: eight melodic notes at once need melodic mode; the one hit is left out.
    music::MidiImport r = run([](music::MidiOptions&) {});
    EXPECT_EQ(r.song.mode, 0);
    EXPECT_EQ(notes_on(r.song.events).size(), 8u);
    EXPECT_TRUE(has(r, "1 drum hit left out")) << r.warnings.front();
    EXPECT_NEAR(r.seconds, 1.5, 0.01) << "the pass lasts to the end of the track";

    r = run([](music::MidiOptions& o) { o.drums = music::DrumMode::percussive; });
    EXPECT_EQ(r.song.mode, 1);
    EXPECT_TRUE(has(r, "cut short")) << "eight notes on six voices";

    r = run([](music::MidiOptions& o) { o.drums = music::DrumMode::melodic; });
    EXPECT_EQ(r.song.mode, 0);
    EXPECT_EQ(r.song.instruments.back(), "bdrum");
    EXPECT_EQ(notes_on(r.song.events).size(), 9u) << "the hit on a melodic voice, one stolen";

    r = run([](music::MidiOptions& o) {
        o.mute[0] = true;
        o.transpose[1] = -12;
        o.loop_at_seconds = 2.0;
    });
    EXPECT_EQ(notes_on(r.song.events), (std::vector<std::array<int, 3>>{{6, 38, 90}, {0, 36, 90}}))
        << "channel 1 muted, the drum alone; channel 2 an octave down";
    EXPECT_NEAR(music::measure_stream(r.song.events, r.song.basic_tempo).seconds, 2.0, 0.01);

    // The table of what each program became.
    ASSERT_EQ(r.programs.size(), 2u);
    EXPECT_EQ(r.programs[0].channel, 1);
    EXPECT_EQ(r.programs[0].instrument, "harp");
    EXPECT_EQ(r.programs[1].channel, 9);
    EXPECT_TRUE(r.programs[1].drum);
    EXPECT_EQ(r.programs[1].instrument, "bdrum");
    EXPECT_EQ(r.programs[1].notes, 1u);
}

TEST(MidiImport, SongsTheEndingCannotPlayAreRefused) {
    // Forty thousand short notes: more stream than song memory holds.
    Bytes many;
    for (int k = 0; k < 40000; k++)
        many.insert(many.end(), {0x00, 0x90, uint8_t(40 + k % 40), 90, 0x06, uint8_t(40 + k % 40), 0});
    Bytes huge = midi(0, {{0x00, 0x90, 60, 90, 0x60, 60, 0}});
    huge.resize(music::kMaxMidiBytes + 1);
    const struct {
        const char* name;
        Bytes file;
        const char* message;
    } rows[] = {
        {"every note on one instant", midi(0, {{0x00, 0x90, 60, 90, 0x00, 0x80, 60, 0}}),
         "shorter than one sequencer tick"},
        {"more than song memory", midi(0, {many}), "196608 event bytes"},
        {"a file of more than 4 MiB", huge, "MiB"},
    };
    for (const auto& row : rows) {
        try {
            import(row.file);
            ADD_FAILURE() << row.name << ": no error";
        } catch (const music::SongLimitError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos)
                << row.name << ": " << e.what();
        }
    }
}

TEST(MidiImport, ThePassEndsWhereTheMidiEnds) {
    // Half a second of silence, a note of half a second, a second of rest before the end.
    const Bytes file = midi(0, {{0x60, 0x90, 60, 90, 0x60, 0x80, 60, 0, 0x81, 0x40, 0xB0, 7, 100}});
    const struct {
        const char* name;
        bool last_note, trim;
        double seconds, silence;
    } rows[] = {
        {"default: to the end of the track, the silence kept", false, false, 2.0, 0.5},
        {"--loop-at-last-note", true, false, 1.0, 0.5},
        {"--trim", false, true, 1.5, 0},
        {"both", true, true, 0.5, 0},
    };
    for (const auto& row : rows) {
        music::MidiOptions o;
        o.loop_at_last_note = row.last_note;
        o.trim = row.trim;
        const music::MidiImport r = import(file, {}, o);
        EXPECT_NEAR(r.seconds, row.seconds, 0.01) << row.name;
        EXPECT_NEAR(music::measure_stream(r.song.events, r.song.basic_tempo).seconds, row.seconds,
                    0.01)
            << row.name;
        EXPECT_NEAR(r.leading_silence, row.silence, 0.01) << row.name;
    }
}

TEST(MidiImport, MasterVolumeIsHonouredAndTheRestCountedByKind) {
    // A note; a beat later the master volume falls to a quarter (4096 of 16383); pan,
    // modulation, two channel pressures and one other system exclusive message.
    const Bytes file = midi(0, {{0x00, 0x90, 60, 100,                            //
                                 0x00, 0xB0, 10, 64, 0x00, 0xB0, 1, 30,           //
                                 0x00, 0xD0, 20, 0x00, 0xD0, 30,                  //
                                 0x00, 0xF0, 0x03, 0x41, 0x10, 0xF7,              //
                                 0x60, 0xF0, 0x07, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x20, 0xF7,
                                 0x60, 0x80, 60, 0}});
    const music::MidiImport r = import(file);
    std::vector<Step> volumes;
    for (const Step& st : decode(r.song.events))
        if ((st.bytes[0] & 0xF0) == 0xA0) volumes.push_back(st);
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], (Step{240, {0xA0, 25}})) << "100 x 4096 / 16383";
    std::string all;
    for (const std::string& w : r.warnings) all += w + "\n";
    EXPECT_NE(all.find("skipped (the song does not carry them): 2 channel pressure, 1 modulation "
                       "(1), 1 pan (10), 1 system exclusive"),
              std::string::npos)
        << all;
}

TEST(MidiImport, TheExampleTunePlaysOnTheDemoBank) {
    const Bytes bank = music::write_bnk(demo::demo_instruments());
    const music::MidiImport r = import(demo::example_midi(), bank);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_EQ(r.song.mode, 1);
    EXPECT_EQ(r.song.title, "Harbour Lights");
    const music::StreamLength len = music::measure_stream(r.song.events, r.song.basic_tempo);
    EXPECT_TRUE(len.loops);
    EXPECT_NEAR(len.seconds, 19.5, 0.1);  // 7.5 bars at 100, half a bar at 80
}

}  // namespace
