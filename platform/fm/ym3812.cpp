// YM3812 emulation: registers, timers, phase and envelope generators, operators,
// rhythm section and output.
//
// Registers (all write-only; port 0x388 selects, port 0x389 writes, 0x388 reads status):
//
//   reg      b7    b6    b5    b4    b3    b2    b1    b0
//   01       -     -     WSE   -     -     -     -     -      WSE: waveforms E0-F5 enabled
//   02       timer 1 preset (ticks of 80.46 us; period 256 - N ticks)
//   03       timer 2 preset (ticks of 321.8 us)
//   04       RST   MASK1 MASK2 -     -     -     ST2   ST1    RST=1: clear flags, rest ignored
//   08       CSM   NTS   -     -     -     -     -     -      NTS: key scale note select
//   20-35    AM    VIB   EGT   KSR   MULT (4 bits)            EGT=1: sustained envelope
//   40-55    KSL (2)     TL (6 bits, 0.75 dB)
//   60-75    AR (4 bits)             DR (4 bits)
//   80-95    SL (4 bits)             RR (4 bits)
//   A0-A8    F-number bits 7-0
//   B0-B8    -     -     KEY   BLOCK (3)         F-number 9-8
//   BD       DA    DV    RHY   BD    SD    TOM   TC    HH     rhythm keys count when RHY=1
//   C0-C8    -     -     -     -     FB (3 bits)       CON    CON=1: additive
//   E0-F5    -     -     -     -     -     -     WS (2)
//
//   Operator registers (20, 40, 60, 80, E0) + offset:
//     channel    0  1  2  3  4  5  6  7  8
//     modulator 00 01 02 08 09 0A 10 11 12
//     carrier   03 04 05 0B 0C 0D 13 14 15        offsets 06 07 0E 0F 16-1F: no operator
//
//   Status: b7 IRQ (T1 | T2 flag), b6 T1 flag, b5 T2 flag, bits 2 and 1 read as 1.
//
// Operators are kept in channel order (modulator 2*ch, carrier 2*ch + 1). The chip
// computes its 18 slots in the order of the offsets above; within one sample the order
// only matters for the rhythm section, which is handled explicitly below.
//
// Facts of low confidence, chosen here:
//   - the noise register steps once per slot (18 times a sample); the hi-hat reads it
//     after 14 steps of a sample, the snare drum after 17; it starts at 1 after reset;
//   - an operator in the envelope's off condition outputs 0 to its carrier and to its
//     own feedback as well as to the mix;
//   - the envelope changes state at the start of a sample's evaluation (attack ends on
//     the sample after the level reaches 0; decay becomes sustain before that sample's
//     step), and key changes take effect at the next sample boundary;
//   - a masked timer's flag is cleared when the mask is written, not just held;
//   - CSM key-on pulses happen on every timer 1 overflow, masked or not;
//   - the status byte keeps bits 2 and 1 set when flags are up.
#include "platform/fm/ym3812.h"

#include <algorithm>
#include <cmath>

namespace platform {

// ==== Tables and arithmetic ===========================================================

namespace {

struct Tables {
    uint16_t logsin[256];
    uint16_t exp[256];
    // Per waveform and 10-bit phase: the logsin attenuation, bit 15 set where the
    // output is negated; muted parts hold 4095, which decodes to exactly 0.
    uint16_t wave[4][1024];
    // Magnitude for a total attenuation; 4096 and above (up to 4095 + 8 * 511) is 0,
    // which spares the sample loop a clamp.
    int16_t mag[8448];
    // Envelope steps by sample class (active, counter trailing zeros, counter & 3)
    // and effective rate: level increment (0, 1, 2, 4) and attack shift (0 = none).
    uint8_t eg_inc[128][64];
    uint8_t eg_att[128][64];

    Tables() {
        const double pi = 3.14159265358979323846;
        for (int x = 0; x < 256; x++) {
            logsin[x] = uint16_t(std::lround(-std::log2(std::sin((x + 0.5) * pi / 512)) * 256));
            exp[x] = uint16_t(std::lround((std::pow(2.0, x / 256.0) - 1) * 1024));
        }
        for (int att = 0; att < 8448; att++)
            mag[att] =
                att < 4096 ? int16_t(((exp[255 - (att & 255)] + 1024) * 2) >> (att >> 8)) : 0;
        for (int ws = 0; ws < 4; ws++) {
            for (int ph = 0; ph < 1024; ph++) {
                const bool s = ph & 512, q = ph & 256;
                int i = ph & 255;
                if (q) i ^= 255;
                const uint16_t l = logsin[i];
                uint16_t v = 0;
                switch (ws) {
                    case 0:
                        v = s ? uint16_t(l | 0x8000) : l;
                        break;
                    case 1:
                        v = s ? uint16_t(4095) : l;
                        break;
                    case 2:
                        v = l;
                        break;
                    default:
                        v = q ? uint16_t(4095) : l;
                        break;
                }
                wave[ws][ph] = v;
            }
        }
        // Rates 4-47 (Rhi 1-11): one step of 1 on active samples whose counter has 11 - Rhi
        // trailing zeros (also 12 - Rhi for Rlo bit 1, 13 - Rhi for Rlo bit 0), which makes
        // 4 + Rlo steps per 2^(15 - Rhi) samples. Rates 48-63: step size Rhi - 12, plus one
        // on the counter values that kT marks for Rlo, at most 3; at least 1 on active
        // samples. Step s adds 2^(s-1) to the level, or moves an attack by (-L-1) >> (4-s).
        static const uint8_t kT[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
        for (int k = 0; k < 128; k++) {
            const bool active = k & 64;
            const int z = (k >> 2) & 15;  // 15: the counter's low 13 bits are all 0
            const int c3 = k & 3;
            for (int rate = 0; rate < 64; rate++) {
                const int hi = rate >> 2, lo = rate & 3;
                int s = 0;
                if (hi == 0) {
                    s = 0;
                } else if (hi <= 11) {
                    if (active && z != 15) {
                        if (z == 11 - hi) s = 1;
                        if (z == 12 - hi && (lo & 2)) s = 1;
                        if (z == 13 - hi && (lo & 1)) s = 1;
                    }
                } else {
                    s = std::min(3, (hi - 12) + kT[lo][c3]);
                    if (s == 0) s = active ? 1 : 0;
                }
                eg_inc[k][rate] = uint8_t(s ? 1 << (s - 1) : 0);
                eg_att[k][rate] = uint8_t(s && hi < 15 ? 4 - s : 0);
            }
        }
    }
};

// Built at start-up; at a fixed address, so the sample loop reaches it without a pointer.
const Tables kTab;

const Tables& tables() {
    return kTab;
}

constexpr uint32_t kMult2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
constexpr int kKslRom[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};

// The noise register at reset, 16 steps past the state a die-level model of the chip
// holds in its first output sample after reset (0x0B9823).
constexpr uint32_t noise_at_reset() {
    uint32_t s = 0x0B9823;
    for (int i = 0; i < 16; i++) s = ((s << 1) | (((s >> 22) ^ (s >> 8)) & 1)) & 0x7FFFFF;
    return s;
}
constexpr uint32_t kNoiseAtReset = noise_at_reset();

// When each operator slot takes a register write, in channel order (index 2 * ch is the
// modulator). The chip computes its slots in the order 0m 1m 2m 0c 1c 2c 3m 4m 5m 3c 4c 5c
// 6m 7m 8m 6c 7c 8c, and each slot picks a write up where it is in that order, so the
// timing differs per slot, not per channel (docs/fm-timing.md has the whole table).
//
// The outputs of 7m and 8m reach the DAC a sample sooner than the others' (in both
// modes: these are the hi-hat and tom-tom slots). The core computes these two slots a
// sample later to match, so in its own samples they take everything a sample later than
// the other slots and are heard with them: operator registers like every slot, channel
// registers like 0m-2m and 6c-8c, the LFOs like 6c-8c.
//
// Channel registers (key, F-number, block) reach 0m-2m and 6c-8c a sample after 0c-5c,
// 3m-6m.
constexpr bool kLateChannel[18] = {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
// The envelope counter, tremolo and vibrato reach 6c-8c a sample after the other slots
// (in rhythm mode 6m too).
constexpr bool kLateLfo[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1};

// Register offset 0x00..0x1F -> operator index in channel order, -1 for none.
constexpr int op_from_offset(int o) {
    const int group = o >> 3, within = o & 7;
    if (group > 2 || within > 5) return -1;
    return 2 * (group * 3 + within % 3) + within / 3;
}

}  // namespace

namespace fmchip {

int logsin_table(int x) {
    return tables().logsin[x & 255];
}
int exp_table(int x) {
    return tables().exp[x & 255];
}

int operator_output(uint32_t phase, uint32_t eg_out, int waveform) {
    const Tables& t = tables();
    const uint32_t w = t.wave[waveform & 3][phase & 1023];
    const uint32_t att =
        std::min<uint32_t>((w & 0x7FFF) + (std::min<uint32_t>(eg_out, 511) << 3), 4095);
    const int32_t mag = t.mag[att];
    return (w & 0x8000) ? ~mag : mag;
}

uint32_t phase_increment(uint32_t fnum, uint32_t block, uint32_t mult) {
    return ((((fnum & 2047) << (block & 7)) >> 1) * kMult2[mult & 15]) >> 1;
}

int vibrato_delta(uint32_t fnum, int position, bool deep) {
    const int shift = deep ? 0 : 1;
    const int f = int(fnum & 1023);
    switch (position & 7) {
        case 1:
        case 3:
            return f >> (8 + shift);
        case 2:
            return f >> (7 + shift);
        case 5:
        case 7:
            return -(f >> (8 + shift));
        case 6:
            return -(f >> (7 + shift));
        default:
            return 0;
    }
}

int ksl_attenuation(uint32_t fnum, uint32_t block, uint32_t ksl) {
    const int a = std::max(0, kKslRom[(fnum >> 6) & 15] - 8 * (8 - int(block & 7)));
    switch (ksl & 3) {
        case 1:
            return 2 * a;
        case 2:
            return a;
        case 3:
            return 4 * a;
        default:
            return 0;
    }
}

int16_t dac_output(int32_t mix) {
    const int32_t v = std::clamp(mix, -32768, 32767);
    const uint32_t a = uint32_t(v >= 0 ? v : ~v);
    const int bits = a ? 32 - __builtin_clz(a) : 0;
    const int e = std::max(1, bits - 8);
    const int32_t m = ((v >> (e - 1)) + 512) & 1023;
    return int16_t((m - 512) * (1 << (e - 1)));
}

uint32_t noise_step(uint32_t s) {
    const uint32_t bit = s ? ((s >> 22) ^ (s >> 8)) & 1 : 1;
    return ((s << 1) | bit) & 0x7FFFFF;
}

uint32_t noise_step9(uint32_t s) {
    // Nine new bits depend only on the old state: new bit j = b(22 - j) ^ b(8 - j).
    // (Never reached with state 0: the register starts at 1 and a nonzero state of this
    // invertible shift stays nonzero.)
    return ((s << 9) | (((s >> 14) ^ s) & 0x1FF)) & 0x7FFFFF;
}

}  // namespace fmchip

// ==== Reset and register writes =======================================================

Ym3812::Ym3812() {
    reset();
}

void Ym3812::reset() {
    op_ = {};
    ch_ = {};
    for (Operator& o : op_) o.wave = kTab.wave[0];
    counter_ = 0;
    samples_ = 0;
    vib_pos_ = vib_pos_late_ = 0;
    noise_ = kNoiseAtReset;
    tc_phase_ = 0;
    m6_phase_ = 0;
    m6_eg_ = kEgOff;
    late_rows_ = eg_rows(1);
    trem_pos_ = 0;
    trem_tv_[0] = trem_tv_[1] = 0;
    dac_delay_[0] = dac_delay_[1] = 0;
    rhythm_ = wave_enable_ = note_sel_ = csm_ = false;
    deep_am_ = deep_vib_ = false;
    keys_dirty_ = late_chan_dirty_ = waves_dirty_ = conn_dirty_ = rates_dirty_ = mults_dirty_ =
        csm_pulse_ = csm_active_ = key_edges_ = settle_ = false;
    for (int t = 0; t < 2; t++) {
        preset_[t] = 0;
        count_[t] = 0;
        running_[t] = masked_[t] = false;
    }
    flags_ = 0;
    for (int ch = 0; ch < 9; ch++) update_channel(ch);
    for (Operator& o : op_) o.rate = o.rate_next;
    rates_dirty_ = false;
}

void Ym3812::write(uint8_t reg, uint8_t value) {
    switch (reg & 0xE0) {
        case 0x00:
            switch (reg) {
                case 0x01:
                    wave_enable_ = value & 0x20;
                    break;
                case 0x02:
                    preset_[0] = value;
                    break;
                case 0x03:
                    preset_[1] = value;
                    break;
                case 0x04:
                    if (value & 0x80) {  // reset the flags; the other bits are ignored
                        flags_ = 0;
                        break;
                    }
                    for (int t = 0; t < 2; t++) {
                        masked_[t] = value & (0x40 >> t);
                        if (masked_[t]) flags_ &= uint8_t(~(0x40 >> t));
                        const bool start = value & (1 << t);
                        if (start && !running_[t]) {
                            count_[t] = preset_[t];
                            if (t == 0 && csm_) csm_pulse_ = true;  // CSM: starting keys too
                        }
                        if (!start) count_[t] = 0;
                        running_[t] = start;
                    }
                    break;
                case 0x08:
                    csm_ = value & 0x80;
                    note_sel_ = value & 0x40;
                    for (int ch = 0; ch < 9; ch++) update_channel(ch);
                    break;
                default:
                    break;  // test registers
            }
            break;
        case 0x20:
        case 0x40:
        case 0x60:
        case 0x80:
        case 0xE0:
            if (const int i = op_from_offset(reg & 0x1F); i >= 0)
                write_operator(reg & 0xE0, i, value);
            break;
        case 0xA0:
            if (reg == 0xBD) {
                write_rhythm(value);
            } else if ((reg & 0x0F) <= 8) {
                const int ch = reg & 0x0F;
                Channel& c = ch_[ch];
                if (reg & 0x10) {
                    c.fnum = (c.fnum & 0xFF) | ((value & 3u) << 8);
                    c.block = (value >> 2) & 7;
                    const uint8_t key = (value >> 5) & 1;
                    if (key != c.key) {
                        c.key = key;
                        for (int i = 2 * ch; i < 2 * ch + 2; i++) {
                            if (kLateChannel[i]) continue;  // at the end of the sample
                            Operator& o = op_[i];
                            o.key = key ? (o.key | kKeyChannel) : (o.key & ~kKeyChannel);
                            keys_dirty_ = true;
                        }
                    }
                } else {
                    c.fnum = (c.fnum & 0x300) | value;
                }
                update_channel(ch);
                late_chan_dirty_ = settle_ = true;
            }
            break;
        case 0xC0:
            if (reg <= 0xC8) write_connection(reg & 0x0F, value);
            break;
        default:
            break;
    }
}

// Register C0 reaches each slot in its own sample. Feedback: 6m at once, the other
// modulators a sample later. Whether the modulator is summed: 3m-6m at once, the others
// a sample later. Whether the carrier is modulated: 3c-5c at once, the others a sample
// later.
void Ym3812::write_connection(int ch, uint8_t value) {
    Channel& c = ch_[ch];
    c.fb_next = (value >> 1) & 7;
    c.con_next = value & 1;
    if (ch == 6) {
        c.fb = c.fb_next;
        c.fb_shift = uint8_t(9 - c.fb);
        c.fb_mask = c.fb ? ~0 : 0;
    }
    if (ch >= 3 && ch <= 6) c.con_sum = c.con_next;
    if (ch >= 3 && ch <= 5) c.con_fm = !c.con_next;
    conn_dirty_ = settle_ = true;
}

void Ym3812::write_operator(int group, int i, uint8_t value) {
    Operator& o = op_[i];
    const Channel& c = ch_[i >> 1];
    switch (group) {
        case 0x20:
            o.am = value >> 7;
            o.egt = (value >> 5) & 1;
            o.ksr = (value >> 4) & 1;
            o.am_mask = o.am ? ~0u : 0u;
            update_rates(o, c);
            // The phase generator takes the new multiple (and vibrato switch) a sample
            // later than an F-number.
            o.mult_next = value & 15;
            o.vib_next = (value >> 6) & 1;
            mults_dirty_ = settle_ = true;
            break;
        case 0x40:
            o.ksl = value >> 6;
            o.tl = value & 63;
            o.base_att = 4 * o.tl + uint32_t(fmchip::ksl_attenuation(c.fnum, c.block, o.ksl));
            break;
        case 0x60:
            o.ar = value >> 4;
            o.dr = value & 15;
            update_rates(o, c);
            break;
        case 0x80:
            o.sl = value >> 4;
            o.rr = value & 15;
            update_rates(o, c);
            break;
        default:
            // With wave select disabled the write is lost and the waveform in effect stays.
            // The new waveform shapes the output from the next sample on.
            if (wave_enable_) {
                o.ws = value & 3;
                waves_dirty_ = settle_ = true;
            }
            break;
    }
}

bool Ym3812::late_lfo(int i) const {
    return kLateLfo[i] || (rhythm_ && i == 12);
}

void Ym3812::write_rhythm(uint8_t value) {
    const bool deep_vib = value & 0x40;
    const bool deep_am = value & 0x80;
    if (deep_am != deep_am_) {
        // The tremolo in the attenuations already computed for the next sample takes the
        // new depth at once; 6m had it in the sample just computed.
        const uint32_t from = deep_am_ ? 2 : 4, to = deep_am ? 2 : 4;
        Operator& m6 = op_[12];
        if (!rhythm_ && m6.am_mask && m6_eg_ != kEgOff) {
            const uint32_t tv = trem_tv_[1];
            Operator o = m6;
            o.eg_out = m6_eg_ - ((tv >> from) << 3) + ((tv >> to) << 3);
            const int32_t v = output(o, m6_phase_);
            if (ch_[6].con_sum) dac_delay_[1] += v - m6.out;
            m6.out = v;
        }
        for (int i = 0; i < 18; i++) {
            Operator& o = op_[i];
            if (!o.am_mask || o.eg_out == kEgOff) continue;
            const uint32_t tv = trem_tv_[late_lfo(i)];
            o.eg_out = o.eg_out - ((tv >> from) << 3) + ((tv >> to) << 3);
        }
        deep_am_ = deep_am;
    }
    rhythm_ = value & 0x20;
    auto key = [this](int i, bool on) {
        Operator& o = op_[i];
        const uint8_t k = on ? (o.key | kKeyRhythm) : (o.key & ~kKeyRhythm);
        if (k != o.key) {
            o.key = k;
            keys_dirty_ = true;
        }
    };
    // Rhythm keys count only in rhythm mode; each is ORed with its channel's KEY-ON.
    key(12, rhythm_ && (value & 0x10));  // bass drum: both operators of channel 6
    key(13, rhythm_ && (value & 0x10));
    key(15, rhythm_ && (value & 0x08));  // snare drum: channel 7 carrier
    key(16, rhythm_ && (value & 0x04));  // tom-tom: channel 8 modulator
    key(17, rhythm_ && (value & 0x02));  // top cymbal: channel 8 carrier
    key(14, rhythm_ && (value & 0x01));  // hi-hat: channel 7 modulator
    if (deep_vib != deep_vib_) {
        // 6m takes the new depth a sample sooner than the others: its phase moves as if
        // the sample just computed had advanced with it.
        deep_vib_ = deep_vib;
        const uint32_t m6_inc = op_[12].inc;
        for (int i = 0; i < 18; i++) update_increment(i);
        if (!rhythm_) op_[12].acc = (op_[12].acc + op_[12].inc - m6_inc) & 0x7FFFF;
    }
}

// ==== Derived operator values =========================================================

void Ym3812::update_channel(int ch) {
    Channel& c = ch_[ch];
    c.ksn = 2 * c.block + ((c.fnum >> (note_sel_ ? 8 : 9)) & 1);
    for (int i = 2 * ch; i < 2 * ch + 2; i++) {
        update_rates(op_[i], c);
        update_increment(i);
        update_attenuation(i);
    }
}

// Effective rates: rate index = 4 * min(15, R + offset / 4) + offset % 4, where the key
// scale offset is the key scale number (KSR on) or a quarter of it; R = 0 never steps.
void Ym3812::update_rates(Operator& o, const Channel& c) {
    const uint32_t offset = o.ksr ? c.ksn : c.ksn >> 2;
    auto eff = [offset](uint32_t r) -> uint8_t {
        if (!r) return 0;
        return uint8_t(std::min<uint32_t>(15, r + (offset >> 2)) * 4 + (offset & 3));
    };
    std::array<uint8_t, 8> r{};  // 4-7: the held states, no step
    r[kAttack] = eff(o.ar);
    r[kDecay] = eff(o.dr);
    r[kRelease] = eff(o.rr);
    r[kSustain] = o.egt ? 0 : r[kRelease];  // sustained: hold; else keep releasing
    // The envelope steps at the new rates from the next sample on.
    if (r != o.rate_next) {
        o.rate_next = r;
        rates_dirty_ = settle_ = true;
    }
    o.sustain_level = o.sl == 15 ? 31 : o.sl;
}

// The increment follows the vibrato; key scale level and rate use the register F-number.
// A late slot's phase generator sees the F-number and block a sample after the others.
void Ym3812::update_increment(int i) {
    Operator& o = op_[i];
    const Channel& c = ch_[i >> 1];
    const uint32_t fnum = kLateChannel[i] ? c.fnum_late : c.fnum;
    const uint32_t block = kLateChannel[i] ? c.block_late : c.block;
    uint32_t f = fnum;
    if (o.vib)
        f = uint32_t(int(f) + fmchip::vibrato_delta(
                                  fnum, int(late_lfo(i) ? vib_pos_late_ : vib_pos_), deep_vib_));
    o.inc = fmchip::phase_increment(f, block, o.mult);
}

// The tremolo attenuation x 8 in the envelope output an operator holds now.
uint32_t Ym3812::tremolo8(int i) const {
    return (trem_tv_[late_lfo(i)] >> (deep_am_ ? 2 : 4)) << 3;
}

// The key scale level follows the F-number and block a sample before the phase does: a
// slot that takes the channel registers early has it in the envelope output it already
// holds for the next sample.
void Ym3812::update_attenuation(int i) {
    Operator& o = op_[i];
    const Channel& c = ch_[i >> 1];
    o.base_att = 4 * o.tl + uint32_t(fmchip::ksl_attenuation(c.fnum, c.block, o.ksl));
    if (!kLateChannel[i] && o.eg_out != kEgOff) o.eg_out = attenuation(o, tremolo8(i));
}

// ==== Status and timers ===============================================================

uint8_t Ym3812::status() const {
    return uint8_t(0x06 | flags_ | (flags_ ? 0x80 : 0));
}

// A running timer counts its ticks up from the preset; the carry past 255 raises its
// flag (unless masked) and reloads the preset, so it free-runs.
void Ym3812::timer_tick(int t) {
    if (!running_[t]) return;
    if (++count_[t] <= 255) return;
    count_[t] = preset_[t];
    if (!masked_[t]) flags_ |= uint8_t(0x40 >> t);
    if (t == 0 && csm_) csm_pulse_ = true;
}

// The free-running sample counter is the base of the LFOs and timers: tremolo steps every
// 64 samples, vibrato every 1024, timer 1 ticks every 4, timer 2 every 16.
[[gnu::always_inline]] inline void Ym3812::end_of_sample() {
    counter_++;
    samples_++;
    // The tremolo position of frame counter_ + 2 advances every 64 frames.
    if (((counter_ + 2) & 63) == 0 && ++trem_pos_ == 210) trem_pos_ = 0;
    if (((counter_ + 2) & 1023) == 0) {  // the next frame's increment: frame counter_ + 2
        vib_pos_ = ((counter_ + 2) >> 10) & 7;
        for (int i = 0; i < 18; i++)
            if (op_[i].vib && !late_lfo(i)) update_increment(i);
    } else if (((counter_ + 1) & 1023) == 0) {  // the late slots, a frame behind
        vib_pos_late_ = ((counter_ + 1) >> 10) & 7;
        for (int i = 0; i < 18; i++)
            if (op_[i].vib && late_lfo(i)) update_increment(i);
    }
    if (((counter_ + 2) & 3) == 0) timer_tick(0);
    if (((counter_ + 2) & 15) == 0) timer_tick(1);
}

// ==== Envelope generator ==============================================================

// The attenuation an operator's next output uses.
[[gnu::always_inline]] inline uint32_t Ym3812::attenuation(const Operator& o, uint32_t trem8) {
    if ((o.state & 3) != kAttack && o.level == 511) return kEgOff;
    return (std::min<uint32_t>(511, o.level + o.base_att) << 3) + (trem8 & o.am_mask);
}

// Key changes, at the start of a sample: a key-on acts only on a released envelope
// (attack from the current level; rates 60-63 jump to level 0), a key-off releases at
// once. The envelope does not step in that sample. A key-on also lifts the off condition
// at once: this sample's output passes, at the attenuation of the previous sample.
void Ym3812::apply_keys() {
    keys_dirty_ = false;
    for (Operator& o : op_) {
        const bool on = o.key != 0;
        if (on && o.state == kRelease) {
            o.state = kHeld | kAttack;
            if ((o.rate_next[kAttack] >> 2) == 15) o.level = 0;  // the rate as written
            if (o.eg_out == kEgOff) o.eg_out = 511 << 3;
        } else if (!on && o.state != kRelease) {
            o.state = kHeld | kRelease;
        }
    }
}

// After a key edge's sample: the held state is released, and after a key-on the
// accumulator restarts from 0 with that sample's increment.
void Ym3812::end_key_edges() {
    for (Operator& o : op_) {
        if (o.state == (kHeld | kAttack)) o.acc = o.inc;
        o.state &= 3;
    }
}

// One sample of an envelope. An attack that has reached level 0 turns into decay in a
// sample of its own, without a step; the other states step, then decay turns into
// sustain once the level has reached the sustain level. A key edge's sample (kHeld)
// makes no step. Leaves the attenuation for the next sample's output (level + TL + KSL,
// at most 511, or kEgOff when the operator adds nothing).
[[gnu::always_inline]] inline void Ym3812::envelope(Operator& o, const EgStep& eg) {
    uint32_t level = o.level;
    uint8_t state = o.state;
    if (state == kAttack) {
        if (level == 0) {
            state = kDecay;
        } else if (const uint32_t shift = eg.att[o.rate[kAttack]]) {
            // L += (-L - 1) >> (4 - s): exponential approach to 0.
            const int32_t l = int32_t(level) + ((-int32_t(level) - 1) >> shift);
            level = uint32_t(std::max(0, l));
        }
    } else {
        level += eg.inc[o.rate[state]];
        if (level >= 0x1F8) level = 511;  // the off condition snaps to full attenuation
        if (state == kDecay && (level >> 4) == o.sustain_level) state = kSustain;
    }
    o.level = level;
    o.state = state;
    o.eg_out = attenuation(o, eg.trem8);
}

// ==== Phase generator and operators ===================================================

// The 10-bit phase of this sample, then the accumulator advances.
[[gnu::always_inline]] inline uint32_t Ym3812::phase_step(Operator& o) {
    const uint32_t phase = o.acc >> 9;
    o.acc = (o.acc + o.inc) & 0x7FFFF;
    return phase;
}

// logsin of the (modulated) phase plus the envelope and the tremolo as attenuation,
// through exp.
[[gnu::always_inline]] inline int32_t Ym3812::output(const Operator& o, uint32_t phase) {
    const int32_t w = int16_t(o.wave[phase & 1023]);  // bit 15: negate, spread by the cast
    const int32_t mag = kTab.mag[uint32_t(w & 0x7FFF) + o.eg_out];
    return mag ^ (w >> 15);  // one's complement where negative
}

// ==== Channels and output =============================================================

// A two-operator channel: the modulator with its feedback, then the carrier, modulated
// (CON 0) or summed (CON 1). Each operator uses the phase and envelope output left by the
// previous sample, then both advance. With kEarlyMod (channels 7 and 8) a summed
// modulator reaches the DAC a sample sooner, through `early`; with kPrevMod (channel 6,
// whose carrier runs a frame behind its modulator) the carrier hears the modulator's
// output of the previous sample.
template <bool kEarlyMod, bool kPrevMod>
[[gnu::always_inline]] inline int32_t Ym3812::melodic_channel(int ch, const EgStep& eg_mod,
                                                              const EgStep& eg_car,
                                                              int32_t& early) {
    Operator& m = op_[2 * ch];
    Operator& c = op_[2 * ch + 1];
    const Channel& cc = ch_[ch];
    const uint32_t pm = phase_step(m), pc = phase_step(c);
    // Both operators silent (released to the off condition, or decayed there) with no
    // feedback left: the outputs are 0 and the envelopes stay as they are, so only the
    // phases run. A key-on lifts the off condition before this point.
    if (m.eg_out == kEgOff && c.eg_out == kEgOff && (m.out | m.prev) == 0) return 0;
    const int32_t fb = ((m.out + m.prev) >> cc.fb_shift) & cc.fb_mask;
    if (kPrevMod) {  // 6m: what a change of the tremolo depth recomputes
        m6_phase_ = pm + uint32_t(fb);
        m6_eg_ = m.eg_out;
    }
    const int32_t mo = m.eg_out == kEgOff ? 0 : output(m, pm + uint32_t(fb));
    m.prev = m.out;
    m.out = mo;
    const uint32_t mod = uint32_t(kPrevMod ? m.prev : mo) & -uint32_t(cc.con_fm);
    const int32_t co = c.eg_out == kEgOff ? 0 : output(c, pc + mod);
    envelope(m, eg_mod);
    envelope(c, eg_car);
    if (!cc.con_sum) return co;
    if (kEarlyMod) {
        early += mo;
        return co;
    }
    return mo + co;
}

// What the envelopes do in the chip's frame `t`. The envelope counter advances every
// second frame; its trailing zeros and low two bits, and whether the frame is an active
// one, select each rate's step.
Ym3812::EgRows Ym3812::eg_rows(uint32_t t) {
    const uint32_t egc = t >> 1;
    const uint32_t low = egc & 0x1FFF;
    const uint32_t z = low ? uint32_t(__builtin_ctz(low)) : 15;
    const uint32_t cls = ((t & 1) << 6) | (z << 2) | (egc & 3);
    return {kTab.eg_inc[cls], kTab.eg_att[cls]};
}

// The tremolo's triangle at position p (0..209): up from 0 to 105 and back.
uint32_t Ym3812::tremolo_triangle(uint32_t p) {
    return p < 105 ? p : 210 - p;
}

// The rhythm section (channels 6-8 in rhythm mode). The bass drum is channel 6 as usual,
// but only its carrier is heard, doubled. Channels 7 and 8 are four single operators, no
// modulation, no feedback, each doubled. The hi-hat and top cymbal take their phase from
// bits of both operators' phases, the snare drum from the hi-hat's and the noise. The
// hi-hat and the tom-tom reach the output a sample before the other voices. The snare
// drum and the top cymbal read the hi-hat's phase of the same sample, the hi-hat reads
// the top cymbal's of the sample before. All six slots take the LFO and envelope steps a
// frame late (`eg`), the bass drum's modulator too.
[[gnu::always_inline]] inline void Ym3812::rhythm_section(const EgStep& eg, int32_t& mix,
                                                          int32_t& early) {
    int32_t unused = 0;
    const int32_t bd = melodic_channel<false, false>(6, eg, eg, unused);
    mix += 2 * (ch_[6].con_sum ? bd - op_[12].out : bd);

    Operator& hh = op_[14];
    Operator& tc = op_[17];
    const uint32_t h = phase_step(hh);
    phase_step(op_[15]);
    const uint32_t tom = phase_step(op_[16]);
    const uint32_t t = phase_step(tc);
    const uint32_t t1 = tc_phase_;  // the top cymbal's phase one sample before
    auto bit = [](uint32_t x, int b) { return (x >> b) & 1; };
    const uint32_t r_hh =
        (bit(h, 2) ^ bit(h, 7)) | (bit(h, 3) ^ bit(t1, 5)) | (bit(t1, 3) ^ bit(t1, 5));
    const uint32_t r_tc =
        (bit(h, 2) ^ bit(h, 7)) | (bit(h, 3) ^ bit(t, 5)) | (bit(t, 3) ^ bit(t, 5));
    const uint32_t n_hh = (noise_ >> 22) & 1, n_sd = (noise_ >> 19) & 1;
    const uint32_t h8 = bit(h, 8);
    const uint32_t phases[4] = {
        (r_hh << 9) | ((r_hh ^ n_hh) ? 0xD0u : 0x34u),  // hi-hat
        (h8 << 9) | ((h8 ^ n_sd) << 8),                 // snare drum
        tom,                                            // tom-tom
        (r_tc << 9) | 0x100,                            // top cymbal
    };
    int32_t v[4];
    for (int k = 0; k < 4; k++) {
        Operator& o = op_[14 + k];
        v[k] = 0;
        if (o.eg_out != kEgOff) {  // silent: nothing to add, the envelope stays
            v[k] = output(o, phases[k]);
            envelope(o, eg);
        }
        o.prev = o.out;
        o.out = v[k];
    }
    early += 2 * (v[0] + v[2]);  // hi-hat and tom-tom
    mix += 2 * (v[1] + v[3]);
}

// One sample of the chip: `mix` is the sum that reaches the DAC two samples later,
// `early` the part that reaches it one sample later.
[[gnu::always_inline]] inline void Ym3812::sample(int32_t& mix, int32_t& early) {
    if (keys_dirty_ | csm_pulse_) [[unlikely]] {
        if (csm_pulse_) {  // timer 1 overflow in CSM mode: key every operator for a sample
            for (Operator& o : op_) o.key |= kKeyCsm;
            csm_pulse_ = false;
            csm_active_ = true;
        }
        apply_keys();
        key_edges_ = settle_ = true;
    }

    // Most slots compute the chip's frame counter_ + 1: their outputs take its tremolo,
    // their envelopes step for the next frame. 6c-8c, 7m and 8m (the rhythm section's
    // slots in rhythm mode) are a frame behind: what the others had in the previous sample.
    const EgRows rows = eg_rows(counter_ + 2);
    const uint32_t tv = tremolo_triangle(trem_pos_);
    const uint32_t depth = deep_am_ ? 2 : 4;
    const EgStep eg{rows.inc, rows.att, (tv >> depth) << 3};
    const EgStep eg_late{late_rows_.inc, late_rows_.att, (trem_tv_[0] >> depth) << 3};
    late_rows_ = rows;
    trem_tv_[1] = trem_tv_[0];
    trem_tv_[0] = tv;
    const uint32_t tc_now = op_[17].acc >> 9;

    mix = early = 0;
#pragma GCC unroll 6
    for (int ch = 0; ch < 6; ch++) mix += melodic_channel<false, false>(ch, eg, eg, early);
    if (!rhythm_) {
        mix += melodic_channel<false, true>(6, eg, eg_late, early);
        mix += melodic_channel<true, false>(7, eg_late, eg_late, early);
        mix += melodic_channel<true, false>(8, eg_late, eg_late, early);
    } else {
        rhythm_section(eg_late, mix, early);
    }
    noise_ = fmchip::noise_step9(fmchip::noise_step9(noise_));
    tc_phase_ = tc_now;

    if (settle_) [[unlikely]]
        settle();
    end_of_sample();
}

// What register writes and key edges leave for the end of a sample: the late slots' keys,
// F-numbers and blocks, the multiples, rates, waveforms and C0 values taken a sample late,
// the end of a CSM pulse.
void Ym3812::settle() {
    settle_ = false;
    if (key_edges_) {
        key_edges_ = false;
        end_key_edges();
    }
    if (late_chan_dirty_) {
        late_chan_dirty_ = false;
        for (int ch = 0; ch < 9; ch++) {
            Channel& c = ch_[ch];
            c.fnum_late = c.fnum;
            c.block_late = c.block;
        }
        for (int i = 0; i < 18; i++) {
            if (!kLateChannel[i]) continue;
            Operator& o = op_[i];
            const uint8_t k = ch_[i >> 1].key ? (o.key | kKeyChannel) : (o.key & ~kKeyChannel);
            if (k != o.key) {
                o.key = k;
                keys_dirty_ = true;
            }
            update_increment(i);
        }
    }
    if (mults_dirty_) {
        mults_dirty_ = false;
        for (int i = 0; i < 18; i++) {
            Operator& o = op_[i];
            if (o.mult != o.mult_next || o.vib != o.vib_next) {
                o.mult = o.mult_next;
                o.vib = o.vib_next;
                update_increment(i);
            }
        }
    }
    if (rates_dirty_) {
        rates_dirty_ = false;
        for (Operator& o : op_) o.rate = o.rate_next;
    }
    if (waves_dirty_) {
        waves_dirty_ = false;
        for (Operator& o : op_) o.wave = kTab.wave[o.ws];
    }
    if (conn_dirty_) {
        conn_dirty_ = false;
        for (Channel& c : ch_) {
            c.fb = c.fb_next;
            c.fb_shift = uint8_t(9 - c.fb);
            c.fb_mask = c.fb ? ~0 : 0;
            c.con_sum = c.con_next;
            c.con_fm = !c.con_next;
        }
    }
    if (csm_active_) {
        for (Operator& o : op_) o.key &= uint8_t(~kKeyCsm);
        csm_active_ = false;
        keys_dirty_ = true;
    }
}

// The DAC puts out each mixed sample two samples after it was computed (the hi-hat and
// tom-tom one sample after).
void Ym3812::generate(int16_t* out, size_t samples) {
    for (size_t i = 0; i < samples; i++) {
        int32_t mix, early;
        sample(mix, early);
        out[i] = fmchip::dac_output(dac_delay_[0]);
        dac_delay_[0] = dac_delay_[1] + early;
        dac_delay_[1] = mix;
    }
}

// ==== Read-outs =======================================================================

int Ym3812::envelope_level(uint8_t offset) const {
    const int i = offset < 0x20 ? op_from_offset(offset) : -1;
    return i < 0 ? -1 : int(op_[i].level);
}

uint32_t Ym3812::operator_increment(uint8_t offset) const {
    const int i = offset < 0x20 ? op_from_offset(offset) : -1;
    return i < 0 ? 0 : op_[i].inc;
}

int Ym3812::tremolo_level() const {
    return int(trem_tv_[0] >> (deep_am_ ? 2 : 4));
}

int Ym3812::vibrato_position() const {
    return int(vib_pos_);
}

}  // namespace platform
