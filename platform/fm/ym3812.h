// A YM3812 two-operator FM synthesizer, emulated at the level of its registers and
// its output samples.
//
// The core is pure: it owns no clock and reads no host time. The caller writes
// registers, reads the status byte and asks for samples. Each generated sample is
// one step of the chip's own time (72 master clocks, 288 periods of the PC's
// oscillator, ~49,716 Hz), and that step also drives the LFOs, the envelope counter
// and both timers. A caller that wants the timers to follow some other clock renders
// samples up to that clock before it reads the status (platform/fm/fm_card.cpp does
// this for the emulated PC).
//
//     platform::Ym3812 chip;
//     chip.write(0x20, 0x01);                // operator 0: multiple 1
//     chip.write(0x23, 0x01);                // operator 3: multiple 1
//     chip.write(0x63, 0xF0);                // operator 3: fastest attack
//     chip.write(0xA0, 0x41);                // channel 0: F-number 0x241 ...
//     chip.write(0xB0, 0x32);                // ... block 4, key on: ~437.7 Hz
//     int16_t buf[1024];
//     chip.generate(buf, 1024);              // ~20.6 ms of mono samples
//     uint8_t s = chip.status();             // 0x06 | IRQ, T1 and T2 flags
//
// The functions in namespace `fmchip` are the chip's arithmetic, exposed so that tests can
// check it against known values; the core is built on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/time.h"

namespace platform {

namespace fmchip {

// The chip's clock and sample rate, as the machine's oscillator gives them.
constexpr int kMasterClockHz = int(kOscHz / kOscPerFmClock);             // 3,579,545
constexpr int kClocksPerSample = int(kOscPerFmSample / kOscPerFmClock);  // 72
constexpr int kSampleRateHz = int(kFmSampleRateHz + 0.5);                // 49,716 (~49,715.9)

// ROM tables: logsin[x] = round(-log2(sin((x + 0.5) * pi / 512)) * 256),
// exp[x] = round((2^(x / 256) - 1) * 1024), x = 0..255.
int logsin_table(int x);
int exp_table(int x);

// One operator's 13-bit signed output for a 10-bit phase (after modulation), a 9-bit
// envelope attenuation (0.1875 dB units) and a waveform 0..3.
int operator_output(uint32_t phase, uint32_t eg_out, int waveform);

// The phase generator's per-sample increment of the 19-bit accumulator.
uint32_t phase_increment(uint32_t fnum, uint32_t block, uint32_t mult);

// The vibrato offset added to the F-number at LFO position 0..7 (deep = register BD b6).
int vibrato_delta(uint32_t fnum, int position, bool deep);

// Key scale level attenuation in envelope units for register value ksl 0..3.
int ksl_attenuation(uint32_t fnum, uint32_t block, uint32_t ksl);

// The DAC's floating-point word: a mixed sample clamped to 16 bits, rounded to a
// 10-bit mantissa and a 3-bit exponent, and decoded back.
int16_t dac_output(int32_t mix);

// The noise register: 23 bits shifting left, new bit = b22 ^ b8. One step, and nine
// steps at once (what the core uses).
uint32_t noise_step(uint32_t state);
uint32_t noise_step9(uint32_t state);

}  // namespace fmchip

class Ym3812 {
  public:
    Ym3812();

    // All registers 0, every envelope released at full attenuation, phases, LFOs,
    // timers and flags at 0.
    void reset();
    // Writes register `reg` (what a data-port write does after an address write).
    void write(uint8_t reg, uint8_t value);
    // The status byte: b7 IRQ, b6 timer 1 flag, b5 timer 2 flag; 0x06 with no flags.
    uint8_t status() const;
    // Produces `samples` mono samples and advances the chip's time by as many.
    void generate(int16_t* out, size_t samples);
    // Advances the chip's time by `samples` without computing them: the timers, their
    // flags and the sample counter move exactly as generate() moves them; envelopes,
    // phases and LFOs stand still (ym3812_skip.cpp). For a chip no one listens to.
    void skip(size_t samples);
    // The fewest samples of skip() or generate() after which the status byte can differ
    // from now: the carry of the first running, unmasked timer whose flag is still down
    // (UINT64_MAX: none can raise a flag, so only a register write changes the status).
    uint64_t samples_to_status_change() const;

    // ---- Read-outs for tests and tools (no side effects).
    // Envelope level 0..511 of the operator at register offset 0x00..0x15 (-1: none).
    int envelope_level(uint8_t offset) const;
    // Current phase increment of the operator at a register offset (0: none).
    uint32_t operator_increment(uint8_t offset) const;
    int tremolo_level() const;     // attenuation the tremolo adds now (0..26)
    int vibrato_position() const;  // 0..7
    uint64_t samples_generated() const { return samples_; }

  private:
    // kHeld marks a key edge's sample: the new state, but no step and no transition.
    enum State : uint8_t { kAttack = 0, kDecay = 1, kSustain = 2, kRelease = 3, kHeld = 4 };
    static constexpr uint8_t kKeyChannel = 1, kKeyRhythm = 2, kKeyCsm = 4;
    static constexpr uint32_t kEgOff = 0xFFFF;  // envelope output of an operator that adds nothing

    struct Operator {
        // running state
        uint32_t acc = 0;          // 19-bit phase accumulator
        uint32_t inc = 0;          // increment, vibrato applied
        int32_t out = 0;           // last output
        int32_t prev = 0;          // output before that (feedback)
        uint32_t eg_out = kEgOff;  // attenuation x 8 the next sample's output uses
        uint32_t level = 511;
        uint8_t state = kRelease;
        uint8_t key = 0;  // kKey* bits
        // derived from registers
        std::array<uint8_t, 8> rate{};       // effective rate index per state (0 = no step)
        std::array<uint8_t, 8> rate_next{};  // the rates as written, used from the next sample
        uint8_t sustain_level = 0;           // SLv, compared with level >> 4
        uint32_t base_att = 0;               // 4 * TL + KSL, envelope units
        uint32_t am_mask = 0;                // ~0 when AM is on
        const uint16_t* wave = nullptr;
        // register fields
        uint8_t am = 0, vib = 0, egt = 0, ksr = 0, mult = 0;
        uint8_t mult_next = 0, vib_next = 0;  // written, taken at the end of the sample
        uint8_t ksl = 0, tl = 0, ar = 0, dr = 0, sl = 0, rr = 0, ws = 0;
    };
    struct Channel {
        uint32_t fnum = 0, block = 0;
        uint32_t fnum_late = 0, block_late = 0;  // as the late slots' phase generators see them
        uint8_t key = 0, fb = 0;
        uint8_t con_sum = 0;  // CON as the modulator's slot has it: 1 = its output is summed
        uint8_t con_fm = 1;   // CON as the carrier's slot has it: 1 = modulated (CON 0)
        uint8_t fb_next = 0, con_next = 0;  // register C0 as written
        uint8_t fb_shift = 9;               // 9 - FB
        int32_t fb_mask = 0;                // ~0 when FB is not 0
        uint32_t ksn = 0;                   // key scale number for rates
    };

    // What the envelopes and the tremolo do in one sample.
    struct EgRows {
        const uint8_t* inc;  // level increment per effective rate
        const uint8_t* att;  // attack shift per effective rate (0: none)
    };
    struct EgStep {
        const uint8_t* inc;
        const uint8_t* att;
        uint32_t trem8;  // tremolo attenuation x 8 for the next sample's outputs
    };
    static EgRows eg_rows(uint32_t t);
    static uint32_t tremolo_triangle(uint32_t p);
    static void envelope(Operator& o, const EgStep& eg);
    static uint32_t attenuation(const Operator& o, uint32_t trem8);
    static int32_t output(const Operator& o, uint32_t phase);
    static uint32_t phase_step(Operator& o);
    void sample(int32_t& mix, int32_t& early);
    void rhythm_section(const EgStep& eg, int32_t& mix, int32_t& early);
    template <bool kEarlyMod, bool kPrevMod>
    int32_t melodic_channel(int ch, const EgStep& eg_mod, const EgStep& eg_car, int32_t& early);
    void apply_keys();
    void end_key_edges();
    void settle();
    void end_of_sample();
    void timer_tick(int t);

    void write_operator(int group, int op, uint8_t value);
    void write_connection(int ch, uint8_t value);
    void write_rhythm(uint8_t value);
    void update_rates(Operator& o, const Channel& c);
    void update_increment(int op);
    void update_attenuation(int op);
    void update_channel(int ch);
    uint32_t tremolo8(int op) const;
    bool late_lfo(int op) const;

    std::array<Operator, 18> op_{};  // channel order: op 2*ch is the modulator
    std::array<Channel, 9> ch_{};

    uint32_t counter_ = 0;  // samples since reset (LFO, envelope and timer base)
    uint64_t samples_ = 0;
    uint32_t trem_pos_ = 0;                   // 0..209, of frame counter_ + 2
    uint32_t vib_pos_ = 0;                    // 0..7, of frame counter_ + 2
    uint32_t vib_pos_late_ = 0;               // 0..7, what the late slots use: a frame behind
    uint32_t noise_ = 0;                      // set by reset()
    uint32_t m6_phase_ = 0, m6_eg_ = kEgOff;  // 6m's last output: its phase and attenuation
    uint32_t tc_phase_ = 0;                   // the top cymbal's phase one sample back
    int32_t dac_delay_[2] = {0, 0};           // mixed samples on their way to the output
    EgRows late_rows_{};            // the late slots: the envelope rows of the previous sample
    uint32_t trem_tv_[2] = {0, 0};  // tremolo triangles of frames counter_ + 1 and counter_
    bool rhythm_ = false, wave_enable_ = false, note_sel_ = false, csm_ = false;
    bool deep_am_ = false, deep_vib_ = false;
    bool keys_dirty_ = false, late_chan_dirty_ = false, waves_dirty_ = false, conn_dirty_ = false,
         rates_dirty_ = false, mults_dirty_ = false, csm_pulse_ = false, csm_active_ = false,
         key_edges_ = false,
         settle_ = false;  // any of the above for the end of the sample

    // timers
    uint8_t preset_[2] = {0, 0};
    uint32_t count_[2] = {0, 0};
    bool running_[2] = {false, false};
    bool masked_[2] = {false, false};
    uint8_t flags_ = 0;  // 0x40 timer 1, 0x20 timer 2
};

}  // namespace platform
