// The FM chip core against the chip's known figures: ROM tables, operator outputs,
// phase increments, vibrato, key scale level, DAC words, timers, measured note
// frequencies, envelope timings, modulation and the rhythm section.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/fm/ym3812.h"

namespace {

using platform::Ym3812;
namespace fmchip = platform::fmchip;

constexpr double kFs = double(fmchip::kMasterClockHz) / fmchip::kClocksPerSample;

struct Reg {
    uint8_t reg, value;
};

void write_all(Ym3812& chip, std::initializer_list<Reg> regs) {
    for (const Reg& r : regs) chip.write(r.reg, r.value);
}

std::vector<int16_t> render(Ym3812& chip, size_t n) {
    std::vector<int16_t> out(n);
    chip.generate(out.data(), n);
    return out;
}

// Channel 0 as a plain sine: carrier at full level with an instant attack and no decay,
// modulator silent (never attacks).
void sine_voice(Ym3812& chip, uint32_t fnum, uint32_t block, uint32_t mult) {
    write_all(chip, {{0x20, 0x20},
                     {0x40, 0x3F},
                     {0x60, 0x00},
                     {0x80, 0x00},
                     {0x23, uint8_t(0x20 | mult)},
                     {0x43, 0x00},
                     {0x63, 0xF0},
                     {0x83, 0x00},
                     {0xC0, 0x00},
                     {0xA0, uint8_t(fnum & 0xFF)},
                     {0xB0, uint8_t(0x20 | (block << 2) | (fnum >> 8))}});
}

// Frequency from rising zero crossings, interpolated between samples.
double measured_hz(const std::vector<int16_t>& x) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double pos = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = pos;
            last = pos;
            crossings++;
        }
    }
    return crossings < 2 ? 0 : (crossings - 1) / (last - first) * kFs;
}

double rms(const std::vector<int16_t>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; i++) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

// ---- ROM tables and operator arithmetic ----------------------------------------------

TEST(FmChipMath, RomTablesMatchTheChip) {
    const std::pair<int, int> logsin[] = {{0, 2137}, {1, 1731}, {128, 127}, {255, 0}};
    for (auto [x, v] : logsin) EXPECT_EQ(fmchip::logsin_table(x), v) << "logsin[" << x << "]";
    const std::pair<int, int> exp[] = {{0, 0}, {128, 424}, {255, 1018}};
    for (auto [x, v] : exp) EXPECT_EQ(fmchip::exp_table(x), v) << "exp[" << x << "]";
}

TEST(FmChipMath, OperatorOutputByWaveformAndPhase) {
    const uint32_t phases[5] = {0, 128, 256, 512, 768};
    const int expected[4][5] = {
        {12, 2896, 4084, -13, -4085},  // sine
        {12, 2896, 4084, 0, 0},        // half sine
        {12, 2896, 4084, 12, 4084},    // absolute sine
        {12, 2896, 0, 12, 0},          // quarter sine
    };
    for (int ws = 0; ws < 4; ws++)
        for (int p = 0; p < 5; p++)
            EXPECT_EQ(fmchip::operator_output(phases[p], 0, ws), expected[ws][p])
                << "waveform " << ws << " phase " << phases[p];
    EXPECT_EQ(fmchip::operator_output(256, 0x40, 0), 1021) << "EG 0x40 is -12 dB";
    EXPECT_EQ(fmchip::operator_output(256, 511, 0), 0) << "full attenuation";
    EXPECT_EQ(fmchip::operator_output(768, 511, 0), -1) << "one's complement of 0";
}

TEST(FmChipMath, PhaseIncrementsAndFrequencies) {
    struct Row {
        uint32_t fnum, block, mult, inc;
        double hz;
    };
    const Row rows[] = {
        {0x241, 4, 1, 4616, 437.71},
        {0x241, 4, 0, 2308, 218.86},
        {0x2AE, 4, 1, 5488, 520.40},
        {0x3FF, 7, 15, 0x3FF * 128 / 2 * 30 / 2, 0},  // largest increment, no overflow
        {0x001, 0, 1, 0, 0},                          // truncated by the first shift
    };
    for (const Row& r : rows) {
        const std::string name = "F " + std::to_string(r.fnum) + " block " +
                                 std::to_string(r.block) + " mult " + std::to_string(r.mult);
        const uint32_t inc = fmchip::phase_increment(r.fnum, r.block, r.mult);
        EXPECT_EQ(inc, r.inc) << name;
        if (r.hz > 0) {
            EXPECT_NEAR(inc * kFs / (1 << 19), r.hz, 0.01) << name;
        }

        // The same through the registers: channel 4's carrier (offset 0C). The phase
        // generator takes a new multiple at the end of the sample.
        Ym3812 chip;
        write_all(chip, {{0x2C, uint8_t(r.mult)},
                         {0xA4, uint8_t(r.fnum & 0xFF)},
                         {0xB4, uint8_t((r.block << 2) | (r.fnum >> 8))}});
        render(chip, 1);
        EXPECT_EQ(chip.operator_increment(0x0C), r.inc) << name << " via registers";
    }
}

TEST(FmChipMath, VibratoDeltas) {
    const int deep[8] = {0, 2, 4, 2, 0, -2, -4, -2};
    const int shallow[8] = {0, 1, 2, 1, 0, -1, -2, -1};
    for (int p = 0; p < 8; p++) {
        EXPECT_EQ(fmchip::vibrato_delta(0x241, p, true), deep[p]) << "DV 1, position " << p;
        EXPECT_EQ(fmchip::vibrato_delta(0x241, p, false), shallow[p]) << "DV 0, position " << p;
    }
    EXPECT_EQ(fmchip::vibrato_delta(0x07F, 2, true), 0) << "bits below 7 never count";
}

TEST(FmChipMath, KeyScaleLevel) {
    struct Row {
        uint32_t fnum, block, ksl;
        int units;
    };
    const Row rows[] = {
        {0x3FF, 7, 3, 224},  // 42 dB
        {0x3FF, 0, 3, 0},    // nothing at the bottom
        {0x200, 4, 3, 96},   // 18 dB
        {0x200, 4, 1, 48},   // register value 1 is 3 dB an octave
        {0x200, 4, 2, 24},   // value 2 is 1.5 dB an octave
        {0x200, 4, 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fmchip::ksl_attenuation(r.fnum, r.block, r.ksl), r.units)
            << "F " << r.fnum << " block " << r.block << " KSL " << r.ksl;
}

TEST(FmChipMath, DacWords) {
    const std::pair<int32_t, int16_t> rows[] = {
        {0, 0},         {511, 511},       {512, 512},   {4084, 4080}, {-4085, -4088},
        {40000, 32704}, {-40000, -32768}, {-513, -514}, {-1, -1},     {32767, 32704},
    };
    for (auto [in, out] : rows) EXPECT_EQ(fmchip::dac_output(in), out) << "mix " << in;
}

TEST(FmChipMath, NineNoiseStepsAtOnce) {
    uint32_t s = 1;
    for (int i = 0; i < 1000; i++) {
        uint32_t one = s;
        for (int k = 0; k < 9; k++) one = fmchip::noise_step(one);
        ASSERT_EQ(fmchip::noise_step9(s), one) << "state " << s;
        s = one;
    }
    EXPECT_EQ(fmchip::noise_step(0), 1u) << "an all-zero register shifts in a 1";
}

// ---- Status and timers ---------------------------------------------------------------

// Samples from a start of the timer until its flag shows in the status.
int samples_to_flag(Ym3812& chip, uint8_t flag, int limit) {
    int16_t s;
    for (int n = 1; n <= limit; n++) {
        chip.generate(&s, 1);
        if (chip.status() & flag) return n;
    }
    return -1;
}

TEST(FmChipTimers, PeriodsFromThePreset) {
    struct Row {
        const char* name;
        uint8_t preset_reg, preset, control, flag;
        int ticks, samples_per_tick;
    };
    const Row rows[] = {
        {"T1 0xFF", 0x02, 0xFF, 0x21, 0x40, 1, 4},
        {"T1 0x00", 0x02, 0x00, 0x21, 0x40, 256, 4},  // 20.6 ms
        {"T1 0x80", 0x02, 0x80, 0x21, 0x40, 128, 4},
        {"T2 0x00", 0x03, 0x00, 0x42, 0x20, 256, 16},  // 82.4 ms
        {"T2 0xF0", 0x03, 0xF0, 0x42, 0x20, 16, 16},
    };
    for (const Row& r : rows) {
        for (int offset : {0, 1, 2, 3, 7, 13}) {  // starts at every phase of the tick base
            Ym3812 chip;
            int16_t s[16];
            chip.generate(s, size_t(offset));
            chip.write(r.preset_reg, r.preset);
            chip.write(0x04, r.control);
            const int period = r.ticks * r.samples_per_tick;
            // The first period runs from the free-running tick base: up to a tick short.
            const int first = samples_to_flag(chip, r.flag, period + 1);
            EXPECT_GT(first, period - r.samples_per_tick) << r.name << " offset " << offset;
            EXPECT_LE(first, period) << r.name << " offset " << offset;
            EXPECT_EQ(chip.status(), 0x06 | 0x80 | r.flag) << r.name;
            // Free-running: after a flag reset the next flag is one whole period later,
            // and the reset left the timer running.
            chip.write(0x04, 0x80);
            EXPECT_EQ(chip.status(), 0x06) << r.name;
            EXPECT_EQ(samples_to_flag(chip, r.flag, period + 1), period) << r.name;
        }
    }
}

TEST(FmChipTimers, MaskStopAndIdleStatus) {
    Ym3812 chip;
    EXPECT_EQ(chip.status(), 0x06);
    chip.write(0x02, 0xF0);
    chip.write(0x03, 0xFF);
    chip.write(0x04, 0x63);  // both running, both masked
    EXPECT_EQ(samples_to_flag(chip, 0xE0, 4000), -1) << "a masked timer never sets its flag";
    chip.write(0x04, 0x23);  // unmask timer 1 only
    EXPECT_GT(samples_to_flag(chip, 0x40, 100), 0);
    EXPECT_EQ(chip.status(), 0xC6) << "timer 2 stays masked";
    chip.write(0x04, 0x21);  // stopping timer 2 leaves timer 1's flag
    EXPECT_EQ(chip.status(), 0xC6);
    chip.write(0x04, 0x60);  // both masked and stopped
    EXPECT_EQ(chip.status(), 0x06);
    chip.write(0x04, 0x00);  // unmasked but stopped: nothing ever comes
    EXPECT_EQ(samples_to_flag(chip, 0xE0, 4000), -1);
}

TEST(FmChipTimers, CardTestSequence) {
    // What the driver's card test sees, with writes straight after each other.
    Ym3812 chip;
    int16_t s[16];
    chip.write(0x04, 0x60);
    chip.write(0x04, 0x80);
    const uint8_t t1 = chip.status();
    chip.write(0x02, 0xFF);
    chip.write(0x04, 0x21);
    chip.generate(s, 5);  // more than one tick of 4 samples
    const uint8_t t2 = chip.status();
    EXPECT_EQ(t1 & 0xE0, 0x00);
    EXPECT_EQ(t2 & 0xE0, 0xC0);
}

// ---- LFOs ----------------------------------------------------------------------------

TEST(FmChipLfo, TremoloAndVibratoCycles) {
    Ym3812 chip;
    write_all(chip, {{0xBD, 0xC0}, {0x21, 0x41}, {0xA1, 0x41}, {0xB1, 0x12}});  // op 01: VIB
    render(chip, 1);  // the multiple and the vibrato switch count from the next sample
    std::vector<int> trem;
    std::vector<uint32_t> inc;
    int16_t s[64];
    for (int k = 0; k < 2 * 13440 / 64; k++) {
        trem.push_back(chip.tremolo_level());
        inc.push_back(chip.operator_increment(0x01));
        chip.generate(s, 64);
    }
    // Tremolo: 0 up to 26 and back over 13,440 samples (210 steps of 64).
    EXPECT_EQ(trem[0], 0);
    EXPECT_EQ(*std::max_element(trem.begin(), trem.end()), 26);
    EXPECT_EQ(trem[105], 26);
    EXPECT_EQ(trem[209], 0);
    for (size_t k = 0; k + 210 < trem.size(); k++) ASSERT_EQ(trem[k], trem[k + 210]) << k;
    // Vibrato: eight positions of 1024 samples, each shifting the F-number.
    const int deep[8] = {0, 2, 4, 2, 0, -2, -4, -2};
    for (size_t k = 0; k < inc.size(); k++) {
        const int pos = int((k * 64 / 1024) % 8);
        ASSERT_EQ(inc[k], fmchip::phase_increment(uint32_t(0x241 + deep[pos]), 4, 1))
            << "sample " << k * 64;
    }
    chip.write(0xBD, 0x00);  // shallow depths
    EXPECT_LE(chip.tremolo_level(), 6);
}

// ---- Sound ---------------------------------------------------------------------------

TEST(FmChipSound, SineNoteFrequencies) {
    struct Row {
        uint32_t fnum, block, mult;
    };
    const Row rows[] = {{0x241, 4, 1}, {0x2AE, 4, 1}, {0x159, 2, 1}, {0x2B2, 3, 1},
                        {0x3FF, 5, 1}, {0x241, 4, 0}, {0x181, 1, 4}, {0x200, 2, 15}};
    for (const Row& r : rows) {
        Ym3812 chip;
        sine_voice(chip, r.fnum, r.block, r.mult);
        const std::vector<int16_t> x = render(chip, 49716);
        const double mult = r.mult ? double(r.mult == 15 ? 15 : r.mult) : 0.5;
        const double expected = r.fnum * double(1 << r.block) * mult * kFs / (1 << 20);
        EXPECT_NEAR(measured_hz(x), expected, expected * 0.002)
            << "F " << r.fnum << " block " << r.block << " mult " << r.mult;
        EXPECT_EQ(*std::max_element(x.begin(), x.end()), 4080) << "full-level sine peak";
    }
}

TEST(FmChipSound, AttenuationThroughTheRegisters) {
    // Peak of a held sine: TL (0.75 dB steps) and KSL add to the envelope, whichever of
    // the level and the pitch is written last.
    struct Row {
        const char* name;
        uint8_t reg40;
        uint32_t fnum, block;
        bool level_last;
        int units;  // expected attenuation in envelope units
    };
    const Row rows[] = {
        {"TL 0", 0x00, 0x241, 4, false, 0},
        {"TL 16", 0x10, 0x241, 4, false, 64},
        {"TL 63", 0x3F, 0x241, 4, true, 252},
        {"KSL 3, pitch last", 0xC0, 0x200, 4, false, 96},
        {"KSL 3, level last", 0xC0, 0x200, 4, true, 96},
        {"KSL 1 + TL 4", 0x44, 0x200, 4, true, 48 + 16},
        {"KSL 3 low block", 0xC0, 0x3FF, 0, false, 0},
    };
    for (const Row& r : rows) {
        Ym3812 chip;
        sine_voice(chip, r.level_last ? r.fnum : 0, r.level_last ? r.block : 0, 1);
        chip.write(0x43, r.reg40);
        if (!r.level_last) {
            chip.write(0xA0, uint8_t(r.fnum & 0xFF));
            chip.write(0xB0, uint8_t(0x20 | (r.block << 2) | (r.fnum >> 8)));
        }
        const std::vector<int16_t> x = render(chip, 49716);
        const int expected = fmchip::dac_output(fmchip::operator_output(256, uint32_t(r.units), 0));
        EXPECT_EQ(*std::max_element(x.begin(), x.end()), expected) << r.name;
    }
}

TEST(FmChipSound, TremoloDepth) {
    Ym3812 chip;
    sine_voice(chip, 0x241, 4, 1);
    write_all(chip, {{0xBD, 0x80}, {0x23, 0xA1}});  // deep tremolo, AM on the carrier
    const std::vector<int16_t> x = render(chip, 13440);
    auto peak = [&](size_t from, size_t to) {
        return *std::max_element(x.begin() + from, x.begin() + to);
    };
    EXPECT_EQ(peak(0, 640), 4080) << "no attenuation at the start of the cycle";
    const double deepest = fmchip::dac_output(fmchip::operator_output(256, 26, 0));  // 4.875 dB
    EXPECT_NEAR(peak(100 * 64, 110 * 64), deepest, deepest * 0.03) << "middle of the cycle";
}

// Samples until the envelope of operator 03 (channel 0 carrier) satisfies `done`.
template <typename Done>
int samples_until(Ym3812& chip, Done done, int limit) {
    int16_t s;
    for (int n = 1; n <= limit; n++) {
        chip.generate(&s, 1);
        if (done(chip.envelope_level(0x03))) return n;
    }
    return -1;
}

TEST(FmChipEnvelope, AttackAndReleaseLengths) {
    // Rate = 4 * R with key scale rate off at block 0.
    struct Row {
        bool attack;
        int r4;
        double ms;
    };
    const Row rows[] = {{true, 4, 355},   {true, 8, 22.2},   {true, 11, 2.82},  {true, 13, 0.70},
                        {false, 6, 1296}, {false, 10, 81.1}, {false, 13, 10.1}, {false, 15, 2.53}};
    for (const Row& r : rows) {
        Ym3812 chip;
        if (r.attack) {
            write_all(chip, {{0x63, uint8_t(r.r4 << 4)}, {0xB0, 0x20}});
            const int n = samples_until(
                chip, [](int l) { return l == 0; }, 200000);
            EXPECT_NEAR(n / kFs * 1000, r.ms, r.ms * 0.03 + 0.05) << "attack rate " << 4 * r.r4;
        } else {
            write_all(chip, {{0x23, 0x20}, {0x63, 0xF0}, {0x83, uint8_t(r.r4)}, {0xB0, 0x20}});
            samples_until(
                chip, [](int l) { return l == 0; }, 10);
            chip.write(0xB0, 0x00);
            const int n = samples_until(
                chip, [](int l) { return l == 511; }, 200000);
            EXPECT_NEAR(n / kFs * 1000, r.ms, r.ms * 0.03 + 0.05) << "release rate " << 4 * r.r4;
        }
    }
}

TEST(FmChipEnvelope, StepSpacingOfRealChips) {
    // Release steps of rates 36..45, with the key scale offset giving the odd rates.
    struct Row {
        int rate;
        uint8_t a0, b0;  // F-number and block selecting the key scale number
        std::vector<int> pattern;
    };
    const Row rows[] = {
        {36, 0x00, 0x00, {16}},
        {37, 0x00, 0x02, {16, 16, 16, 8, 8}},    // F bit 9: key scale number 1
        {38, 0x00, 0x04, {16, 8, 8, 16, 8, 8}},  // block 1: key scale number 2
        {40, 0x00, 0x00, {8}},
        {41, 0x00, 0x02, {8, 8, 8, 4, 4}},
        {44, 0x00, 0x00, {4}},
        {45, 0x00, 0x02, {4, 4, 4, 2, 2}},
    };
    for (const Row& r : rows) {
        Ym3812 chip;
        const uint8_t rr = uint8_t(r.rate / 4);
        write_all(
            chip,
            {{0x23, 0x30}, {0x63, 0xF0}, {0x83, rr}, {0xA0, r.a0}, {0xB0, uint8_t(0x20 | r.b0)}});
        samples_until(
            chip, [](int l) { return l == 0; }, 10);
        chip.write(0xB0, r.b0);
        std::vector<int> changes;
        int last = 0, since = 0;
        int16_t s;
        while (changes.size() < 31) {
            chip.generate(&s, 1);
            since++;
            if (chip.envelope_level(0x03) != last) {
                last = chip.envelope_level(0x03);
                changes.push_back(since);
                since = 0;
            }
        }
        changes.erase(changes.begin());  // the first spacing depends on the key-off time
        const size_t len = r.pattern.size();
        bool found = false;
        for (size_t rot = 0; rot < len && !found; rot++) {
            found = true;
            for (size_t i = 0; i < changes.size(); i++)
                if (changes[i] != r.pattern[(i + rot) % len]) found = false;
        }
        std::string got;
        for (int c : changes) got += std::to_string(c) + " ";
        EXPECT_TRUE(found) << "rate " << r.rate << ": " << got;
    }
}

TEST(FmChipEnvelope, KeyOnActsOnlyOnReleasedEnvelopes) {
    Ym3812 chip;
    write_all(chip, {{0x23, 0x20}, {0x63, 0x84}, {0x83, 0x44}, {0xA0, 0x41}, {0xB0, 0x32}});
    samples_until(
        chip, [](int l) { return l == 0; }, 100000);
    samples_until(
        chip, [](int l) { return l >= 40; }, 100000);  // decaying
    const int level = chip.envelope_level(0x03);
    chip.write(0xB0, 0x32);  // key on again, no key-off between
    chip.write(0xA0, 0x80);  // and a new pitch
    render(chip, 200);
    EXPECT_GE(chip.envelope_level(0x03), level) << "no new attack";
    chip.write(0xB0, 0x12);  // key off ...
    render(chip, 1);
    chip.write(0xB0, 0x32);  // ... and on: attack from the current level
    render(chip, 200);
    EXPECT_LT(chip.envelope_level(0x03), level);
    EXPECT_GT(chip.envelope_level(0x03), 0);
}

TEST(FmChipEnvelope, SilenceAfterRelease) {
    Ym3812 chip;
    sine_voice(chip, 0x241, 4, 1);
    chip.write(0x83, 0x0A);  // release rate 40: ~81 ms
    const std::vector<int16_t> on = render(chip, 4000);
    EXPECT_GT(rms(on, 0, on.size()), 2000);
    chip.write(0xB0, 0x12);
    const std::vector<int16_t> off = render(chip, 8000);  // ~160 ms
    EXPECT_GT(rms(off, 0, 500), 100) << "the release is heard";
    for (size_t i = 5000; i < off.size(); i++) ASSERT_EQ(off[i], 0) << "sample " << i;
    EXPECT_EQ(chip.envelope_level(0x03), 511);
}

// Channel 0 sample by sample from the chip's arithmetic: envelope at 0 after an instant
// attack (no decay), so each operator's attenuation is its TL alone.
TEST(FmChipSound, ModulationFeedbackAndConnection) {
    struct Row {
        const char* name;
        uint8_t c0;  // feedback and connection
        uint8_t tl_mod, mult_mod, mult_car;
    };
    const Row rows[] = {
        {"FM, no feedback", 0x00, 8, 2, 1},
        {"FM, feedback 5", 0x0A, 16, 1, 1},
        {"FM, feedback 7", 0x0E, 0, 3, 2},
        {"additive, feedback 6", 0x0D, 4, 1, 3},
    };
    for (const Row& r : rows) {
        Ym3812 chip;
        write_all(chip, {{0x20, uint8_t(0x20 | r.mult_mod)},
                         {0x40, r.tl_mod},
                         {0x60, 0xF0},
                         {0x23, uint8_t(0x20 | r.mult_car)},
                         {0x43, 0x00},
                         {0x63, 0xF0},
                         {0xC0, r.c0},
                         {0xA0, 0x41}});
        render(chip, 1);  // the multiples reach the phase generator
        chip.write(0xB0, 0x31);
        const std::vector<int16_t> x = render(chip, 600);
        const uint32_t inc_m = fmchip::phase_increment(0x141, 4, r.mult_mod);
        const uint32_t inc_c = fmchip::phase_increment(0x141, 4, r.mult_car);
        const int fb = (r.c0 >> 1) & 7;
        const bool additive = r.c0 & 1;
        // Output sample n is the mix of frame n - 2. The carrier is keyed in frame 0 and
        // sounds from frame 1 at one increment past phase 0; the modulator takes the
        // key a frame later.
        ASSERT_EQ(x[0], 0);
        ASSERT_EQ(x[1], 0);
        ASSERT_EQ(x[2], 0) << "frame 0: the key-on frame is silent";
        int32_t o1 = 0, o2 = 0;
        for (size_t k = 1; k + 2 < x.size(); k++) {
            int32_t mo = 0;
            if (k >= 2) {
                const int32_t f = fb ? (o1 + o2) >> (9 - fb) : 0;
                const uint32_t acc_m = uint32_t((k - 1) * inc_m) & 0x7FFFF;
                mo = fmchip::operator_output((acc_m >> 9) + uint32_t(f), 4u * r.tl_mod, 0);
            }
            const uint32_t acc_c = uint32_t(k * inc_c) & 0x7FFFF;
            const int32_t co =
                fmchip::operator_output((acc_c >> 9) + (additive ? 0 : uint32_t(mo)), 0, 0);
            o2 = o1;
            o1 = mo;
            ASSERT_EQ(x[k + 2], fmchip::dac_output(additive ? mo + co : co))
                << r.name << " frame " << k;
        }
    }
}

TEST(FmChipSound, WaveSelectEnable) {
    // Half sine: no negative samples. Writes to E0-F5 count only while register 1 b5 is
    // set; clearing it keeps the waveform last written. A new waveform is heard three
    // samples after the write.
    auto negatives = [](Ym3812& chip) {
        const std::vector<int16_t> x = render(chip, 2000);
        return std::count_if(x.begin() + 3, x.end(), [](int16_t v) { return v < 0; });
    };
    Ym3812 chip;
    sine_voice(chip, 0x241, 4, 1);
    chip.write(0xE3, 0x01);
    EXPECT_GT(negatives(chip), 500) << "ignored while disabled";
    chip.write(0x01, 0x20);
    chip.write(0xE3, 0x01);
    EXPECT_EQ(negatives(chip), 0) << "half sine once enabled";
    chip.write(0x01, 0x00);
    EXPECT_EQ(negatives(chip), 0) << "kept after disabling";
    chip.write(0xE3, 0x00);
    EXPECT_EQ(negatives(chip), 0) << "and writes are lost again";
}

// ---- Rhythm section ------------------------------------------------------------------

// A percussive set-up: the drums in `audible` (register BD bits) decay away while keyed
// (EGT 0, ~0.33 s); the other rhythm operators never attack, so keying them only
// restarts their phases.
void drum_kit(Ym3812& chip, uint8_t audible) {
    const std::pair<uint8_t, uint8_t> ops[] = {{0x10, 0x10}, {0x13, 0x10}, {0x11, 0x01},
                                               {0x14, 0x08}, {0x12, 0x04}, {0x15, 0x02}};
    for (auto [o, bit] : ops) {
        chip.write(uint8_t(0x20 + o), 0x01);
        chip.write(uint8_t(0x40 + o), 0x00);
        chip.write(uint8_t(0x60 + o), (audible & bit) ? 0xF8 : 0x08);
        chip.write(uint8_t(0x80 + o), 0xF8);
    }
    chip.write(0x40 + 0x10, 0x10);  // bass drum modulator softer
    write_all(chip, {{0xC6, 0x08},
                     {0xA6, 0x58},
                     {0xB6, 0x09},
                     {0xA7, 0x05},
                     {0xB7, 0x0A},
                     {0xA8, 0xB2},
                     {0xB8, 0x06}});
}

struct Drum {
    const char* name;
    uint8_t bit;
    bool noisy;
};
const Drum kDrums[] = {{"bass drum", 0x10, false},
                       {"snare drum", 0x08, true},
                       {"tom-tom", 0x04, false},
                       {"top cymbal", 0x02, false},
                       {"hi-hat", 0x01, true}};

TEST(FmChipRhythm, EachDrumSoundsAndDecays) {
    for (const Drum& d : kDrums) {
        Ym3812 chip;
        drum_kit(chip, 0x1F);
        chip.write(0xBD, 0x20);
        EXPECT_EQ(rms(render(chip, 2000), 0, 2000), 0) << d.name << ": rhythm mode alone is silent";
        chip.write(0xBD, uint8_t(0x20 | d.bit));
        const std::vector<int16_t> x = render(chip, 25000);  // ~0.5 s, the key held
        EXPECT_GT(rms(x, 0, 1000), 300) << d.name << " is heard";
        EXPECT_LT(rms(x, 5000, 6000), rms(x, 0, 1000) / 2) << d.name << " decays";
        for (size_t i = 20000; i < x.size(); i++) ASSERT_EQ(x[i], 0) << d.name << " sample " << i;
    }
}

TEST(FmChipRhythm, RhythmKeysNeedRhythmMode) {
    Ym3812 chip;
    drum_kit(chip, 0x1F);
    chip.write(0xBD, 0x1F);  // all drum bits, rhythm mode off
    EXPECT_EQ(rms(render(chip, 3000), 0, 3000), 0);
    EXPECT_EQ(chip.envelope_level(0x13), 511);
}

TEST(FmChipRhythm, NoiseReachesSnareAndHiHatOnly) {
    // The same hit at two times whose envelope counters agree, with every phase of the
    // channels involved restarted: only the noise register differs between them, so
    // only the noisy drums may sound different.
    for (const Drum& d : kDrums) {
        std::vector<int16_t> hits[2];
        for (int k = 0; k < 2; k++) {
            Ym3812 chip;
            drum_kit(chip, d.bit);
            chip.write(0xBD, 0x20);
            render(chip, 1 + size_t(k) * 16384);  // the set-up taken in
            chip.write(0xBD, uint8_t(0x20 | (d.bit == 0x10 ? 0x10 : 0x0F)));
            hits[k] = render(chip, 4000);
            // The first samples after the key-on still carry phases from before the
            // restart (the key-on frame, feedback, the hi-hat's view of the cymbal).
            hits[k].erase(hits[k].begin(), hits[k].begin() + 4);
        }
        if (d.noisy)
            EXPECT_NE(hits[0], hits[1]) << d.name;
        else
            EXPECT_EQ(hits[0], hits[1]) << d.name;
    }
}

TEST(FmChipRhythm, DrumPatternIsAudibleAndDecays) {
    Ym3812 chip;
    drum_kit(chip, 0x1F);
    chip.write(0xBD, 0x20);
    const uint8_t pattern[] = {0x11, 0x01, 0x09, 0x01, 0x11, 0x05, 0x09, 0x03};
    std::vector<int16_t> all;
    for (uint8_t hit : pattern) {
        chip.write(0xBD, 0x20);  // release the previous hit
        render(chip, 2);
        chip.write(0xBD, uint8_t(0x20 | hit));
        const std::vector<int16_t> x = render(chip, 6000);  // eighths at 124 bpm
        EXPECT_GT(rms(x, 0, 500), 300) << "hit " << int(hit);
        all.insert(all.end(), x.begin(), x.end());
    }
    chip.write(0xBD, 0x20);
    const std::vector<int16_t> tail = render(chip, 30000);
    for (size_t i = 20000; i < tail.size(); i++) ASSERT_EQ(tail[i], 0) << "sample " << i;
}

TEST(FmChipCsm, TimerOverflowKeysEveryOperator) {
    Ym3812 chip;
    write_all(chip, {{0x23, 0x01}, {0x63, 0xF0}, {0x83, 0x0F}, {0xA0, 0x41}, {0xB0, 0x10}});
    write_all(chip, {{0x08, 0x80}, {0x02, 0x00}, {0x04, 0x01}});
    // A pulse when the timer starts, then one per overflow: every 256 ticks of 4 samples.
    std::vector<int> pulses;
    int last = 511;
    int16_t s;
    for (int n = 0; n < 3 * 1024 + 512; n++) {
        chip.generate(&s, 1);
        const int l = chip.envelope_level(0x03);
        if (l < 511 && last == 511) pulses.push_back(n);
        last = l;
    }
    ASSERT_EQ(pulses.size(), 4u);
    EXPECT_EQ(pulses[0], 0) << "starting the timer keys at once";
    EXPECT_LE(pulses[1], 1024) << "the first period is up to one tick short";
    EXPECT_GE(pulses[1], 1020);
    EXPECT_EQ(pulses[2] - pulses[1], 1024);
    EXPECT_EQ(pulses[3] - pulses[2], 1024);
}

}  // namespace
