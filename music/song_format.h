// The facts of the song and bank formats that the player (music/soundlib) and the host
// tools (music/ims_format, music/midi_import) share, each written once:
//
//   - the tempo of a tempo event and the PIT divisor a tempo asks for;
//   - how many operand bytes follow each kind of event status;
//   - the bisection search for an instrument name in a bank's sorted name list.
//
// Example, the clock rate a tempo event sets at a speed of 100 %:
//
//     const int32_t tempo = music::event_tempo(basic_tempo, multiplier, fraction);
//     const int32_t divisor = music::tempo_divisor(uint32_t(tempo) * 100 / 100);
//     if (divisor >= 0) SetClkRate(uint16_t(divisor));   // 0 stands for 65536
#pragma once

#include <cstddef>
#include <cstdint>

namespace music {

// ---- Tempo ------------------------------------------------------------------------------

// PIT clocks a second divided by four: one tempo unit is four clock ticks a second.
constexpr uint32_t kTempoDividend = 298'295;

// The tempo a tempo event sets: basic_tempo * multiplier + basic_tempo * fraction / 128,
// the first product kept to 16 bits as the player computes it.
constexpr int32_t event_tempo(int16_t basic_tempo, uint8_t multiplier, uint8_t fraction) {
    return int32_t(int16_t(basic_tempo * multiplier)) + int32_t(basic_tempo) * fraction / 128;
}

// The PIT divisor for an effective tempo (tempo x speed / 100), or -1 when none can be
// formed (tempo 0). A quotient beyond 16 bits, or of 0, gets the longest period (count 0
// = 65536) rather than the low 16 bits, which would be an arbitrary fast rate.
constexpr int32_t tempo_divisor(uint32_t effective_tempo) {
    if (effective_tempo == 0) return -1;
    const uint32_t q = kTempoDividend / effective_tempo;
    return q > 0xFFFF ? 0 : int32_t(q);
}

// The PIT period, in PIT clocks, that the divisor stands for.
constexpr uint32_t divisor_period(int32_t divisor) {
    return divisor <= 0 ? 65536u : uint32_t(divisor);
}

// ---- Events -----------------------------------------------------------------------------

// Operand bytes that follow a status (running or not) before the delay byte:
//
//   8n note vol  9n note vol  En lo hi   2
//   An vol       Cn ins                  1
//   Fn x x mul frac x                    5
//   Bn, Dn, no status yet                0
constexpr uint32_t event_operand_bytes(uint16_t status) {
    switch (status & 0xF0) {
        case 0x80:
        case 0x90:
        case 0xE0:
            return 2;
        case 0xA0:
        case 0xC0:
            return 1;
        case 0xF0:
            return 5;
        default:
            return 0;
    }
}

// ---- Bank name search -----------------------------------------------------------------

constexpr size_t kBankNameBytes = 9;  // a name field: up to 8 characters and a NUL

// Compares a wanted name with a bank's name field byte by byte as unsigned values, up to
// and including the field's NUL, within the 9 bytes both have (a name without a NUL in
// its field is compared no further than the field): negative, zero or positive.
constexpr int compare_bank_name(const uint8_t* wanted, const uint8_t* field) {
    for (size_t k = 0; k < kBankNameBytes; k++) {
        const int a = wanted[k], b = field[k];
        if (a != b) return a - b;
        if (b == 0) return 0;
    }
    return 0;
}

// The player's bisection search over a bank's `count` name records, sorted by name.
// `read_field(k, field)` fills the 9-byte name field of record k (a record it cannot
// read reads as empty). Returns the record found, or -1.
template <class ReadField>
int32_t search_bank(const uint8_t* wanted, uint16_t count, ReadField&& read_field) {
    // An empty bank has nothing to find. (Taken as count - 1 in 16 bits it would send
    // the search over 65,536 records that are not there.)
    if (count == 0) return -1;
    int32_t lo = 0, hi = int32_t(count) - 1, mid = hi / 2;
    for (;;) {
        uint8_t field[kBankNameBytes] = {};
        read_field(mid, field);
        const int c = compare_bank_name(wanted, field);
        if (c == 0) return mid;
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
        if (lo > hi) return -1;
        mid = (lo + hi) / 2;  // lo <= hi here, so this rounds down
    }
}

}  // namespace music
