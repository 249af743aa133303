// The FM card on the emulated PC: the driver's card test through the ports, the missing
// card, lazy rendering to virtual time and the register-write log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/fm/fm.h"
#include "platform/pc.h"
#include "tests/support/pc_fixture.h"
#include "tests/support/sinks.h"

namespace {

using platform::kOscPerFmSample;
using platform::OscTicks;

// The driver's register write: address, 6 status reads, value, 35 status reads.
void snd_output(uint8_t reg, uint8_t value) {
    outportb(0x388, reg);
    for (int i = 0; i < 6; i++) inportb(0x388);
    outportb(0x389, value);
    for (int i = 0; i < 35; i++) inportb(0x388);
}

// The driver's card test, step by step; returns the two status reads.
std::pair<uint8_t, uint8_t> card_test() {
    snd_output(4, 0x60);
    snd_output(4, 0x80);
    const uint8_t t1 = inportb(0x388);
    snd_output(2, 0xFF);
    snd_output(4, 0x21);
    for (int i = 0; i < 200; i++) inportb(0x388);
    const uint8_t t2 = inportb(0x388);
    snd_output(4, 0x60);
    snd_output(4, 0x80);
    return {t1, t2};
}

class FmCardTest : public testsupport::PcTest {};

TEST_F(FmCardTest, CardTestFindsTheCard) {
    boot();
    const auto [t1, t2] = card_test();
    EXPECT_EQ(t1 & 0xE0, 0x00);
    EXPECT_EQ(t2 & 0xE0, 0xC0);
    EXPECT_EQ(inportb(0x388), 0x06) << "flags cleared at the end";
    EXPECT_EQ(inportb(0x389), 0xFF) << "the data port reads nothing";
}

TEST_F(FmCardTest, NoCardReadsFFAndIgnoresWrites) {
    platform::MachineConfig cfg = default_config();
    cfg.fm_card = false;
    platform::Machine& m = boot(cfg);
    testsupport::SampleLog rec;
    m.outputs().add(&rec);
    m.fm().set_logging(true);
    const auto [t1, t2] = card_test();
    EXPECT_EQ(t1, 0xFF);
    EXPECT_EQ(t2, 0xFF);
    EXPECT_FALSE(m.fm().present());
    snd_output(0xB0, 0x20);
    EXPECT_EQ(m.fm().reg(0xB0), 0);
    EXPECT_TRUE(m.fm().log().empty());
    m.advance(platform::osc_from_ms(10));
    m.fm().render_to_now();
    EXPECT_EQ(rec.samples.size(), m.fm().samples_rendered()) << "silence keeps the time line";
    EXPECT_GT(rec.samples.size(), 0u);
    for (int16_t s : rec.samples) ASSERT_EQ(s, 0);
}

TEST_F(FmCardTest, LazyRenderingFollowsVirtualTime) {
    platform::Machine& m = boot();
    testsupport::SampleLog rec;
    m.outputs().add(&rec);
    platform::FmCard& fm = m.fm();
    const OscTicks times[] = {
        1, 287, 288, 289, 288 * 1000, 288 * 5000 + 17, platform::osc_from_seconds(1.5)};
    for (OscTicks t : times) {
        m.advance_to(t);
        fm.render_to_now();
        const uint64_t expected = uint64_t((m.now() + kOscPerFmSample - 1) / kOscPerFmSample);
        EXPECT_EQ(fm.samples_rendered(), expected) << "at " << m.now();
        EXPECT_EQ(rec.samples.size(), expected) << "at " << m.now();
        EXPECT_LE(rec.last_end_time, m.now());  // the time of the last render
        EXPECT_GT(rec.last_end_time, m.now() - kOscPerFmSample);
    }
    // Status reads and register writes render on their own.
    m.advance(platform::osc_from_ms(3));
    inportb(0x388);
    EXPECT_EQ(rec.samples.size(), uint64_t((m.now() + 287) / 288));
    m.advance(platform::osc_from_ms(3));
    outportb(0x388, 0x20);
    outportb(0x389, 0x01);
    EXPECT_EQ(rec.samples.size(), uint64_t((m.now() + 287) / 288));
}

int run_for_a_second() {
    delay_ms(1000);
    return 0;
}

TEST_F(FmCardTest, EndOfProgramFlushesTheSound) {
    platform::Machine& m = boot();
    testsupport::SampleLog rec;
    m.outputs().add(&rec);
    EXPECT_EQ(run(&run_for_a_second), 0);
    EXPECT_EQ(rec.samples.size(), uint64_t((m.now() + 287) / 288));
    EXPECT_EQ(rec.ended_at, m.now());
    EXPECT_GE(rec.samples.size(), 49716u);
}

TEST_F(FmCardTest, WritesTakeEffectAtTheirSample) {
    // Port accesses free of cost, so each write lands at a chosen time.
    platform::MachineConfig cfg = default_config();
    cfg.profile.port_access = 0;
    platform::Machine& m = boot(cfg);
    testsupport::SampleLog rec;
    m.outputs().add(&rec);
    m.fm().set_logging(true);
    auto write = [](uint8_t reg, uint8_t value) {
        outportb(0x388, reg);
        outportb(0x389, value);
    };
    // Channel 0 carrier: instant attack, full level; modulator never attacks, on the half
    // sine so that its silent output is exactly 0 in either half (not the -1 of a silent
    // sine's negative half).
    write(0x01, 0x20);
    write(0xE0, 0x01);
    write(0x23, 0x21);
    write(0x63, 0xF0);
    write(0xA0, 0x41);
    for (OscTicks key_time :
         {OscTicks(288 * 1000), OscTicks(288 * 3000 + 1), OscTicks(288 * 5000 + 287)}) {
        m.advance_to(key_time);
        write(0xB0, 0x32);
        m.advance_to(key_time + 288 * 500);
        write(0xB0, 0x12);
        write(0x83, 0x0F);  // fast release ...
        m.advance_to(key_time + 288 * 1500);
        write(0x83, 0x00);
        m.fm().render_to_now();
        // The write is applied before the first frame at or after its time; the output
        // passes that frame two samples later, and the note is heard from the next one
        // (docs/fm-timing.md).
        const size_t first = size_t((key_time + 287) / 288);
        EXPECT_EQ(rec.samples[first + 1], 0) << "key-on at " << key_time;
        EXPECT_LE(std::abs(rec.samples[first + 2]), 1)
            << "the key-on frame, key-on at " << key_time;
        EXPECT_EQ(rec.samples[first + 3], 238)
            << "one increment past phase 0 at full level, key-on at " << key_time;
    }
    const std::vector<platform::FmWrite>& log = m.fm().log();
    ASSERT_EQ(log.size(), 5u + 3 * 4);
    EXPECT_EQ(log[5].time, 288 * 1000);
    EXPECT_EQ(log[5].reg, 0xB0);
    EXPECT_EQ(log[5].value, 0x32);
    EXPECT_EQ(m.fm().reg(0x83), 0x00);
    m.fm().clear_log();
    EXPECT_TRUE(m.fm().log().empty());
}

// A card that starts to be heard later sounds, from then on, as one heard from power-on:
// the writes made while it was silent reach the sound, also when it was told it need not
// keep them (only a card that is never heard may drop them). A card never heard keeps
// the log of its writes unless told not to.
TEST_F(FmCardTest, SilenceBeforeBeingHeardKeepsEveryWrite) {
    constexpr OscTicks kHeardFrom = 288 * 3000 + 100;
    struct Case {
        OscTicks heard_from;
        bool kept;
    };
    auto play = [&](const Case& c) {
        platform::MachineConfig cfg = default_config();
        cfg.profile.port_access = 0;
        platform::Machine& m = boot(cfg);
        auto rec = std::make_unique<testsupport::SampleLog>();
        m.outputs().add(rec.get());
        m.fm().set_heard_from(c.heard_from);
        m.fm().set_silent_writes_kept(c.kept);
        auto write = [](uint8_t reg, uint8_t value) {
            outportb(0x388, reg);
            outportb(0x389, value);
        };
        // A note keyed on while silent, changed around the moment the sound starts.
        write(0x20, 0x01);
        write(0x23, 0x01);
        write(0x40, 0x10);
        write(0x60, 0xF4);
        write(0x63, 0xF4);
        write(0xA0, 0x98);
        write(0xB0, 0x31);
        m.advance_to(288 * 2000);
        write(0xC0, 0x0E);
        m.advance_to(288 * 4000);
        write(0xA0, 0x40);
        m.advance_to(288 * 6000);
        m.fm().render_to_now();
        m.outputs().remove(rec.get());
        return rec;
    };
    const auto always = play({0, true});
    ASSERT_EQ(always->samples.size(), 6000u);
    const size_t first = size_t((kHeardFrom + 287) / 288);
    ASSERT_NE(always->samples[first + 10], 0) << "the note sounds";
    for (bool kept : {true, false}) {
        const auto later = play({kHeardFrom, kept});
        ASSERT_EQ(later->samples.size(), always->samples.size());
        for (size_t i = first; i < always->samples.size(); i++)
            ASSERT_EQ(later->samples[i], always->samples[i]) << "sample " << i << ", kept " << kept;
    }
    for (bool kept : {true, false}) {
        platform::Machine& m = boot();
        m.fm().set_heard_from(platform::kNever);
        m.fm().set_silent_writes_kept(kept);
        outportb(0x388, 0xB0);
        outportb(0x389, 0x31);
        outportb(0x388, 0x04);
        outportb(0x389, 0x80);
        EXPECT_EQ(m.fm().silent_writes().size(), kept ? 2u : 0u);
        EXPECT_EQ(m.fm().reg(0xB0), 0x31);
    }
}

// A card no one hears keeps its timers and status without rendering on every read: the
// status it answers must be the one a card that renders every sample answers, at every
// moment, whatever the timers do.
TEST_F(FmCardTest, UnheardCardAnswersTheStatusOfOneThatRenders) {
    struct Timers {
        uint8_t preset1, preset2, control;  // registers 2, 3 and 4
    };
    const Timers cases[] = {
        {0xFF, 0x00, 0x21},  // timer 1 alone, shortest period
        {0x00, 0xF0, 0x42},  // timer 2 alone
        {0xC0, 0x80, 0x03},  // both
        {0x00, 0xFE, 0x43},  // timer 1 running masked, timer 2 unmasked
        {0x00, 0x00, 0x03},  // both at their longest period
    };
    auto poll = [&](const Timers& c, bool heard) {
        platform::MachineConfig cfg = default_config();
        cfg.profile.port_access = 0;
        platform::Machine& m = boot(cfg);
        if (!heard) m.fm().set_heard_from(platform::kNever);
        auto write = [](uint8_t reg, uint8_t value) {
            outportb(0x388, reg);
            outportb(0x389, value);
        };
        write(2, c.preset1);
        write(3, c.preset2);
        write(4, c.control);
        std::vector<uint8_t> status;
        uint32_t rng = 12345;
        for (int i = 0; i < 20000; i++) {
            rng = rng * 1103515245 + 12345;
            m.advance(OscTicks(rng >> 16) % 900);
            status.push_back(inportb(0x388));
            if (i % 211 == 210) write(4, 0x80);                    // flags down
            if (i % 1009 == 1008) write(2, uint8_t(c.preset1 + i));  // a new preset
            if (i % 3001 == 3000) write(4, uint8_t(c.control ^ 0x01));  // timer 1 stops/starts
        }
        return status;
    };
    for (const Timers& c : cases) {
        const std::vector<uint8_t> rendered = poll(c, true);
        const std::vector<uint8_t> unheard = poll(c, false);
        EXPECT_NE(std::count(rendered.begin(), rendered.end(), uint8_t(0x06)), ptrdiff_t(rendered.size()))
            << "some flag rises, control " << int(c.control);
        ASSERT_EQ(unheard.size(), rendered.size());
        for (size_t i = 0; i < rendered.size(); i++)
            ASSERT_EQ(unheard[i], rendered[i]) << "read " << i << ", control " << int(c.control);
    }
}

}  // namespace
