// The sequencer's event steps and the music control routines, observed through the FM
// driver's state (what each driver call leaves behind) and the PIT.
#include <gtest/gtest.h>

#include <functional>

#include "music/fmdrv.h"
#include "music/ims_format.h"
#include "music/soundlib.h"
#include "platform/machine.h"
#include "tests/support/pc_fixture.h"
#include "timing/timer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Instrument i's parameter k: distinct per instrument, within every field's range.
uint8_t param(int i, int k) {
    // Values stay within 0 to 15; for example instrument 5, parameter 13 gives (25 + 13) % 16 = 6.
    return uint8_t((i * 5 + k) % 16);
}

class SequencerTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
    }
    // Loads a song with this stream and `instruments` instruments named i0, i1... and
    // starts it as play_ims does (no clock interrupt: the test calls TimeOut itself).
    void load(const Bytes& stream, int instruments = 6, uint8_t mode = 0, int16_t tempo = 100) {
        music::ImsSong song;
        song.mode = mode;
        song.basic_tempo = tempo;
        song.events = stream;
        std::vector<music::Instrument> bank;
        for (int i = 0; i < instruments; i++) {
            music::Instrument ins{"i" + std::to_string(i), {}};
            for (int k = 0; k < 28; k++) ins.timbre[k] = param(i, k);
            bank.push_back(ins);
            song.instruments.push_back(ins.name);
        }
        write_file("S.IMS", music::write_ims(song));
        write_file("B.BNK", music::write_bnk(bank));
        // ASSERT_EQ in a void helper only returns from load, so a failed init skips loading and
        // the test's later checks report the fallout.
        ASSERT_EQ(SoundColdInit(0x388), 1);
        // The files must be written first: load_ims reads both names from the emulated disk.
        load_ims("S.IMS", "B.BNK");
        play_ims();
    }
    // Runs `steps` steps and returns their delays.
    std::vector<uint16_t> steps(int n) {
        std::vector<uint16_t> out;
        // Each TimeOut runs one step and returns the delay before the next, so the vector is the
        // step delays in order.
        for (int i = 0; i < n; i++) out.push_back(TimeOut());
        return out;
    }
};

// The event table, one stream per row.
TEST_F(SequencerTest, EventSteps) {
    struct Row {
        const char* name;
        Bytes stream;
        std::function<void()> before;  // after loading, before the steps
        std::vector<uint16_t> delays;  // one per step
        std::function<void()> check;
    };
    const std::vector<Row> rows = {
        {"instrument: timbre record 5, then 10 ticks",
         {0xC0, 0x05, 0x0A},
         nullptr,
         {10},
         [] {
             for (int k = 0; k < 13; k++) {
                 // The 13 modulator parameters land in slot 0 and the next 13 in slot 3, e.g. slot
                 // 3 index 0 holds param(5, 13) = 6.
                 EXPECT_EQ(paramSlot[0][k], param(5, k)) << k;       // modulator
                 EXPECT_EQ(paramSlot[3][k], param(5, 13 + k)) << k;  // carrier
             }
             // Status, instrument and delay: all three bytes consumed.
             EXPECT_EQ(cur_byte, 3u);
         }},
        {"running status; volume 0 in 9n only silences",
         {0x93, 0x3C, 0x64, 0x00, 0x40, 0x00, 0x18},
         nullptr,
         {0, 24},
         [] {
             // Stored notes sit 12 below the event's key: 0x3C becomes 0x30, and the later
             // volume-0 event does not overwrite it.
             EXPECT_EQ(voiceNote[3], 0x3C - 12);  // the first step's note
             EXPECT_EQ(voiceKeyOn[3], 0);
             // The volume-0 event leaves the stored volume at the earlier 100.
             EXPECT_EQ(cur_vol[3], 100);
             EXPECT_EQ(lVoiceVolume[3], 100);
         }},
        {"8n sounds the note even at volume 0",
         {0x82, 0x3C, 0x00, 0x05},
         [] {
             // Gives voice 2 a non-zero volume so the 8n event's drop to 0 shows.
             cur_vol[2] = 100;
             SetVoiceVolume(2, 100);
         },
         {5},
         [] {
             EXPECT_EQ(cur_vol[2], 0);
             EXPECT_EQ(lVoiceVolume[2], 0);
             EXPECT_EQ(voiceKeyOn[2], 0x20);
             EXPECT_EQ(voiceNote[2], 0x3C - 12);
         }},
        {"a note event sets the volume only when it changed",
         {0x91, 0x40, 0x50, 0x00, 0x91, 0x41, 0x50, 0x01},
         nullptr,
         {0, 1},
         [] {
             // The second note replaces the first: 0x41 - 12 = 0x35.
             EXPECT_EQ(cur_vol[1], 0x50);
             EXPECT_EQ(lVoiceVolume[1], 0x50);
             EXPECT_EQ(voiceNote[1], 0x41 - 12);
         }},
        {"volume event, scaled by Volc",
         {0xA4, 0x64, 0x02},
         [] { Volc = 50; },
         {2},
         [] {
             // The stored volume keeps the event's value while the sent one is scaled: 100 at Volc
             // 50 gives 50.
             EXPECT_EQ(cur_vol[4], 100);
             EXPECT_EQ(lVoiceVolume[4], 50);
         }},
        {"Volc above 128: the driver's limit, not a wrapped product",
         {0xA4, 0x7F, 0x02},
         [] { Volc = 200; },
         {2},
         [] { EXPECT_EQ(lVoiceVolume[4], 127); }},
        {"pitch bend: bytes 00 40 are no bend",
         {0xE2, 0x00, 0x10, 0x00, 0xE2, 0x00, 0x40, 0x05},
         nullptr,
         {0, 5},
         [] { EXPECT_EQ(vPitchBend[2], 0x2000); }},
        {"pitch bend value is the 16-bit operand halved",
         {0xE2, 0xFF, 0x7F, 0x05},
         nullptr,
         {5},
         [] { EXPECT_EQ(vPitchBend[2], 0x3FFF); }},
        {"0xF8 bytes before the delay are skipped",
         {0xB0, 0xF8, 0xF8, 0x10, 0xB0, 0x01},
         nullptr,
         {16, 1},
         nullptr},
        {"a delay followed by FC: back to index 0",
         {0xA0, 0x40, 0x07, 0xFC},
         nullptr,
         {7, 7},
         [] { EXPECT_EQ(cur_byte, 0u); }},
        {"a loop marker after a skipped 0xF8: the delay is read from index 0",
         {0xA0, 0x40, 0xF8, 0xFC, 0x09},
         nullptr,
         {0xA0},
         [] { EXPECT_EQ(cur_byte, 1u); }},
        {"Bn and Dn do nothing and consume only the status",
         {0xB5, 0x03, 0xD2, 0x04},
         nullptr,
         {3, 4},
         nullptr},
        {"voices 11-15: operands consumed, nothing stored",
         {0x9C, 0x3C, 0x64, 0x00, 0xAD, 0x64, 0x00, 0x8F, 0x3C, 0x64, 0x02},
         nullptr,
         {0, 0, 2},
         [] {
             // 4 + 3 + 4 bytes: each event's status, operands and delay were read.
             EXPECT_EQ(cur_byte, 11u);
             for (int v = 0; v < 11; v++) EXPECT_EQ(cur_vol[v], 0) << v;
         }},
        {"an instrument beyond the song's: the voice keeps its timbre",
         {0xC0, 0x01, 0x00, 0xC0, 0x06, 0x03},
         nullptr,
         {0, 3},
         [] { EXPECT_EQ(paramSlot[0][1], param(1, 1)); }},
        {"a stream without a loop marker starts over after its last delay",
         {0xA0, 0x10, 0x02, 0xA1, 0x20, 0x03},
         nullptr,
         {2, 3, 2},
         [] { EXPECT_EQ(cur_byte, 3u); }},
        {"an empty stream: nothing to play, a long wait", {}, nullptr, {255, 255}, nullptr},
        {"a loop with no delay at all still lets time pass",
         {0x90, 0x3C, 0x64, 0x00, 0xFC},
         nullptr,
         {0, 0, 0, 0, 0, 1, 0},
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row boots and loads afresh before its hook and steps.
        boot();
        load(row.stream);
        if (row.before) row.before();
        // Comparing whole vectors checks the number of steps as well as each delay.
        EXPECT_EQ(steps(int(row.delays.size())), row.delays);
        if (row.check) row.check();
    }
}

TEST_F(SequencerTest, TempoEvents) {
    struct Row {
        int16_t basic;
        uint8_t multiplier, fraction;
        uint16_t speed;
        int32_t ctemp;
        uint32_t period;  // PIT period afterwards (1000 before the event)
    };
    // Ctemp is basic x multiplier + basic x fraction / 128 (120 + 60 = 180), and the period is
    // 298295 over Ctemp x Speed / 100: 298295 / 180 = 1657. Ctemp keeps the unscaled value, 200 at
    // Speed 50.
    const Row rows[] = {
        {120, 1, 0, 100, 120, 2485}, {120, 1, 64, 100, 180, 1657}, {100, 1, 64, 100, 150, 1988},
        {100, 2, 0, 50, 200, 2982},  // Speed scales the effective tempo
        {4, 1, 0, 100, 4, 65536},    // below 5: the longest period, not 74,573 mod 65,536
        {50, 1, 0, 1, 50, 1000},     // 50 x 1 / 100 = 0: no divisor, the rate stays
        {120, 0, 0, 100, 0, 1000},   // tempo 0: the rate stays
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.basic << " x " << int(row.multiplier) << " + "
                                        << int(row.fraction) << "/128 at " << row.speed << "%");
        boot();
        // The stream is one tempo event (the multiplier and fraction at bytes 3 and 4) followed by
        // a delay of 9, with no instruments needed.
        load({0xF0, 0x7F, 0x00, row.multiplier, row.fraction, 0x00, 0x09}, 0, 0, row.basic);
        // A known rate before the event, so rows that leave the rate alone read back 1000.
        SetClkRate(1000);
        // Set after loading so the tempo event sees this Speed.
        Speed = row.speed;
        EXPECT_EQ(TimeOut(), 9);
        EXPECT_EQ(Ctemp, row.ctemp);
        EXPECT_EQ(pc().pit().period(), row.period);
    }
}

TEST_F(SequencerTest, AStreamThatBeginsWithoutStatusUsesTheLeftOverOne) {
    // The step leaves status 0x95 behind as the running status.
    load({0x95, 0x3C, 0x64, 0x01});
    TimeOut();
    end_ims();
    // The new stream starts with a data byte, so 0x40 is read as a voice-5 note with volume 0x64
    // and delay 2.
    load({0x40, 0x64, 0x02});
    EXPECT_EQ(TimeOut(), 2);
    EXPECT_EQ(voiceNote[5], 0x40 - 12);
    EXPECT_EQ(voiceKeyOn[5], 0x20);
}

TEST_F(SequencerTest, ControlVolumeCompoundsAndControlTempoIsNotKept) {
    load(
        {0x90, 0x3C, 0x64, 0x00, 0x91, 0x3C, 0x64, 0x00, 0xA1, 0x64, 0x00, 0x90, 0x3C, 0x64, 0x10});
    steps(2);  // voices 0 and 1 at 100
    // control_volume scales the stored volumes, so a second call compounds: 100, then 50, then 25.
    control_volume(50);
    EXPECT_EQ(cur_vol[0], 50);
    EXPECT_EQ(lVoiceVolume[0], 50);
    control_volume(50);
    EXPECT_EQ(cur_vol[1], 25);
    EXPECT_EQ(lVoiceVolume[1], 25);
    // The volume event stores 100 but sends it through the last control value, 50.
    steps(1);  // volume 100 on voice 1, sent at 50%
    EXPECT_EQ(cur_vol[1], 100);
    EXPECT_EQ(lVoiceVolume[1], 50);
    // Scaling by 0 zeroes the stored volumes, so raising the control afterwards still leaves 0.
    control_volume(0);
    control_volume(100);
    EXPECT_EQ(lVoiceVolume[0], 0);  // stored volumes are 0 now
    // The note's volume 100 differs from the stored 0, so the voice is set again, now at the full
    // control value.
    steps(1);                       // a note on voice 0 brings it back
    EXPECT_EQ(lVoiceVolume[0], 100);

    Ctemp = 120;
    control_tempo(200);
    // 298295 / (120 x 200 / 100) = 298295 / 240 = 1242.
    EXPECT_EQ(pc().pit().period(), 1242u);
    // control_tempo changes only the PIT period, leaving Speed at 100.
    EXPECT_EQ(Speed, 100);
}

}  // namespace
