// Note frequencies: a channel's driver note, pitch bend and key state become the chip's
// F-number and block (registers 0xA0 + channel and 0xB0 + channel).
//
// Positions are counted in sixteenths of a semitone from driver note 0 (the lowest C),
// 96 semitones in all. fNumTable gives the F-number of each sixteenth within a semitone
// for block = octave - 1; a negative entry would not fit in 10 bits there, so its low
// 10 bits are used one block higher. No division anywhere: the tables stand in for /12.
#include "music/fmdrv.h"

// clang-format off
const uint8_t octaveOfNote[96] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
};

const uint8_t semitoneOfNote[96] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
};

const int16_t fNumTable[12][16] = {
    { 690,  692,  695,  697,  700,  702,  705,  707,  710,  713,  715,  718,  720,  723,  726,  728},
    { 731,  733,  736,  739,  741,  744,  747,  749,  752,  755,  758,  760,  763,  766,  769,  771},
    { 774,  777,  780,  783,  785,  788,  791,  794,  797,  800,  803,  806,  809,  811,  814,  817},
    { 820,  823,  826,  829,  832,  835,  838,  841,  844,  847,  850,  854,  857,  860,  863,  866},
    { 869,  872,  875,  879,  882,  885,  888,  891,  895,  898,  901,  904,  908,  911,  914,  917},
    { 921,  924,  927,  931,  934,  937,  941,  944,  948,  951,  955,  958,  961,  965,  968,  972},
    { 975,  979,  983,  986,  990,  993,  997, 1000, 1004, 1008, 1011, 1015, 1019, 1022, -511, -509},
    {-507, -505, -504, -502, -500, -498, -496, -494, -492, -490, -488, -486, -484, -482, -480, -479},
    {-477, -475, -473, -471, -469, -467, -465, -463, -460, -458, -456, -454, -452, -450, -448, -446},
    {-444, -442, -440, -438, -436, -433, -431, -429, -427, -425, -423, -420, -418, -416, -414, -412},
    {-409, -407, -405, -403, -401, -398, -396, -394, -391, -389, -387, -385, -382, -380, -378, -375},
    {-373, -371, -368, -366, -363, -361, -359, -356, -354, -351, -349, -347, -344, -342, -339, -337},
};
// clang-format on

// All arithmetic is 16-bit two's complement, right shifts of signed values arithmetic.
// QUIRK: note * 256 wraps for notes of 128 and above, so such a note lands at position
// 0. The voice operations never store one that high from pitches 0-127.
uint8_t SetFreq(uint16_t voice, uint8_t note, uint16_t pitchBend, uint16_t keyOn) {
    int16_t t = 0;
    if (pitchBend != 0x2000) {
        const int16_t bend = int16_t(int16_t(pitchBend - 0x2000) >> 5);
        t = int16_t(bend * pitchRange);
    }
    int16_t f = int16_t(int16_t(note * 256 + t + 8) >> 4);
    if (f < 0) f = 0;
    if (f >= 1535) f = 1535;
    const int s = f >> 4;
    const int k = f & 15;

    int16_t e = fNumTable[semitoneOfNote[s]][k];
    int16_t block = int16_t(octaveOfNote[s] - 1);
    if (e < 0) block++;
    if (block < 0) {  // octave 0, entry in range: half the F-number in block 0
        block = 0;
        e = int16_t(e >> 1);
    }
    SndOutput(uint16_t(0xA0 + voice), uint16_t(e & 0xFF));
    const uint8_t b = uint8_t(((e >> 8) & 3) + (block << 2) + keyOn);
    SndOutput(uint16_t(0xB0 + voice), b);
    return b;
}

void UpdateFNums(uint16_t voice) {
    if (voice >= 9) return;  // channels 0-8 only
    bxRegister[voice] = SetFreq(voice, voiceNote[voice], vPitchBend[voice], voiceKeyOn[voice]);
}
