/*
 * Checks the music event encoder, the song and bank file writers and readers, and the stream
 * length measure against the byte layouts the player reads. Each EventWriter case builds steps
 * through its calls and compares the bytes finish returns. In those bytes every event is followed
 * by one delay byte, and a status equal to the last one written may be left out. The file tests
 * write a file, read it back, then cut or alter the bytes to see what the readers keep or refuse.
 * measure_stream is fed hand-made streams and one built by EventWriter, where tempo events change
 * the tick rate.
 */
#include "music/ims_format.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Bytes = std::vector<uint8_t>;

// Each step is a status with its operands, then one delay byte. In the first row the note-off
// reuses 0x93 and goes out as 0x3C 0x00, a note-on of volume 0, with delay 0 before it and 0x18
// (24) after it.
TEST(EventWriter, EncodesStepsAsThePlayerReadsThem) {
    struct Row {
        const char* name;
        std::function<void(music::EventWriter&)> build;
        Bytes expected;
    };
    const std::vector<Row> rows = {
        {"running status for a repeated status, delay 0 between",
         [](auto& w) {
             w.note_on(3, 0x3C, 100);
             w.note_off(3, 0x3C);
             w.wait(24);
         },
         {0x93, 0x3C, 0x64, 0x00, 0x3C, 0x00, 0x18}},
        {"a new status is written",
         [](auto& w) {
             w.program(0, 5);
             w.wait(10);
             w.note_on(0, 60, 90);
             w.wait(1);
         },
         {0xC0, 0x05, 0x0A, 0x90, 60, 90, 0x01}},
        {"a long wait is split by no-op events",
         [](auto& w) {
             w.note_on(1, 60, 90);
             // 600 ticks go out as 255, then a no-op 0xB0 with 255, then another no-op with 90.
             // The no-op changed the last status, so the following note-off writes 0x91 again.
             w.wait(600);
             w.note_off(1, 60);
         },
         {0x91, 60, 90, 0xFF, 0xB0, 0xFF, 0xB0, 90, 0x91, 60, 0x00, 0x00}},
        {"a delay of 0xF8 is never written",
         [](auto& w) {
             w.volume(2, 64);
             // The player skips 0xF8 bytes when it reads a delay, so 248 is written as 247, then a
             // no-op 0xB0 with delay 1.
             w.wait(0xF8);
         },
         {0xA2, 64, 0xF7, 0xB0, 0x01}},
        {"a leading wait gets a no-op event",
         [](auto& w) {
             // A wait before any event needs an event to carry it, so a no-op 0xB0 with delay 10
             // comes first.
             w.wait(10);
             w.note_on(0, 60, 90);
         },
         {0xB0, 0x0A, 0x90, 60, 90, 0x00}},
        {"pitch bend, running status only below 0x80",
         [](auto& w) {
             // The bend goes out as the low 7 bits doubled, then the value shifted right by 7. So
             // 0x2000 gives 0x00 0x40, 0x2040 gives 0x80 0x40 and 0x2001 gives 0x02 0x40. A first
             // operand of 0x80 would read as a status, so only then is 0xE2 repeated.
             w.pitch(2, 0x2000);
             w.pitch(2, 0x2040);
             w.pitch(2, 0x2001);
         },
         {0xE2, 0x00, 0x40, 0x00, 0xE2, 0x80, 0x40, 0x00, 0x02, 0x40, 0x00}},
        {"tempo always with its status",
         [](auto& w) {
             // A tempo event is 0xF0, 0x7F, 0x00, the multiplier, the fraction and 0x00, followed
             // by its delay.
             w.tempo(1, 64);
             w.tempo(2, 0);
         },
         {0xF0, 0x7F, 0x00, 0x01, 0x40, 0x00, 0x00, 0xF0, 0x7F, 0x00, 0x02, 0x00, 0x00, 0x00}},
        {"0x8n keeps a note at volume 0",
         [](auto& w) { w.note_on_keep(2, 0x3C, 0); },
         {0x82, 0x3C, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        music::EventWriter w;
        row.build(w);
        EXPECT_EQ(w.finish(false), row.expected);
    }
    // finish(true) appends the loop marker 0xFC after the last delay, where finish(false) above
    // ends at the delay.
    music::EventWriter w;
    w.note_on(0, 60, 90);
    w.wait(5);
    EXPECT_EQ(w.finish(true), (Bytes{0x90, 60, 90, 5, 0xFC}));
}

TEST(EventWriter, RefusesWhatTheStreamCannotHold) {
    music::EventWriter w;
    // Each call sits just past a limit: note 128, channel 16, bend 0x4000 and tempo multiplier 128
    // are each refused.
    EXPECT_THROW(w.note_on(0, 128, 90), formats::FormatError);
    EXPECT_THROW(w.note_on(16, 60, 90), formats::FormatError);
    EXPECT_THROW(w.note_on(0, 60, 0), formats::FormatError);  // that would be a note-off
    EXPECT_THROW(w.pitch(0, 0x4000), formats::FormatError);
    EXPECT_THROW(w.tempo(1, 128), formats::FormatError);
}

TEST(ImsFile, RoundTripsAndCutsAShortStream) {
    music::ImsSong song;
    song.title = "A quiet ending";
    song.mode = 1;
    song.basic_tempo = 90;
    song.events = {0x90, 60, 90, 5, 0xFC};
    song.instruments = {"piano", "Strings"};
    Bytes file = music::write_ims(song);
    ASSERT_EQ(file.size(), 71u + 5 + 1 + 2 + 18);
    // Offset 42 holds the stream length, 58 the mode and 60 the basic tempo, and the stream starts
    // at 71, after the 71-byte header.
    EXPECT_EQ(file[42], 5);
    EXPECT_EQ(file[58], 1);
    EXPECT_EQ(file[60], 90);
    EXPECT_EQ(file[71], 0x90);

    std::string error;
    auto back = music::read_ims(file, error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->title, song.title);
    EXPECT_EQ(back->mode, 1);
    EXPECT_EQ(back->basic_tempo, 90);
    EXPECT_EQ(back->events, song.events);
    EXPECT_EQ(back->instruments, song.instruments);

    file.resize(73);  // the stream cut after 2 bytes, no names
    // A file cut inside the stream still reads, keeping the stream bytes it holds.
    back = music::read_ims(file, error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->events, (Bytes{0x90, 60}));
    EXPECT_TRUE(back->instruments.empty());
    // 70 bytes cannot hold the 71-byte header, so the read fails.
    EXPECT_FALSE(music::read_ims(Bytes(70, 0), error));

    // A nine-letter name is refused by the song writer.
    song.instruments = {"ninechars"};
    EXPECT_THROW(music::write_ims(song), formats::FormatError);
}

TEST(BnkFile, SortsNamesAndFindsThemAsThePlayerDoes) {
    std::vector<music::Instrument> instruments;
    const char* names[] = {"strings", "bass", "piano", "flute"};
    for (int i = 0; i < 4; i++) {
        music::Instrument ins{names[i], {}};
        ins.timbre.fill(uint8_t(i + 1));
        instruments.push_back(ins);
    }
    const Bytes file = music::write_bnk(instruments);
    // write_bnk sorts the records by name, and offset 8 holds their count, 4 here.
    EXPECT_EQ(file[8], 4);

    std::string error;
    auto back = music::read_bnk(file, error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 4u);
    const char* sorted[] = {"bass", "flute", "piano", "strings"};
    // Each timbre's fill follows the name's place in names: strings 1, bass 2, piano 3, flute 4.
    // The sort reorders these to 2, 4, 3, 1.
    const uint8_t fill[] = {2, 4, 3, 1};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ((*back)[k].name, sorted[k]);
        EXPECT_EQ((*back)[k].timbre[0], fill[k]);
        auto found = music::find_in_bnk(file, sorted[k]);
        ASSERT_TRUE(found) << sorted[k];
        // Byte 27 of the record find_in_bnk returns holds the same fill as byte 0.
        EXPECT_EQ((*found)[27], fill[k]);
    }
    EXPECT_TRUE(music::find_in_bnk(file, "PIANO"));  // song names are lower-cased
    EXPECT_FALSE(music::find_in_bnk(file, "organ"));

    Bytes truncated = file;
    truncated.resize(file.size() - 40);
    EXPECT_FALSE(music::read_bnk(truncated, error));
    // Dropping the last 40 bytes makes read_bnk fail, with an error that says something lies
    // outside the file.
    EXPECT_NE(error.find("outside"), std::string::npos);

    // A name fills the 9-byte field at most; a name twice is kept, in its order.
    instruments.push_back({"tenletters", {}});
    EXPECT_THROW(music::write_bnk(instruments), music::FormatError);
    // The fifth entry becomes a copy of "strings" with fill 9. The two equal names keep their
    // insertion order, so fill 1 stays before fill 9.
    instruments.back() = instruments[0];
    instruments.back().timbre.fill(9);
    back = music::read_bnk(music::write_bnk(instruments), error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->size(), 5u);
    EXPECT_EQ((*back)[4].name, "strings");
    EXPECT_EQ((*back)[3].timbre[0], 1);
    EXPECT_EQ((*back)[4].timbre[0], 9);
}

TEST(StreamLength, ReadsDelaysAndLoopMarkersAsThePlayerDoes) {
    // Each stream: no-op event 0xB0, delays; basic tempo 100 (no tempo event: 65536 per tick).
    struct Row {
        const char* name;
        std::vector<uint8_t> events;
        uint32_t ticks;
        int tempo_events;
        bool loops;
    };
    const Row rows[] = {
        {"skipped 0xF8 bytes add nothing", {0xB0, 0xF8, 0xF8, 0x10, 0xB0, 0x05}, 0x15, 0, false},
        {"a marker after the delay ends the pass", {0xB0, 0x07, 0xFC}, 7, 0, true},
        // The marker after a skipped 0xF8 sends the position to 0: the byte there (0xB0) is
        // the delay.
        {"a marker after a skipped 0xF8", {0xB0, 0xF8, 0xFC}, 0xB0, 0, true},
        // Tempo events count whatever their first two operand bytes.
        {"tempo events of any operands",
         {0xF0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x02, 0xF0, 0x12, 0x34, 0x01, 0x00, 0x00, 0x03, 0xFC},
         5,
         2,
         true},
        // 0xF8 as a status is a tempo event; after it the delay search meets only 0xF8 bytes
        // and markers, and ends after one pass (as the player's search does).
        {"a loop of nothing but skipped bytes", {0xF8, 0xFC, 0, 0, 0, 0, 0xF8, 0xFC}, 0, 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Delays skip 0xF8 bytes, so in the first row 0x10 and 0x05 add up to 0x15.
        const auto len = music::measure_stream(r.events, 100);
        EXPECT_EQ(len.ticks, r.ticks);
        EXPECT_EQ(len.tempo_events, r.tempo_events);
        EXPECT_EQ(len.loops, r.loops);
    }
}

// wait(10) rides on a leading no-op. tempo(1, 0) then sets x1 on basic tempo 120, and tempo(1, 64)
// adds 64/128 of it, making 180.
TEST(StreamLength, FollowsTempoEventsUpToTheLoop) {
    music::EventWriter w;
    w.wait(10);  // at 18.2 ticks a second before the first tempo event
    w.tempo(1, 0);
    w.wait(480);  // basic tempo 120: divisor 2485, about 480 ticks a second
    w.tempo(1, 64);
    w.wait(720);  // tempo 180: divisor 1657
    const auto len = music::measure_stream(w.finish(true), 120);
    EXPECT_TRUE(len.loops);
    // The ticks are every delay added up: 10 + 480 + 720.
    EXPECT_EQ(len.ticks, 1210u);
    // The PC timer runs at 14318180/12 Hz, about 1193182, and each tick lasts its divisor over
    // that rate. The three waits therefore last about 0.55 s, 1 s and 1 s.
    const double pit_hz = 14318180.0 / 12.0;
    EXPECT_NEAR(len.seconds, (10 * 65536 + 480 * 2485 + 720 * 1657) / pit_hz, 1e-9);
}

}  // namespace
