// The FM driver against the card's register file and write log.
#include "music/fmdrv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/veskaend.h"
#include "music/fm_demo.h"
#include "platform/fm/fm.h"
#include "tests/support/pc_fixture.h"

namespace {

// A register and value pair; tests that compare only which registers were written set every value
// to -1 on both sides, as registers_only does.
struct RegWrite {
    int reg;
    int value;
    bool operator==(const RegWrite&) const = default;
};
// Prints in hex so failed comparisons read as register writes.
std::ostream& operator<<(std::ostream& os, const RegWrite& w) {
    return os << std::hex << "0x" << w.reg << "=0x" << w.value << std::dec;
}
using Writes = std::vector<RegWrite>;

// The chip's slot order, worked out from the register map rather than the driver's
// tables: slots run in groups of six (three modulators, then their three carriers) over
// register offsets 0-5, 8-13, 16-21.
int offset_of(int slot) {
    // Slot 7 maps to 7 + 2 * 1 = 9 and slot 17 to 17 + 2 * 2 = 21, skipping offsets 6-7 and 14-15
    // between groups.
    return slot + 2 * (slot / 6);
}
int channel_of(int slot) {
    // Slot 7 and slot 10 both give 3 * 1 + 1 = 4: a modulator and its carrier share a channel.
    return 3 * (slot / 6) + slot % 3;
}
bool is_carrier(int slot) {
    // Slots 3-5, 9-11 and 15-17 are carriers; slot 10 gives 10 % 6 = 4.
    return slot % 6 >= 3;
}

// Every byte of the driver's mutable state, to prove that an operation changed nothing.
std::vector<uint8_t> driver_state() {
    // Raw bytes in a fixed order; the timbre test relies on paramSlot starting right after genAddr
    // with 14 bytes per slot.
    std::vector<uint8_t> s;
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        s.insert(s.end(), b, b + n);
    };
    add(&genAddr, sizeof genAddr);
    add(paramSlot, sizeof paramSlot);
    add(&percussion, 1);
    add(&modeWaveSel, sizeof modeWaveSel);
    add(&amDepth, 1);
    add(&vibDepth, 1);
    add(&noteSel, 1);
    add(&percBits, 1);
    add(lVoiceVolume, sizeof lVoiceVolume);
    add(&pitchRange, sizeof pitchRange);
    add(voiceNote, sizeof voiceNote);
    add(vPitchBend, sizeof vPitchBend);
    add(voiceKeyOn, sizeof voiceKeyOn);
    add(bxRegister, sizeof bxRegister);
    add(&modeVoices, sizeof modeVoices);
    return s;
}

class FmDrvTest : public testsupport::PcTest {
  protected:
    void SetUp() override {
        PcTest::SetUp();
        boot();
        // Logging makes the card record each register write with its time, which take() and
        // card().log() read.
        card().set_logging(true);
    }
    platform::FmCard& card() { return platform::fm_card(pc()); }

    // Card found and reset, log cleared.
    void init() {
        // Cold init returns 1 when detection found a card; clearing the log afterwards leaves only
        // the test's own writes.
        ASSERT_EQ(SoundColdInit(0x388), 1);
        card().clear_log();
    }
    // The register writes since the last call (or init), and clears the log.
    Writes take() {
        // Each call empties the log, so consecutive calls split the writes of consecutive steps.
        Writes w;
        for (const auto& e : card().log()) w.push_back({e.reg, e.value});
        card().clear_log();
        return w;
    }
    // The card's current register contents, whatever wrote them.
    int reg(int index) { return card().reg(uint8_t(index)); }
};

// Port writes in order, paired into register writes, from the machine's port tap; works
// with and without a card.
struct TapWrites {
    struct Entry {
        platform::OscTicks time;
        uint16_t port;
        uint8_t value;
    };
    std::vector<Entry> entries;
    void attach(platform::Machine& m) {
        // The tap sits on the machine, so it records port writes even with no card or with another
        // device mapped on the ports.
        m.set_port_tap([this](platform::OscTicks t, uint16_t port, uint8_t v) {
            if (port == 0x388 || port == 0x389) entries.push_back({t, port, v});
        });
    }
    Writes pairs() const {
        Writes w;
        // Entries are expected to alternate address then data; an odd trailing entry is dropped.
        for (size_t i = 0; i + 1 < entries.size(); i += 2) {
            EXPECT_EQ(entries[i].port, 0x388);
            EXPECT_EQ(entries[i + 1].port, 0x389);
            w.push_back({entries[i].value, entries[i + 1].value});
        }
        return w;
    }
};

// Counts status reads by standing in front of the card on its ports.
struct ReadCounter : platform::PortDevice {
    // Mapped over the card's ports, it forwards each access to the card and appends one letter: r
    // for a status read of 0x388, A for an address write to 0x388, D for a write to any other
    // port.
    platform::PortDevice& card;
    std::string* trace;
    explicit ReadCounter(platform::PortDevice& c, std::string* t) : card(c), trace(t) {}
    uint8_t port_read(uint16_t port) override {
        *trace += port == 0x388 ? "r" : "?";
        return card.port_read(port);
    }
    void port_write(uint16_t port, uint8_t value) override {
        *trace += port == 0x388 ? "A" : "D";
        card.port_write(port, value);
    }
};

// "AArrrD" -> "A r*2 D": run lengths of the access trace.
std::string runs(const std::string& trace) {
    // Collapses each run of one letter into the letter and its count: "ArrrD" gives "A r*3 D".
    std::ostringstream out;
    for (size_t i = 0; i < trace.size();) {
        size_t j = i;
        while (j < trace.size() && trace[j] == trace[i]) j++;
        if (i) out << ' ';
        out << trace[i];
        if (j - i > 1) out << '*' << (j - i);
        i = j;
    }
    return out.str();
}

TEST_F(FmDrvTest, RegisterWriteIsAddressSixReadsDataThirtyFiveReads) {
    genAddr = 0x388;
    std::string trace;
    ReadCounter counter(card(), &trace);
    // The counter now answers on ports 0x388-0x389 and passes every access on to the card.
    pc().bus().map_ports(0x388, 0x389, &counter);
    TapWrites tap;
    tap.attach(pc());
    // Each port access costs this many clock ticks, so the times below count accesses.
    const platform::OscTicks port = pc().profile().port_access;
    const platform::OscTicks t0 = pc().now();

    SndOutput(0x1C3, 0x2A5);  // low bytes only

    EXPECT_EQ(runs(trace), "A r*6 D r*35");
    // 1 address write + 6 reads + 1 data write + 35 reads = 43 accesses.
    EXPECT_EQ(pc().now() - t0, 43 * port);
    ASSERT_EQ(tap.entries.size(), 2u);
    EXPECT_EQ(tap.entries[0].value, 0xC3);
    EXPECT_EQ(tap.entries[1].value, 0xA5);
    // Tap times are taken after each access: the address write ends at 1 port time, the data write
    // at 1 + 6 + 1 = 8.
    EXPECT_EQ(tap.entries[0].time - t0, 1 * port);
    EXPECT_EQ(tap.entries[1].time - t0, 8 * port);
    EXPECT_EQ(reg(0xC3), 0xA5);
    ASSERT_EQ(card().log().size(), 1u);
    // The card logs the register change at the moment of the data write.
    EXPECT_EQ(card().log()[0].time, tap.entries[1].time);
}

TEST_F(FmDrvTest, CardTestAnswersOnlyWithACard) {
    // Something else on the port whose status never changes: not a card, even when it
    // reads as both timer flags.
    struct StuckStatus : platform::PortDevice {
        // 0xC0 is returned on every read, before and after the timer starts, so the status never
        // changes.
        uint8_t status = 0xC0;
        uint8_t port_read(uint16_t) override { return status; }
        void port_write(uint16_t, uint8_t) override {}
    } stuck;
    struct Row {
        const char* name;
        bool card;
        bool stuck;
        uint16_t expected;
    };
    const Row rows[] = {
        {"card present", true, false, 1},
        {"no card", false, false, 0},
        {"status stuck at the timer flags", false, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        platform::MachineConfig cfg = default_config();
        cfg.fm_card = row.card;
        boot(cfg);
        // The stuck device replaces whatever was on the ports, card or not.
        if (row.stuck) pc().bus().map_ports(0x388, 0x389, &stuck);
        TapWrites tap;
        tap.attach(pc());

        EXPECT_EQ(SoundColdInit(0x388), row.expected);

        EXPECT_EQ(genAddr, 0x388);
        const Writes w = tap.pairs();
        ASSERT_GE(w.size(), 6u);
        const Writes test(w.begin(), w.begin() + 6);
        // The detection sequence: two writes to register 4, count 0xFF into register 2, 0x21 into
        // register 4 to start timer 1, then after the wait the same two register-4 writes as at
        // the start.
        EXPECT_EQ(test, (Writes{{4, 0x60}, {4, 0x80}, {2, 0xFF}, {4, 0x21}, {4, 0x60}, {4, 0x80}}));
        // Between starting timer 1 and stopping it: the 35 reads after the data write,
        // 200 discarded reads, the read that is tested, then the next address write.
        const platform::OscTicks port = pc().profile().port_access;
        // entries[7] is the data byte of the fourth pair (register 4 = 0x21) and entries[8] the
        // address byte of the fifth, so their gap counts every access in between.
        EXPECT_EQ(tap.entries[8].time - tap.entries[7].time, (35 + 200 + 1 + 1) * port);
        // The reset runs whether or not a card answered.
        EXPECT_EQ(modeVoices, 9);
        // Whatever detection found, the run ends with register 1 set to 0x20, the value
        // modeWaveSel holds after init.
        EXPECT_EQ(w.back(), (RegWrite{0x01, 0x20}));
    }
}

TEST_F(FmDrvTest, ColdInitClearsChipAndLoadsMelodicDefaults) {
    TapWrites tap;
    tap.attach(pc());
    ASSERT_EQ(SoundColdInit(0x388), 1);

    const Writes w = tap.pairs();
    // 6 detection writes, then 0xF5 = 245 clearing writes, then at least the register 4 write at
    // index 251.
    ASSERT_GT(w.size(), 6u + 246u);
    for (int r = 0x01; r <= 0xF5; r++) {
        // Register r is cleared by pair 6 + r - 1, so registers 0x01..0xF5 are zeroed in ascending
        // order.
        ASSERT_EQ(w[size_t(6 + r - 1)], (RegWrite{r, 0})) << "clearing register " << r;
    }
    EXPECT_EQ(w[6 + 245], (RegWrite{4, 6}));

    EXPECT_EQ(percussion, 0);
    EXPECT_EQ(modeVoices, 9);
    EXPECT_EQ(pitchRange, 1);
    EXPECT_EQ(modeWaveSel, 0x20);
    // Eleven volumes, one per voice of percussive mode, but nine channels of bend, key and note.
    for (int v = 0; v < 11; v++) EXPECT_EQ(lVoiceVolume[v], 127) << "voice " << v;
    for (int ch = 0; ch < 9; ch++) {
        EXPECT_EQ(vPitchBend[ch], 0x2000) << "channel " << ch;
        EXPECT_EQ(voiceKeyOn[ch], 0) << "channel " << ch;
        EXPECT_EQ(voiceNote[ch], 0) << "channel " << ch;
    }
    EXPECT_EQ(reg(0x01), 0x20);
    EXPECT_EQ(reg(0x04), 6);
    EXPECT_EQ(reg(0x08), 0);
    EXPECT_EQ(reg(0xBD), 0);

    // The piano operators on every channel; the modulator's level is not scaled (it
    // modulates), the carrier's is at full volume. Wave 0 everywhere.
    for (int slot = 0; slot < 18; slot++) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const int off = offset_of(slot);
        if (is_carrier(slot)) {
            EXPECT_EQ(reg(0x20 + off), 0x11);
            EXPECT_EQ(reg(0x40 + off), 0x00);
            EXPECT_EQ(reg(0x60 + off), 0xF2);
            EXPECT_EQ(reg(0x80 + off), 0x74);
        } else {
            EXPECT_EQ(reg(0x20 + off), 0x01);
            EXPECT_EQ(reg(0x40 + off), 0x4F);
            EXPECT_EQ(reg(0x60 + off), 0xF1);
            EXPECT_EQ(reg(0x80 + off), 0x53);
            EXPECT_EQ(reg(0xC0 + channel_of(slot)), 0x06);
        }
        EXPECT_EQ(reg(0xE0 + off), 0);
    }
}

TEST_F(FmDrvTest, ColdInitAgainSilencesButKeepsKeyRegisterCopies) {
    init();
    NoteOn(2, 60);
    ASSERT_EQ(reg(0xB2), 0x2E);
    ASSERT_EQ(SoundColdInit(0x388), 1);
    EXPECT_EQ(reg(0xB2), 0);
    EXPECT_EQ(voiceKeyOn[2], 0);
    // bxRegister is the driver's copy of each channel's B register; cold init zeroes the chip and
    // voiceKeyOn but leaves this copy.
    EXPECT_EQ(bxRegister[2], 0x2E);
    take();
    NoteOff(2);  // resends the old frequency bits without the key
    // So NoteOff writes the old 0x2E with the key bit 0x20 cleared: 0x0E.
    EXPECT_EQ(take(), (Writes{{0xB2, 0x0E}}));
}

// The registers of every slot, in the order each slot's parameters are sent.
Writes slot_registers(int slot) {
    const int off = offset_of(slot);
    // Every slot sends 0xBD and 0x08 first, then its level; a modulator then sends its channel's
    // 0xC0 register; then 0x60, 0x80, 0x20 and 0xE0. A carrier thus sends 7 writes, a modulator 8.
    Writes w = {{0xBD, -1}, {0x08, -1}, {0x40 + off, -1}};
    if (!is_carrier(slot)) w.push_back({0xC0 + channel_of(slot), -1});
    for (int base : {0x60, 0x80, 0x20, 0xE0}) w.push_back({base + off, -1});
    return w;
}
Writes registers_only(const Writes& w) {
    Writes r;
    // Drops the values so only the register order is compared.
    for (const auto& e : w) r.push_back({e.reg, -1});
    return r;
}

TEST_F(FmDrvTest, ModeChangeSendsEverySlotInOrder) {
    init();
    SetMode(0);
    Writes melodic;
    for (int slot = 0; slot < 18; slot++) {
        const Writes s = slot_registers(slot);
        melodic.insert(melodic.end(), s.begin(), s.end());
    }
    // Melodic mode: all 18 slots in slot order, then one closing 0xBD.
    Writes expected = melodic;
    expected.push_back({0xBD, -1});
    EXPECT_EQ(registers_only(take()), expected);

    SetMode(1);
    // Percussive mode first tunes channels 8 and 7, then sends all 18 slots, then the six drum
    // slots again in the order 12, 15, 16, 14, 17, 13, and closes with 0xBD.
    expected = {{0xA8, -1}, {0xB8, -1}, {0xA7, -1}, {0xB7, -1}};
    expected.insert(expected.end(), melodic.begin(), melodic.end());
    for (int slot : {12, 15, 16, 14, 17, 13}) {
        const Writes s = slot_registers(slot);
        expected.insert(expected.end(), s.begin(), s.end());
    }
    expected.push_back({0xBD, -1});
    EXPECT_EQ(registers_only(take()), expected);
}

TEST_F(FmDrvTest, PercussiveModeTunesDrumChannelsAndLoadsDrumOperators) {
    init();
    SetMode(1);
    // Eleven voices: per the tests below, voices 0-5 stay melodic and 6-10 are drums.
    EXPECT_EQ(modeVoices, 11);
    EXPECT_NE(percussion, 0);
    const RegWrite expected[] = {
        // channel 8 at driver note 24, channel 7 a fifth above; keys off
        {0xA8, 0xB2},
        {0xB8, 0x06},
        {0xA7, 0x05},
        {0xB7, 0x0A},
        {0xBD, 0x20},
        // bass drum modulator (slot 12): level kept, it modulates
        {0x30, 0x00},
        {0x50, 0x0B},
        {0x70, 0xA8},
        {0x90, 0x4C},
        {0xC6, 0x00},
        // bass drum carrier (slot 15)
        {0x33, 0x00},
        {0x53, 0x00},
        {0x73, 0xD6},
        {0x93, 0x4F},
        // snare drum (16), tom-tom (14), top cymbal (17), hi-hat (13)
        {0x34, 0x0C},
        {0x54, 0x00},
        {0x74, 0xF8},
        {0x94, 0xB5},
        {0x32, 0x04},
        {0x52, 0x00},
        {0x72, 0xF7},
        {0x92, 0xB5},
        {0xC8, 0x01},
        {0x35, 0x01},
        {0x55, 0x00},
        {0x75, 0xF5},
        {0x95, 0xB5},
        {0x31, 0x01},
        {0x51, 0x00},
        {0x71, 0xF7},
        {0x91, 0xB5},
        {0xC7, 0x01},
    };
    for (const RegWrite& e : expected) EXPECT_EQ(reg(e.reg), e.value) << "register " << e;
}

// SetFreq writes the low eight F-number bits to 0xA0 + voice and returns what it writes to 0xB0 +
// voice: key bit 0x20, block in bits 2-4 and the top two F-number bits. For 0x2E that is 0x20 | 3
// << 2 | 2, so with A = 0xB2 the F-number is 0x2B2.
TEST_F(FmDrvTest, SetFreqCases) {
    init();
    struct Row {
        const char* name;
        uint16_t range;
        uint16_t voice;
        uint8_t note;
        uint16_t bend;
        uint16_t key;
        int a, b;
    };
    // Octave 0 gives 0x21 with A = 0x59: block 0 and F-number 0x159, half of 0x2B2. Note 200 lands
    // where note 0 does, and with range 12 a bend just below 0x2000 already moves the result down.
    const Row rows[] = {
        {"C of octave 4", 1, 0, 48, 0x2000, 0x20, 0xB2, 0x2E},
        {"key off", 1, 1, 48, 0x2000, 0, 0xB2, 0x0E},
        {"octave 0 halves the entry", 1, 2, 0, 0x2000, 0x20, 0x59, 0x21},
        {"octave 0, entry one block up", 1, 3, 7, 0x2000, 0x20, 0x05, 0x22},
        {"top note", 1, 4, 95, 0x2000, 0x20, 0x8B, 0x3E},
        {"clamped at the top", 12, 5, 95, 0x3FFF, 0x20, 0xAF, 0x3E},
        {"clamped at the bottom", 12, 6, 0, 0, 0x20, 0x59, 0x21},
        {"range 2, bend up", 2, 7, 48, 0x3FFF, 0x20, 0x06, 0x2F},
        {"range 2, bend down", 2, 8, 48, 0, 0x20, 0x67, 0x2E},
        {"range 1, full bend up a semitone", 1, 0, 47, 0x3FFF, 0x20, 0xB2, 0x2E},
        {"bend just below centre rounds away", 1, 1, 48, 0x1FFF, 0x20, 0xB2, 0x2E},
        {"bend just above centre rounds away", 1, 2, 48, 0x2001, 0x20, 0xB2, 0x2E},
        {"note 200 wraps to position 0", 1, 3, 200, 0x2000, 0x20, 0x59, 0x21},
        {"half a sixteenth up rounds up", 1, 4, 48, 0x2100, 0x20, 0xB4, 0x2E},
        {"over half a sixteenth down rounds down", 1, 5, 48, 0x1EE0, 0x20, 0xAF, 0x2E},
        {"a hair below centre shifts towards minus infinity", 12, 6, 48, 0x1FFF, 0x20, 0xAF, 0x2E},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetPitchRange(row.range);
        take();
        // Each row sets its pitch range first; the take() before this call discards whatever
        // SetPitchRange wrote.
        EXPECT_EQ(SetFreq(row.voice, row.note, row.bend, row.key), row.b);
        EXPECT_EQ(take(), (Writes{{0xA0 + row.voice, row.a}, {0xB0 + row.voice, row.b}}));
    }
}

TEST_F(FmDrvTest, MelodicNoteOnAndOff) {
    init();
    struct Row {
        uint16_t voice;
        int16_t pitch;
        int a, b_on, b_off;
    };
    // The driver note is pitch - 12, with any pitch below 12 giving note 0; note 48 lands in block
    // 3 (0x2E) and note 60 in block 4 (0x32), and NoteOff only clears the key bit.
    const Row rows[] = {
        {0, 60, 0xB2, 0x2E, 0x0E},  // driver note 48
        {8, 60, 0xB2, 0x2E, 0x0E},  // the last melodic channel
        {4, 72, 0xB2, 0x32, 0x12},  // an octave up
        {3, 5, 0x59, 0x21, 0x01},   // below 12: driver note 0
        {5, -100, 0x59, 0x21, 0x01},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("voice " + std::to_string(row.voice) + " pitch " + std::to_string(row.pitch));
        NoteOn(row.voice, row.pitch);
        EXPECT_EQ(take(), (Writes{{0xA0 + row.voice, row.a}, {0xB0 + row.voice, row.b_on}}));
        EXPECT_EQ(voiceKeyOn[row.voice], 0x20);
        NoteOff(row.voice);
        EXPECT_EQ(take(), (Writes{{0xB0 + row.voice, row.b_off}}));
        EXPECT_EQ(voiceKeyOn[row.voice], 0);
    }
}

// The second NoteOn rewrites A and B with the key bit still set and no key-off between them, so
// the key never goes from off to on and the envelope is not restarted.
TEST_F(FmDrvTest, SoundingNoteChangesPitchWithoutNewAttack) {
    init();
    NoteOn(1, 60);
    take();
    NoteOn(1, 64);  // driver note 52: E, F-number 869
    // 0x365 = 869: low byte 0x65 in A, and 0x2F holds the key bit, block 3 and top bits 3.
    EXPECT_EQ(take(), (Writes{{0xA1, 0x65}, {0xB1, 0x2F}}));
    SetVoicePitch(1, 0x3FFF);  // a semitone up: F, 921 = 0x399, still keyed
    EXPECT_EQ(take(), (Writes{{0xA1, 0x99}, {0xB1, 0x2F}}));
    EXPECT_EQ(vPitchBend[1], 0x3FFF);
}

TEST_F(FmDrvTest, PercussionVoicesKeyThroughRhythmBits) {
    init();
    SetMode(1);
    take();
    struct Step {
        const char* name;
        std::function<void()> call;
        Writes expected;
    };
    // Drums are struck through bits of 0xBD, which keeps 0x20 for rhythm mode: tom 0x04, snare
    // 0x08, bass drum 0x10, top cymbal 0x02, hi-hat 0x01. The tom retunes channels 8 and 7 only
    // when its note changes, the bass drum writes channel 6 without its key bit, and voice 11 lies
    // past the eleven voices.
    const Step steps[] = {
        {"tom at the note channel 8 already has", [] { NoteOn(8, 36); }, {{0xBD, 0x24}}},
        {"tom retunes channels 8 and 7",
         [] { NoteOn(8, 48); },
         {{0xA8, 0xB2}, {0xB8, 0x0A}, {0xA7, 0x05}, {0xB7, 0x0E}, {0xBD, 0x24}}},
        {"same tom note again", [] { NoteOn(8, 48); }, {{0xBD, 0x24}}},
        {"snare ignores its pitch", [] { NoteOn(7, 99); }, {{0xBD, 0x2C}}},
        {"bass drum sets channel 6 without its key",
         [] { NoteOn(6, 60); },
         {{0xA6, 0xB2}, {0xB6, 0x0E}, {0xBD, 0x3C}}},
        {"hi-hat", [] { NoteOn(10, 0); }, {{0xBD, 0x3D}}},
        {"top cymbal", [] { NoteOn(9, 0); }, {{0xBD, 0x3F}}},
        {"snare off", [] { NoteOff(7); }, {{0xBD, 0x37}}},
        {"bass drum off touches no channel", [] { NoteOff(6); }, {{0xBD, 0x27}}},
        {"melodic voice 5", [] { NoteOn(5, 60); }, {{0xA5, 0xB2}, {0xB5, 0x2E}}},
        {"voice 11 on", [] { NoteOn(11, 60); }, {}},
        {"voice 11 off", [] { NoteOff(11); }, {}},
        {"bass drum bend", [] { SetVoicePitch(6, 0x3FFF); }, {{0xA6, 0xDB}, {0xB6, 0x0E}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.call();
        EXPECT_EQ(take(), step.expected);
    }
    // Setting the mode again clears percBits, leaving 0xBD with only the rhythm bit.
    SetMode(1);  // drops the sounding drums
    EXPECT_EQ(percBits, 0);
    EXPECT_EQ(reg(0xBD), 0x20);
}

TEST_F(FmDrvTest, VoicesOutsideTheModeAreIgnored) {
    int16_t timbre[28] = {};
    for (int i = 0; i < 28; i++) timbre[i] = int16_t(i + 1);
    struct Op {
        const char* name;
        std::function<void(uint16_t)> call;
    };
    const Op ops[] = {
        {"NoteOn", [](uint16_t v) { NoteOn(v, 60); }},
        {"NoteOff", [](uint16_t v) { NoteOff(v); }},
        {"SetVoiceVolume", [](uint16_t v) { SetVoiceVolume(v, 10); }},
        {"SetVoicePitch", [](uint16_t v) { SetVoicePitch(v, 0); }},
        {"SetVoiceTimbre", [&](uint16_t v) { SetVoiceTimbre(v, timbre); }},
    };
    struct Row {
        uint16_t mode;
        std::vector<uint16_t> voices;
        bool pitch_only;
    };
    // Melodic mode takes voices 0-8 and percussive mode 0-10; in percussive mode voices 7-10
    // refuse only SetVoicePitch, so those rows run that operation alone.
    const Row rows[] = {
        {0, {9, 10, 11, 0x8000, 0xFFFF}, false},
        {1, {11, 12, 0xFFFF}, false},
        {1, {7, 8, 9, 10}, true},  // drums on fixed channel pitches take no bend
    };
    init();
    for (const Row& row : rows) {
        SetMode(row.mode);
        take();
        for (uint16_t voice : row.voices) {
            for (const Op& op : ops) {
                if (row.pitch_only && std::string(op.name) != "SetVoicePitch") continue;
                SCOPED_TRACE(std::string(op.name) + " mode " + std::to_string(row.mode) +
                             " voice " + std::to_string(voice));
                // Both the chip writes and every byte of driver state must stay as they were.
                const auto before = driver_state();
                op.call(voice);
                EXPECT_EQ(take(), Writes{});
                EXPECT_EQ(driver_state(), before);
            }
        }
    }
}

TEST_F(FmDrvTest, ArgumentsAreClamped) {
    init();
    struct Row {
        const char* name;
        std::function<void()> call;
        std::function<int()> stored;
        int expected;
    };
    // Volume above 127 stores 127, pitch range is held in 1..12, a bend above 0x3FFF stores 0x3FFF
    // and a negative pitch stores note 0.
    const Row rows[] = {
        {"volume 200", [] { SetVoiceVolume(2, 200); }, [] { return lVoiceVolume[2]; }, 127},
        {"volume 127", [] { SetVoiceVolume(2, 127); }, [] { return lVoiceVolume[2]; }, 127},
        {"volume 0", [] { SetVoiceVolume(2, 0); }, [] { return lVoiceVolume[2]; }, 0},
        {"pitch range 0", [] { SetPitchRange(0); }, [] { return pitchRange; }, 1},
        {"pitch range 7", [] { SetPitchRange(7); }, [] { return pitchRange; }, 7},
        {"pitch range 20", [] { SetPitchRange(20); }, [] { return pitchRange; }, 12},
        {"pitch range 0xFFFF", [] { SetPitchRange(0xFFFF); }, [] { return pitchRange; }, 12},
        {"bend 0x5000", [] { SetVoicePitch(3, 0x5000); }, [] { return vPitchBend[3]; }, 0x3FFF},
        {"note -5", [] { NoteOn(4, -5); }, [] { return voiceNote[4]; }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        EXPECT_EQ(row.stored(), row.expected);
    }
}

TEST_F(FmDrvTest, OutputLevelScaledByVoiceVolume) {
    struct Row {
        const char* name;
        uint16_t mode;
        uint16_t voice;
        uint16_t slot;
        int level, fm, ksl;
        uint16_t volume;
        int expected;  // register 0x40 + offset
    };
    // Register 0x40 + offset holds the key scale level in its top two bits and the level in the
    // low six. The expected levels fit 63 - round((63 - level) * volume / 127): level 20 at volume
    // 100 gives 63 - round(33.9) = 29, level 0 at volume 64 gives 63 - 32 = 31, and level 0x40 is
    // cut to 0 first. A modulator in FM connection keeps its level unscaled.
    const Row rows[] = {
        {"carrier loudest, full volume", 0, 0, 3, 0, 0, 0, 127, 0x00},
        {"carrier loudest, half volume", 0, 0, 3, 0, 0, 0, 64, 31},
        {"carrier loudest, volume 0", 0, 0, 3, 0, 0, 0, 0, 63},
        {"carrier silent, full volume", 0, 0, 3, 63, 0, 0, 127, 63},
        {"carrier silent, half volume", 0, 0, 3, 63, 0, 0, 64, 63},
        {"carrier level 20, volume 100", 0, 0, 3, 20, 0, 0, 100, 29},
        {"level beyond 6 bits", 0, 0, 3, 0x40, 0, 0, 64, 31},
        {"key scale level kept", 0, 0, 3, 0, 0, 2, 127, 0x80},
        {"FM modulator keeps its level", 0, 4, 7, 20, 1, 0, 0, 20},
        {"FM modulator, full volume", 0, 4, 7, 20, 1, 3, 127, 0xD4},
        {"additive modulator is scaled", 0, 4, 7, 0, 0, 0, 64, 31},
        {"bass drum modulator keeps its level", 1, 6, 12, 20, 1, 0, 0, 20},
        {"bass drum carrier", 1, 6, 15, 0, 1, 0, 64, 31},
        {"tom-tom, one slot, scaled though FM", 1, 8, 14, 0, 1, 0, 64, 31},
        {"hi-hat", 1, 10, 13, 10, 0, 0, 0, 63},
        {"snare", 1, 7, 16, 0, 0, 0, 64, 31},
        {"top cymbal", 1, 9, 17, 0, 0, 0, 127, 0},
    };
    init();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetMode(row.mode);
        // Parameter 8 is the level, 12 the connection and 0 the key scale level; SetVoiceVolume
        // then rewrites register 0x40 + offset from them.
        SetASlotParam(row.slot, 8, uint16_t(row.level));
        SetASlotParam(row.slot, 12, uint16_t(row.fm));
        SetASlotParam(row.slot, 0, uint16_t(row.ksl));
        SetVoiceVolume(row.voice, row.volume);
        EXPECT_EQ(reg(0x40 + offset_of(row.slot)), row.expected);
    }
}

TEST_F(FmDrvTest, SndSetPrmSendsTheRegisterEachParameterFeeds) {
    init();
    // slot 7: modulator of channel 4, offset 9; slot 10: its carrier, offset 12
    struct Row {
        uint16_t slot;
        uint16_t prm;
        std::vector<int> regs;
    };
    // Parameters 0 and 8 feed 0x40; 1, 5, 9, 10 and 11 feed 0x20; 2 and 12 feed the channel's
    // 0xC0, sent only for a modulator; 3 and 6 feed 0x60; 4 and 7 feed 0x80; 13 feeds 0xE0; 14, 15
    // and 17 resend 0xBD, 16 resends 0x08, and 18 and above send nothing.
    const Row rows[] = {
        {7, 0, {0x49}},  {7, 8, {0x49}},  {7, 1, {0x29}},  {7, 5, {0x29}},   {7, 9, {0x29}},
        {7, 10, {0x29}}, {7, 11, {0x29}}, {7, 2, {0xC4}},  {7, 12, {0xC4}},  {7, 3, {0x69}},
        {7, 6, {0x69}},  {7, 4, {0x89}},  {7, 7, {0x89}},  {7, 13, {0xE9}},  {7, 14, {0xBD}},
        {7, 15, {0xBD}}, {7, 17, {0xBD}}, {7, 16, {0x08}}, {7, 18, {}},      {7, 0xFFFF, {}},
        {10, 2, {}},     {10, 12, {}},    {10, 8, {0x4C}}, {10, 13, {0xEC}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("slot " + std::to_string(row.slot) + " prm " + std::to_string(row.prm));
        SndSetPrm(row.slot, row.prm);
        std::vector<int> regs;
        for (const auto& w : take()) regs.push_back(w.reg);
        EXPECT_EQ(regs, row.regs);
    }
}

// The value's low byte is stored as given and only the register field is cut: 0x1FA stores 0xFA,
// and its low four bits 0xA join decay 1 as 0xA1 in register 0x69. Parameters 14-17 store nothing,
// so for them the whole driver state is compared instead.
TEST_F(FmDrvTest, SetASlotParamStoresLowByteAndSendsItsRegister) {
    struct Row {
        const char* name;
        uint16_t slot, param, val;
        Writes expected;
        int stored;  // paramSlot[slot][param] afterwards; -1: no slot parameter
    };
    // Slot 7 holds the piano modulator: KSL 1, MULT 1, FB 3, AR 15, SL 5, DR 1, RR 3,
    // level 15, FM.
    const Row rows[] = {
        {"key scale level", 7, 0, 2, {{0x49, 0x8F}}, 2},
        {"multiple cut to 4 bits", 7, 1, 0x1F, {{0x29, 0x0F}}, 0x1F},
        {"amplitude modulation", 7, 9, 5, {{0x29, 0x81}}, 5},
        {"vibrato", 7, 10, 1, {{0x29, 0x41}}, 1},
        {"sustained envelope", 7, 5, 1, {{0x29, 0x21}}, 1},
        {"key scale rate", 7, 11, 1, {{0x29, 0x11}}, 1},
        {"feedback", 7, 2, 7, {{0xC4, 0x0E}}, 7},
        {"additive connection", 7, 12, 0, {{0xC4, 0x07}}, 0},
        {"feedback is not cut to 3 bits", 7, 2, 0x8F, {{0xC4, 0x1E}}, 0x8F},
        {"attack, low byte of the value, cut to 4 bits", 7, 3, 0x1FA, {{0x69, 0xA1}}, 0xFA},
        {"decay cut to 4 bits", 7, 6, 0x12, {{0x69, 0xF2}}, 0x12},
        {"sustain level", 7, 4, 2, {{0x89, 0x23}}, 2},
        {"release", 7, 7, 15, {{0x89, 0x5F}}, 15},
        {"output level cut to 6 bits", 7, 8, 0x7F, {{0x49, 0x7F}}, 0x7F},
        {"wave select cut to 2 bits", 7, 13, 7, {{0xE9, 0x03}}, 7},
        {"carrier feedback writes nothing", 10, 2, 7, {}, 7},
        {"14 resends the rhythm register", 7, 14, 9, {{0xBD, 0x00}}, -1},
        {"15", 7, 15, 9, {{0xBD, 0x00}}, -1},
        {"16 resends note select", 7, 16, 9, {{0x08, 0x00}}, -1},
        {"17", 7, 17, 9, {{0xBD, 0x00}}, -1},
        {"18 does nothing", 7, 18, 9, {}, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Init on every row so each starts from the piano defaults the expected values assume.
        init();
        const auto before = driver_state();
        SetASlotParam(row.slot, row.param, row.val);
        EXPECT_EQ(take(), row.expected);
        if (row.stored >= 0) {
            EXPECT_EQ(paramSlot[row.slot][row.param], row.stored);
        } else {
            EXPECT_EQ(driver_state(), before);
        }
    }
}

TEST_F(FmDrvTest, WaveSelectEnableZeroesWavesWithoutResending) {
    init();
    SetASlotParam(7, 13, 2);
    ASSERT_EQ(reg(0xE9), 2);
    take();

    // Disabling wave select writes 0 to every slot's 0xE0 register and clears register 1, while
    // paramSlot keeps each slot's wave.
    SetWaveSel(0);
    Writes expected;
    for (int slot = 0; slot < 18; slot++) expected.push_back({0xE0 + offset_of(slot), 0});
    expected.push_back({0x01, 0});
    EXPECT_EQ(take(), expected);
    SndWaveSelect(7);  // disabled: 0 whatever the slot holds
    EXPECT_EQ(take(), (Writes{{0xE9, 0}}));

    // Enabling sets register 1 to 0x20 but resends no wave; 0xE9 stays 0 until SndWaveSelect sends
    // the stored 2.
    SetWaveSel(1);
    EXPECT_EQ(reg(0x01), 0x20);
    EXPECT_EQ(reg(0xE9), 0);
    EXPECT_EQ(paramSlot[7][13], 2);
    take();
    SndWaveSelect(7);
    EXPECT_EQ(take(), (Writes{{0xE9, 2}}));
}

TEST_F(FmDrvTest, GlobalParametersUseTheirLowBytes) {
    init();
    struct Row {
        uint16_t mode, am, vib, nsel;
        int bd, sel;
    };
    // 0xBD gets 0x80 for am, 0x40 for vibrato and 0x20 in percussive mode; 0x08 gets 0x40 for note
    // select. Only each argument's low byte counts: 0x100 and 0x200 act as 0, 0xFF as set.
    const Row rows[] = {
        {0, 1, 1, 1, 0xC0, 0x40},
        {0, 0x100, 0, 0x200, 0x00, 0x00},
        {0, 0, 0xFF, 0, 0x40, 0x00},
        {1, 1, 0, 0, 0xA0, 0x00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode) + " am " + std::to_string(row.am));
        SetMode(row.mode);
        take();
        SetGParam(row.am, row.vib, row.nsel);
        EXPECT_EQ(take(), (Writes{{0xBD, row.bd}, {0x08, row.sel}}));
    }
}

TEST_F(FmDrvTest, TimbreLoadsBothSlotsOrOneForADrum) {
    int16_t timbre[28];
    // A timbre holds 13 modulator parameters, 13 carrier parameters and two wave selects; 0x100 +
    // 16 + i makes each low byte differ from the whole value.
    for (int i = 0; i < 28; i++) timbre[i] = int16_t(0x100 + 16 + i);  // low bytes 16..43
    timbre[8] = 0;                                                     // modulator level
    timbre[13 + 8] = 0;                                                // carrier level
    timbre[13 + 12] = 1;                                               // FM
    timbre[26] = 5;                                                    // waves 1 and 2
    timbre[27] = 6;

    init();
    SetVoiceVolume(4, 64);
    take();
    SetVoiceTimbre(4, timbre);  // slots 7 and 10
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(paramSlot[7][i], uint8_t(timbre[i])) << "modulator parameter " << i;
        EXPECT_EQ(paramSlot[10][i], uint8_t(timbre[13 + i])) << "carrier parameter " << i;
    }
    // The waves at indexes 26 and 27 become parameter 13, cut to two bits in the register: 5 gives
    // 1, 6 gives 2.
    EXPECT_EQ(paramSlot[7][13], 1);
    EXPECT_EQ(paramSlot[10][13], 2);
    EXPECT_EQ(reg(0xE9), 1);
    EXPECT_EQ(reg(0xEC), 2);
    EXPECT_EQ(reg(0x4C) & 0x3F, 31);         // the voice's volume applies at once
    // 8 writes for the modulator plus 7 for the carrier, as slot_registers lists them.
    EXPECT_EQ(take().size(), 2u * 8u - 1u);  // the carrier writes no 0xC0 + channel

    SetMode(1);
    const auto before = driver_state();
    take();
    SetVoiceTimbre(7, timbre);  // snare drum: slot 16 only, wave from index 26
    auto after = driver_state();
    // paramSlot follows genAddr in driver_state at 14 bytes per slot; copying slot 16's old bytes
    // back leaves any change elsewhere visible.
    const size_t slot16 = sizeof genAddr + 16 * 14;
    for (int i = 0; i < 13; i++) EXPECT_EQ(paramSlot[16][i], uint8_t(timbre[i])) << i;
    EXPECT_EQ(paramSlot[16][13], 1);
    std::memcpy(after.data() + slot16, before.data() + slot16, 14);
    EXPECT_EQ(after, before) << "only slot 16 changes";
    EXPECT_EQ(take().size(), 7u);  // a carrier slot: no 0xC0 + channel
}

// Faults on bad arguments that the driver turns into "ignored": a mode whose low byte is
// 0 but which is not 0 (a song file can name one), and slot numbers beyond 17.
TEST_F(FmDrvTest, ModeAndSlotOutOfRangeAreHarmless) {
    int16_t timbre[28] = {};
    init();
    // A mode of 0x100 acts as melodic mode with 9 voices, so voices 9 and 10 below are out of
    // range.
    SetMode(0x100);
    EXPECT_EQ(percussion, 0);
    EXPECT_EQ(modeVoices, 9);
    take();
    const auto before = driver_state();
    SetVoiceTimbre(9, timbre);
    SetVoiceTimbre(10, timbre);
    SetVoiceVolume(10, 50);
    // Slot numbers from 18 up lie past the 18 slots; every call here must write nothing and change
    // no state.
    static const uint8_t params[13] = {};
    SetSlotParam(18, timbre, 0);
    SetCharSlotParam(200, params, 0);
    SetASlotParam(18, 0, 1);
    SetASlotParam(0xFFFF, 13, 1);
    SndSetPrm(18, 0);
    SndSetAllPrm(0xFFFF);
    SndSKslLevel(18);
    UpdateFNums(9);
    EXPECT_EQ(take(), Writes{});
    EXPECT_EQ(driver_state(), before);
}

TEST_F(FmDrvTest, ResetPutsEveryDriverSettingBackToZero) {
    init();
    SetMode(1);
    NoteOn(8, 50);
    NoteOn(0, 60);
    SetVoiceVolume(3, 5);
    // The setup must leave nonzero state first, or the zero check below would prove nothing.
    ASSERT_NE(driver_state(), std::vector<uint8_t>(driver_state().size(), 0));
    platform::reset_program_state();
    EXPECT_EQ(driver_state(), std::vector<uint8_t>(driver_state().size(), 0));
}

TEST_F(FmDrvTest, DemoPlaysAScaleThenDrums) {
    EXPECT_EQ(run(&fm_demo_main), 0);
    // Channel 0's keyed frequencies: eight rising notes.
    std::vector<int> keyed;
    int a0 = 0;
    uint8_t drums = 0;
    for (const auto& w : card().log()) {
        if (w.reg == 0xA0) a0 = w.value;
        // (b & 0x1F) << 8 | a puts the block and top F-number bits above the last low byte written
        // to 0xA0, so a note in a higher block ranks above any note in a lower one.
        if (w.reg == 0xB0 && (w.value & 0x20)) keyed.push_back((w.value & 0x1F) << 8 | a0);
        // Drum bits count only from 0xBD writes with the rhythm bit set; 0x1F means all five drums
        // were struck.
        if (w.reg == 0xBD && (w.value & 0x20)) drums |= w.value & 0x1F;
    }
    ASSERT_EQ(keyed.size(), 8u);
    for (size_t i = 1; i < keyed.size(); i++) EXPECT_GT(keyed[i], keyed[i - 1]) << "note " << i;
    EXPECT_EQ(drums, 0x1F) << "every drum struck";
    EXPECT_GT(platform::seconds_from_osc(pc().now()), 4.0);
    EXPECT_EQ(reg(0xBD), 0);  // left silent
}

}  // namespace
